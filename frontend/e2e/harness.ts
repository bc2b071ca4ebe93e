/**
 * Runs the built page in Debian's chromium with the native side stood in by an
 * init script: fetch() to app://localhost/ipc/ is answered from a scripted table
 * and recorded. Everything is served from 127.0.0.1; nothing is downloaded.
 */
import { createServer, type Server } from 'node:http';
import { mkdirSync, readFileSync, statSync } from 'node:fs';
import { extname, join, normalize } from 'node:path';
import { chromium, type Browser, type Page } from 'playwright-core';
import { afterAll, beforeAll } from 'vitest';

const DIST = join(__dirname, '..', 'dist');
export const ARTIFACTS = join(__dirname, '..', 'test-artifacts');

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
  '.json': 'application/json',
  '.png': 'image/png',
};

export function serveDist(): Promise<{ server: Server; origin: string }> {
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent((req.url ?? '/').split('?')[0])).replace(/^(\.\.[/\\])+/, '');
    let file = join(DIST, path === '/' ? 'index.html' : path);
    try {
      if (!statSync(file).isFile()) file = join(DIST, 'index.html');
    } catch {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' });
    res.end(readFileSync(file));
  });
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      const port = typeof address === 'object' && address ? address.port : 0;
      resolve({ server, origin: `http://127.0.0.1:${port}` });
    }),
  );
}

/**
 * The built page served on loopback and a headless chromium, for the whole test file: started
 * before its first test and ended after its last. Read `origin` and `browser` inside tests.
 */
export function servedChromium(): { readonly origin: string; readonly browser: Browser } {
  const live = { origin: '', browser: undefined as unknown as Browser };
  let server: Server | undefined;
  let close: (() => Promise<void>) | undefined;
  beforeAll(async () => {
    mkdirSync(ARTIFACTS, { recursive: true });
    const served = await serveDist();
    server = served.server;
    live.origin = served.origin;
    const launched = await launchChromium();
    live.browser = launched.browser;
    close = launched.close;
  });
  afterAll(async () => {
    await close?.();
    server?.close();
  });
  return live;
}

/**
 * Debian's chromium, headless. Playwright gives every launch a fresh temporary
 * profile (its own --user-data-dir) and removes it on close.
 */
export async function launchChromium(): Promise<{ browser: Browser; close: () => Promise<void> }> {
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  return {
    browser,
    close: () => browser.close(),
  };
}

/** A scripted answer: a value (status 200) or a rejection (status 400 with a text body). */
export type Scripted = { value: unknown } | { reject: string };
export type Script = Record<string, Scripted>;

const WINDOW_DEFAULTS: Script = {
  'plugin:event|ready': { value: null },
  'plugin:window|current_monitor': { value: { width: 1920, height: 1080, scaleFactor: 1 } },
  'plugin:window|scale_factor': { value: 1 },
  'plugin:window|set_zoom': { value: null },
  'plugin:window|set_size': { value: null },
  'plugin:window|set_background_color': { value: null },
  log_frontend_message: { value: null },
};

/** Installed before the page's own scripts: the stand-in for the native command handler. */
function fakeNativeSide(script: Script) {
  const w = window as unknown as { __ipcCalls: Array<{ cmd: string; args: unknown }>; __ipcScript: Script };
  w.__ipcCalls = [];
  w.__ipcScript = script;
  const realFetch = window.fetch.bind(window);
  window.fetch = async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
    const prefix = 'app://localhost/ipc/';
    if (!url.startsWith(prefix)) return realFetch(input, init);
    const cmd = decodeURIComponent(url.slice(prefix.length));
    const args = init?.body ? JSON.parse(String(init.body)) : {};
    w.__ipcCalls.push({ cmd, args });
    const answer = w.__ipcScript[cmd];
    if (!answer) return new Response(`command ${cmd} not found`, { status: 400, headers: { 'Content-Type': 'text/plain' } });
    if ('reject' in answer) return new Response(answer.reject, { status: 400, headers: { 'Content-Type': 'text/plain' } });
    if (answer.value instanceof Object && '__pending' in (answer.value as object)) return new Promise<Response>(() => {});
    return new Response(JSON.stringify(answer.value), { status: 200, headers: { 'Content-Type': 'application/json' } });
  };
}

export async function openPage(
  browser: Browser,
  origin: string,
  script: Script,
  storage: Record<string, string> = {},
  viewport = { width: 1100, height: 720 },
): Promise<Page> {
  const context = await browser.newContext({ viewport, locale: 'en-US' });
  // Anything but our own static server is off limits.
  await context.route(/^(?!http:\/\/127\.0\.0\.1)/, (route) => route.abort());
  await context.addInitScript(fakeNativeSide, { ...WINDOW_DEFAULTS, ...script });
  // Stored page state is seeded once per context, so a reload sees what the page itself stored.
  await context.addInitScript((seed: Record<string, string>) => {
    if (sessionStorage.getItem('__seeded2') !== '1') {
      for (const [k, v] of Object.entries(seed)) localStorage.setItem(k, v);
      sessionStorage.setItem('__seeded2', '1');
    }
  }, storage);
  const page = await context.newPage();
  await page.goto(origin + '/');
  return page;
}

export const ipcCalls = (page: Page) =>
  page.evaluate(() => (window as unknown as { __ipcCalls: Array<{ cmd: string; args: unknown }> }).__ipcCalls);
