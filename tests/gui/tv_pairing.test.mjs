// Pairing a television, with the real native pairing service. The television's screen is the
// built front end in Debian's chromium, told it runs on a television; every command it sends is
// relayed to the real app's bridge (through the app's own page), so the pairing service, its
// code and the session check are the app's. A client on 127.0.0.1 then authorises with the code
// the screen shows, first wrongly, then rightly, and the screen signs in.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { assert, assertEqual, runChecks, waitFor } from './harness.mjs';
import { ROOT, artifactDir, startPanel, stopPanel } from './user_road.mjs';

const shots = artifactDir('tv_pairing');
const DIST = path.join(ROOT, 'frontend/dist');
const { chromium } = await import(path.join(ROOT, 'frontend/node_modules/playwright-core/index.mjs'));

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.png': 'image/png', '.json': 'application/json', '.woff2': 'font/woff2' };
const TV_PLATFORM = { platform: 'tv', os: 'android-tv', arch: 'x86_64', version: '', isMobile: false, isTv: true, isDesktop: false };

// Serves the built page and relays its commands to the app: POST /ipc/<command>.
function serve(app) {
  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname.startsWith('/ipc/')) {
      let body = '';
      for await (const chunk of req) body += chunk;
      const command = decodeURIComponent(url.pathname.slice(5));
      if (command === 'get_platform_info') {
        res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(TV_PLATFORM));
        return;
      }
      try {
        const r = await app.invoke(command, body ? JSON.parse(body) : {});
        res.writeHead(r.status, { 'Content-Type': r.contentType ?? 'text/plain' }).end(r.body);
      } catch (e) {
        // The app is gone (the test is ending): the page's call fails like a lost bridge.
        res.writeHead(502, { 'Content-Type': 'text/plain' }).end(String(e.message));
      }
      return;
    }
    let file = path.join(DIST, path.normalize(url.pathname).replace(/^(\.\.[/\\])+/, ''));
    if (!fs.existsSync(file) || !fs.statSync(file).isFile()) file = path.join(DIST, 'index.html');
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] ?? 'application/octet-stream' }).end(fs.readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, origin: `http://127.0.0.1:${server.address().port}` })));
}

// In the television's page: the bridge's requests go to the relay instead of app://.
function relayBridge(relay) {
  const realFetch = window.fetch.bind(window);
  window.fetch = (input, init) => {
    const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
    const prefix = 'app://localhost/ipc/';
    if (!url.startsWith(prefix)) return realFetch(input, init);
    return realFetch(`${relay}/ipc/${url.slice(prefix.length)}`, init);
  };
}

async function authorize(port, code) {
  const res = await fetch(`http://127.0.0.1:${port}/pairing/authorize`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ code, token: 'tv-token-7', email: 'tv-owner@valdorin.test' }),
    signal: AbortSignal.timeout(5000),
  });
  return { status: res.status, body: await res.json() };
}

let panel;
const held = {};
try {
  panel = await startPanel();
} catch (e) {
  console.log(`FAIL stand-in service: ${e.message}`);
  console.log('tv pairing: FAILED');
  process.exit(1);
}

try {
  await runChecks('tv pairing', [
    ['page loads from app://', (app) => app.waitForPage()],
    [
      'the television screen starts the native pairing service and shows its code',
      async (app) => {
        Object.assign(held, await serve(app));
        held.browser = await chromium.launch({
          executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
          headless: true,
          args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
        });
        const context = await held.browser.newContext({ viewport: { width: 1280, height: 720 }, locale: 'en-US' });
        await context.route(/^(?!http:\/\/127\.0\.0\.1)/, (route) => route.abort());
        await context.addInitScript(relayBridge, held.origin);
        await context.addInitScript(() => localStorage.setItem('valdorin-language', 'en'));
        held.page = await context.newPage();
        await held.page.goto(held.origin + '/');
        await held.page.locator('[data-focus-key="pair-with-phone"]').click({ timeout: 30000 });
        await held.page.locator('[data-testid="tv-pairing"][data-phase="ready"]').waitFor({ timeout: 15000 });
        held.code = await held.page.getByTestId('pairing-code').getAttribute('data-code');
        const qr = await held.page.getByTestId('pairing-qr').getAttribute('data-qr');
        held.port = Number(new URL(qr.replace('corvessa://', 'http://')).searchParams.get('port'));
        assert(/^\d{6}$/.test(held.code), `code ${held.code}`);
        // The screen shows the app's own session.
        const status = JSON.parse((await app.invoke('get_pairing_status')).body);
        assertEqual([status.code, status.port, status.paired], [held.code, held.port, false]);
        await held.page.screenshot({ path: path.join(shots, 'tv-pairing-code.png') });
      },
    ],
    [
      'a wrong code is refused and the screen keeps its code',
      async () => {
        const wrong = held.code === '000000' ? '111111' : '000000';
        const r = await authorize(held.port, wrong);
        assertEqual([r.status, r.body.success], [401, false]);
        await new Promise((resolve) => setTimeout(resolve, 2500));
        assertEqual(await held.page.getByTestId('pairing-code').getAttribute('data-code'), held.code);
        assertEqual(await held.page.getByTestId('tv-pairing').getAttribute('data-phase'), 'ready');
      },
    ],
    [
      'the right code signs the television in with the paired account',
      async (app) => {
        const r = await authorize(held.port, held.code);
        assertEqual([r.status, r.body.success], [200, true]);
        await held.page.locator('[data-testid="tv-pairing"][data-phase="success"]').waitFor({ timeout: 10000 });
        await held.page.getByTestId('tv-user-panel').getByText('tv-owner@valdorin.test').waitFor({ timeout: 15000 });
        await held.page.screenshot({ path: path.join(shots, 'tv-signed-in.png') });
        // Leaving the pairing screen stopped the service.
        await waitFor('the stopped service', async () => (await app.invoke('get_pairing_status')).body === 'null', { timeoutMs: 10000 });
      },
    ],
    // The television's page goes before the app does, so that nothing of it calls a stopped app.
    ['the television screen closes', async () => held.browser?.close()],
  ]);
} finally {
  await held.browser?.close().catch(() => {});
  held.server?.close();
  await stopPanel(panel);
}
