// The proxy tools panel and the support chat in the real app, with the stand-in service and the
// stand-in core, under a private D-Bus session:
// - signed in and connected, the panel shows the mixed port of the running core in every address
//   and in the export line; turning LAN access on reaches the core's configuration (read back from
//   its controller and through get_proxy_status), and turning it off again does too;
// - the action sidebar's labels fit their items in every language (no word cut or broken);
// - on a narrow window the support overlay is mounted before it is first shown; the desktop window
//   keeps outside pages out of its frames, so the phone settings' support row shows the chat as a
//   button that hands its address (with the user's e-mail and uuid) to the desktop's browser.
// Screenshots of the panel in English and Chinese, of the sidebar and of the phone support overlay
// are kept as test artifacts.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { assert, assertEqual, makeXdg, runChecks, startApp, waitFor } from './harness.mjs';
import { artifactDir, click, connectFromCard, desktopEnv, panelAdmin, ROOT, runtimeConfig, screenshot, signIn, startBus, startPanel, stopBus, stopPanel } from './user_road.mjs';

const shots = artifactDir('proxy_tools');
const xdg = makeXdg();
const bus = await startBus(xdg);
const env = desktopEnv(xdg, bus);

// The support chat: a page on loopback that counts how often it is fetched.
let chatLoads = 0;
const chat = http.createServer((req, res) => {
  if (req.url.startsWith('/chat')) chatLoads += 1;
  res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
  res.end('<!doctype html><title>chat</title><body style="font:16px sans-serif;background:#eef"><h1 id="hello">Valdorin support chat</h1></body>');
});
await new Promise((r) => chat.listen(0, '127.0.0.1', r));
const chatUrl = `http://127.0.0.1:${chat.address().port}/chat`;

// The desktop's web browser, here a handler that writes down the address it is given.
const urlRecorder = path.join(xdg.root, 'opened-url.txt');
fs.mkdirSync(path.join(xdg.XDG_DATA_HOME, 'applications'), { recursive: true });
fs.writeFileSync(
  path.join(xdg.XDG_DATA_HOME, 'applications', 'url-recorder.desktop'),
  `[Desktop Entry]\nType=Application\nName=URL recorder\nExec=sh -c 'echo "$1" > ${urlRecorder}' sh %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n`,
);
fs.writeFileSync(path.join(xdg.XDG_CONFIG_HOME, 'mimeapps.list'), '[Default Applications]\nx-scheme-handler/http=url-recorder.desktop\nx-scheme-handler/https=url-recorder.desktop\n');

async function controllerAllowLan() {
  const { controller, secret } = runtimeConfig(xdg);
  const res = await fetch(`http://${controller}/configs`, { headers: secret ? { Authorization: `Bearer ${secret}` } : {}, signal: AbortSignal.timeout(5000) });
  return (await res.json())['allow-lan'];
}

const PANEL = `
  const p = document.querySelector('[data-panel="proxy-tools"]');
  const tools = p?.querySelector('[data-testid="proxy-tools"]');
  if (!tools) return null;
  return {
    loading: tools.dataset.loading,
    values: [...p.querySelectorAll('[data-testid="address-value"]')].map((e) => e.textContent),
    exportLine: p.querySelector('[data-address="export"]').dataset.exportLine,
    port: p.querySelector('[data-testid="summary-port"]').textContent,
    listen: p.querySelector('[data-testid="summary-listen"]').textContent,
    lan: p.querySelector('[data-testid="lan-switch"]').getAttribute('aria-checked'),
    lanLine: p.querySelector('[data-testid="lan-line"]').textContent,
  };`;
const panelState = (app) => app.evaluate(PANEL);
const PANELS_OPEN = `return [...document.querySelectorAll('[data-panel]')].map((p) => p.dataset.panel)`;

async function openTools(app) {
  await click(app, '[data-action="proxy-tools"]');
  return waitFor('the loaded proxy tools', async () => {
    const s = await panelState(app);
    return s && s.loading === 'false' ? s : null;
  });
}

// Each label of the action sidebar: whether every word, as drawn, lies inside its item, on at
// most two lines. Labels wrap only at spaces, so a word too long for the item sticks out and is
// caught here, as is a third line.
const LABELS = `
  return [...document.querySelectorAll('[data-testid="action-sidebar"] [data-testid="action-label"]')].map((e) => {
    const item = e.parentElement.getBoundingClientRect();
    const words = [...e.children].map((w) => w.getBoundingClientRect());
    const lines = new Set(words.map((r) => Math.round(r.top))).size;
    return { text: e.textContent, lines, scale: e.style.transform || 'none',
             fits: lines <= 2 && words.every((r) => r.left >= item.left - 0.5 && r.right <= item.right + 0.5) };
  });`;

async function reloadIn(app, language) {
  await app.reloadPage(`localStorage.setItem('valdorin-language', arguments[0])`, [language]);
  await waitFor('the main view', () => app.evaluate(`return !!document.querySelector('[data-testid="main-view"]')`), { timeoutMs: 30000 });
}

