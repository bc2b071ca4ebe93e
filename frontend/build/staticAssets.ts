/**
 * Ships the flags, the world map and the interface font's licence with the page.
 * They come from their npm packages (flag-icons, world-atlas, @fontsource-variable/inter)
 * at build time, so nothing is fetched at run time and the repository holds no
 * copies. The font files themselves are bundled by Vite from the package's style sheet.
 */
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import type { Plugin } from 'vite';
import { FLAG_CODES } from '../src/shell/flagCodes.ts';

const require = createRequire(import.meta.url);
const packageDir = (name: string) => dirname(require.resolve(`${name}/package.json`));

/** Neutral flag for nodes that match no country: a grey disc with a meridian globe. */
const OTHER_FLAG = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 512 512">
<rect width="512" height="512" fill="#6b7280"/>
<g fill="none" stroke="#e5e7eb" stroke-width="20">
<circle cx="256" cy="256" r="150"/><ellipse cx="256" cy="256" rx="62" ry="150"/>
<path d="M106 256h300M125 180h262M125 332h262"/>
</g>
</svg>
`;

/** Where the interface font's licence is served from, under the page root. */
export const INTER_LICENSE_PATH = 'licenses/inter-OFL.txt';

/** Every file the plugin provides, by its URL path under the page root. */
export function staticAssetFiles(): Map<string, () => Buffer> {
  const flags = join(packageDir('flag-icons'), 'flags', '1x1');
  const atlas = packageDir('world-atlas');
  const files = new Map<string, () => Buffer>();
  for (const code of FLAG_CODES) files.set(`flags/${code}.svg`, () => readFileSync(join(flags, `${code}.svg`)));
  files.set('flags/other.svg', () => Buffer.from(OTHER_FLAG));
  files.set('geo/countries-110m.json', () => readFileSync(join(atlas, 'countries-110m.json')));
  // The SIL Open Font License asks for its text to travel with the font.
  files.set(INTER_LICENSE_PATH, () => readFileSync(join(packageDir('@fontsource-variable/inter'), 'LICENSE')));
  return files;
}

export function staticAssets(): Plugin {
  const files = staticAssetFiles();
  return {
    name: 'corvessa-static-assets',
    generateBundle() {
      for (const [fileName, read] of files) this.emitFile({ type: 'asset', fileName, source: read() });
    },
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const path = (req.url ?? '').split('?')[0].replace(/^\//, '');
        const read = files.get(path);
        if (!read) return next();
        res.setHeader('Content-Type', path.endsWith('.svg') ? 'image/svg+xml' : path.endsWith('.txt') ? 'text/plain' : 'application/json');
        res.end(read());
      });
    },
  };
}
