// The real app against the stand-in service and the stand-in core: signing in through the page
// with the demo account brings the main view, whose sidebar lists the subscription's nodes
// grouped by country. A screenshot of the main view is kept as a test artifact.
import { assert, assertEqual, makeXdg, runChecks, startApp, waitFor } from './harness.mjs';
import { COUNTRIES, artifactDir, click, makeDevDir, screenshot, signIn, startPanel, stopPanel } from './user_road.mjs';

const shots = artifactDir('main_view_nodes');
let panel;
try {
  panel = await startPanel();
} catch (e) {
  console.log(`FAIL stand-in service: ${e.message}`);
  console.log('main view nodes: FAILED');
  process.exit(1);
}

try {
  await runChecks(
    'main view nodes',
    [
      ['page loads from app://', (app) => app.waitForPage()],
      ['signing in with the demo account shows the main view', (app) => signIn(app)],
      [
        'the sidebar lists the subscription nodes by country',
        async (app) => {
          const countries = await waitFor(
            'the country list',
            async () => {
              const c = await app.evaluate(COUNTRIES);
              return c.length >= 6 ? c : null;
            },
            { timeoutMs: 30000 },
          );
          const codes = countries.map((c) => c.code);
          for (const code of ['JP', 'US', 'SG', 'HK', 'DE', 'GB'])
            assert(codes.some((c) => c.toUpperCase() === code), `no ${code} row in ${JSON.stringify(countries)}`);
          assertEqual(new Set(codes).size, codes.length, 'one row per country:');
          const total = countries.reduce((n, c) => n + c.count, 0);
          assertEqual(total, 8, `node count over ${JSON.stringify(countries)}:`);
          await screenshot(app, shots, 'main-view');
        },
      ],
      [
        'opening a country shows its nodes by name',
        async (app) => {
          await click(app, '[data-country="JP"]');
          const names = await waitFor('the nodes of Japan', async () => {
            const n = await app.evaluate(`return [...document.querySelectorAll('[data-node]')].map((e) => e.dataset.node)`);
            return n.length ? n : null;
          });
          assert(names.every((n) => n.includes('Japan')), `nodes under Japan: ${JSON.stringify(names)}`);
          assert(names.includes('🇯🇵 Japan 01'), `no "🇯🇵 Japan 01" in ${JSON.stringify(names)}`);
          await screenshot(app, shots, 'country-open');
        },
      ],
    ],
    {
      start: () => {
        const xdg = makeXdg();
        return startApp({ xdg, env: { LANGUAGE: 'en_US', LANG: 'C.UTF-8', CORVESSA_DEV_DIR: makeDevDir(xdg.root) } });
      },
    },
  );
} finally {
  await stopPanel(panel);
}