async function resize(app, width, height) {
  await waitFor(`a ${width} px window`, async () => {
    await app.invoke('plugin:window|set_size', { width, height });
    await new Promise((r) => setTimeout(r, 250));
    return JSON.parse((await app.invoke('plugin:window|inner_size')).body).width === width;
  }, { timeoutMs: 30000, intervalMs: 250 });
}

let panel;
try {
  panel = await startPanel();
  // The remote configuration names the loopback chat page as the support chat.
  const demo = JSON.parse(fs.readFileSync(path.join(ROOT, 'testbed/panel/demo.json'), 'utf8'));
  await panelAdmin(panel, '/admin/oss-document', { ...demo.oss_document, crisp_id: chatUrl });
} catch (e) {
  stopBus(bus);
  chat.close();
  await stopPanel(panel);
  console.log(`FAIL stand-in service: ${e.message}`);
  console.log('proxy tools: FAILED');
  process.exit(1);
}

try {
  await runChecks(
    'proxy tools',
    [
      ['page loads from app://', (app) => app.waitForPage()],
      [
        'signing in and connecting',
        async (app) => {
          await signIn(app);
          await waitFor('the notice', () => app.evaluate(`const b = [...document.querySelectorAll('button')].find((x) => ['Got it', '我知道了'].includes(x.textContent.trim())); if (b) b.click(); return !!b;`), { timeoutMs: 8000 }).catch(() => {});
          await connectFromCard(app);
        },
      ],
      [
        'the panel shows the running core’s mixed port, on loopback while LAN access is off',
        async (app) => {
          const { mixedPort } = runtimeConfig(xdg);
          assert(mixedPort > 0, 'no mixed port in the runtime configuration');
          assertEqual(await controllerAllowLan(), false, 'allow-lan before:');
          const s = await openTools(app);
          const at = `127.0.0.1:${mixedPort}`;
          assertEqual(s.values, [`http://${at}`, `socks5://${at}`, `socks5h://${at}`]);
          assertEqual(s.exportLine, `export http_proxy=http://${at} && export https_proxy=http://${at} && export all_proxy=socks5://${at}`);
          assertEqual([s.port, s.listen, s.lan], [String(mixedPort), '127.0.0.1', 'false']);
          await screenshot(app, shots, 'proxy-tools-en');
        },
      ],
      [
        'turning LAN access on and off reaches the core’s configuration',
        async (app) => {
          const { mixedPort } = runtimeConfig(xdg);
          await click(app, '[data-testid="lan-switch"]');
          const on = await waitFor('LAN access on', async () => {
            const s = await panelState(app);
            return s.lan === 'true' ? s : null;
          });
          assertEqual(await controllerAllowLan(), true, 'the core’s allow-lan:');
          const status = JSON.parse((await app.invoke('get_proxy_status')).body);
          assertEqual([status.allowLan, status.mixedPort], [true, mixedPort], 'get_proxy_status:');
          assertEqual(on.listen, '0.0.0.0');
          // The host offered is the machine's first LAN address, or the placeholder without one.
          const lanIps = JSON.parse((await app.invoke('get_local_ip')).body);
          const host = lanIps[0] ?? '192.168.x.x';
          await waitFor('the LAN address in the addresses', async () => (await panelState(app)).values[0] === `http://${host}:${mixedPort}`);
          assert(on.lanLine.includes(`${host}:${mixedPort}`), `the LAN line: ${on.lanLine}`);
          await screenshot(app, shots, 'proxy-tools-lan-on-en');
          await app.evaluate(`const b = document.querySelector('[data-panel="proxy-tools"] [data-panel-body]'); b.scrollTop = b.scrollHeight;`);
          await screenshot(app, shots, 'proxy-tools-lan-on-lower-en');

          await click(app, '[data-testid="lan-switch"]');
          await waitFor('LAN access off', async () => (await panelState(app)).lan === 'false');
          assertEqual(await controllerAllowLan(), false, 'the core’s allow-lan after turning it off:');
          assertEqual((await panelState(app)).values[0], `http://127.0.0.1:${mixedPort}`);
        },
      ],
      [
        'in Chinese',
        async (app) => {
          await reloadIn(app, 'zh-CN');
          await openTools(app);
          assertEqual(await app.evaluate(`return document.querySelector('[data-panel="proxy-tools"] [data-testid="panel-title"]').textContent`), '代理工具');
          await screenshot(app, shots, 'proxy-tools-zh');
          await click(app, '[data-testid="lan-switch"]');
          await waitFor('LAN access on', async () => (await panelState(app)).lan === 'true');
          await screenshot(app, shots, 'proxy-tools-lan-on-zh');
          await click(app, '[data-testid="lan-switch"]');
          await waitFor('LAN access off', async () => (await panelState(app)).lan === 'false');
          await click(app, '[data-panel] [data-testid="panel-close"]');
          await waitFor('no panel', async () => (await app.evaluate(PANELS_OPEN)).length === 0);
        },
      ],
      [
        'the action sidebar’s labels fit in every language',
        async (app) => {
          for (const language of ['en', 'zh-CN', 'zh-TW', 'jp', 'nl', 'de', 'fr', 'es', 'pt', 'ru']) {
            await reloadIn(app, language);
            const labels = await app.evaluate(LABELS);
            assert(labels.length >= 6, `labels: ${JSON.stringify(labels)}`);
            assertEqual(labels.filter((l) => !l.fits), [], `${language}: cut-off labels`);
            // The longest texts are the English, German and Russian ones.
            if (['en', 'de', 'ru'].includes(language)) await screenshot(app, shots, `sidebar-${language}`);
          }
        },
      ],
      [
        'on the wide window the support entry opens the chat in the in-app browser',
        async (app) => {
          await reloadIn(app, 'en');
          const loadsBefore = chatLoads;
          await click(app, '[data-action="support"]');
          const url = await waitFor('the in-app browser on the chat', async () => {
            const r = await app.invoke('browser_get_url');
            if (r.status !== 200) return null;
            const u = JSON.parse(r.body);
            return typeof u === 'string' && u.startsWith(chatUrl) ? u : null;
          }, { timeoutMs: 20000 });
          assert(url.startsWith(`${chatUrl}?email=demo%40valdorin.test&uuid=`), `the browser shows ${url}`);
          await waitFor('the chat fetched by the browser window', async () => chatLoads > loadsBefore);
          assert(!fs.existsSync(urlRecorder), 'the system browser was not needed');
          const closed = await app.invoke('close_browser', {});
          assertEqual(closed.status, 200, `close_browser: ${closed.body}`);
        },
      ],
      [
        'on a narrow window the support overlay stays mounted and offers the chat through the browser',
        async (app) => {
          await reloadIn(app, 'en');
          await app.reloadPage(`localStorage.setItem('ui-scale-preference', JSON.stringify({ scale: 1, isAuto: false }))`);
          await resize(app, 600, 760);
          await waitFor('the phone layout', () => app.evaluate(`return !!document.querySelector('[data-testid="mobile-layout"]')`), { timeoutMs: 30000 });
          const SUPPORT = `const p = document.querySelector('[data-testid="support-panel"]');
            return p && { shown: p.dataset.shown, frames: p.querySelectorAll('iframe').length,
                          external: !!p.querySelector('[data-testid="support-open-external"]'), text: p.textContent };`;
          const before = await app.evaluate(SUPPORT);
          const loadsBefore = chatLoads;
          assertEqual([before.shown, before.frames], ['false', 0], 'mounted before the first showing:');
          await click(app, 'nav [data-tab="settings"]');
          await click(app, '[data-testid="row-support"]');
          // The desktop window keeps outside pages out of its frames: the chat is a button.
          const shown = await waitFor('the support overlay', async () => {
            const s = await app.evaluate(SUPPORT);
            return s.shown === 'true' && s.external ? s : null;
          });
          assertEqual(shown.frames, 0, 'frames in the overlay:');
          assert(shown.text.includes(`${chatUrl}?email=`), `the overlay names the chat: ${shown.text}`);
          await new Promise((r) => setTimeout(r, 600));
          await screenshot(app, shots, 'support-phone-en');

          await click(app, '[data-testid="support-open-external"]');
          const opened = await waitFor('the web browser handler', () => (fs.existsSync(urlRecorder) ? fs.readFileSync(urlRecorder, 'utf8').trim() : null), { timeoutMs: 20000 });
          assert(opened.startsWith(`${chatUrl}?email=demo%40valdorin.test&uuid=`), `the browser was given ${opened}`);
          assertEqual(chatLoads, loadsBefore, 'the page itself never fetched the chat:');

          await click(app, '[data-testid="support-panel"] [data-testid="panel-close"]');
          await waitFor('the overlay hidden', async () => (await app.evaluate(SUPPORT)).shown === 'false');
          await reloadIn(app, 'zh-CN');
          // The page sets its window size as it starts: narrow it again.
          await resize(app, 600, 760);
          await waitFor('the phone layout', () => app.evaluate(`return !!document.querySelector('[data-testid="mobile-layout"]')`), { timeoutMs: 30000 });
          await click(app, 'nav [data-tab="settings"]');
          await click(app, '[data-testid="row-support"]');
          await waitFor('the support overlay', async () => (await app.evaluate(SUPPORT)).shown === 'true');
          await new Promise((r) => setTimeout(r, 600));
          await screenshot(app, shots, 'support-phone-zh');
        },
      ],
    ],
    { start: () => startApp({ xdg, env }), deadlineMs: 170000 },
  );
} finally {
  chat.closeAllConnections?.();
  chat.close();
  await stopPanel(panel);
  stopBus(bus);
}
