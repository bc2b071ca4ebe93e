// What the main view says, in the real app against the stand-in service and core: the shipped
// interface font and colour emoji, the fastest-country figure when DIRECT answers faster than any
// node, the sidebar's keyboard shortcuts, and the status strip during and after a connect whose
// core becomes ready slowly. Screenshots are kept as test artifacts.
import { assert, assertEqual, makeXdg, runChecks, startApp, waitFor } from './harness.mjs';
import { artifactDir, click, clickButton, makeDevDir, panelAdmin, screenshot, signIn, startBus, startPanel, stopBus, stopPanel } from './user_road.mjs';

const shots = artifactDir('main_view_truth');

// The subscription's nodes, each measured slower than DIRECT (25 ms at the stand-in core).
const NODES = [
  ['🇯🇵 Japan 01', 'ss', 60],
  ['🇯🇵 Japan 02', 'vmess', 140],
  ['🇺🇸 United States 01', 'trojan', 180],
  ['🇸🇬 Singapore 01', 'vmess', 90],
  ['🇩🇪 Germany 01', 'vless', 'timeout'],
].map(([name, type, delay], i) => ({ name, type, server: '127.0.0.1', port: 20101 + i, 'x-delay': delay }));

// The strip as the user reads it.
const STRIP = `
  const strip = document.querySelector('[data-testid="bottom-strip"]');
  return { state: document.querySelector('[data-testid="main-view"]')?.dataset.connection,
           status: strip?.querySelector('[data-testid="strip-status"]')?.textContent.trim(),
           clock: strip?.querySelector('[data-testid="connection-time"]')?.textContent.trim() ?? null,
           protectedFlag: strip?.dataset.protected };`;

// Real key presses through WebDriver's input actions (Control held with one key).
async function pressCtrl(app, key) {
  const res = await fetch(`${app.base}/session/${app.sessionId}/actions`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({
      actions: [
        {
          type: 'key',
          id: 'keyboard',
          actions: [
            { type: 'keyDown', value: '\uE009' },
            { type: 'keyDown', value: key },
            { type: 'keyUp', value: key },
            { type: 'keyUp', value: '\uE009' },
          ],
        },
      ],
    }),
    signal: AbortSignal.timeout(10000),
  });
  if (!res.ok) throw new Error(`key actions: ${res.status} ${await res.text()}`);
}

const sidebarState = `
  const sidebar = document.querySelector('[data-testid="node-sidebar"]');
  return { tab: sidebar.querySelector('[data-tab][aria-pressed="true"]')?.dataset.tab,
           searchFocused: document.activeElement === sidebar.querySelector('[data-testid="node-search"]'),
           hints: [...sidebar.querySelectorAll('kbd')].map((k) => k.textContent.trim()) };`;

let panel;
try {
  panel = await startPanel();
  await panelAdmin(panel, '/admin/panel/configure', { nodes: NODES });
} catch (e) {
  console.log(`FAIL stand-in service: ${e.message}`);
  console.log('main view truth: FAILED');
  process.exit(1);
}

try {
  await runChecks(
    'main view truth',
    [
      ['page loads from app://', (app) => app.waitForPage()],
      [
        'signing in shows the main view',
        async (app) => {
          await signIn(app);
          // The stand-in publishes a notice; the user closes it.
          await clickButton(app, 'Got it', { timeoutMs: 5000 }).catch(() => {});
        },
      ],
      [
        'the interface font comes with the page, node flags draw in colour',
        async (app) => {
          const fonts = await app.evaluateAsync(
            `const done = arguments[0];
             document.fonts.ready.then(async () => {
               const family = getComputedStyle(document.body).fontFamily;
               await document.fonts.load('16px "Inter Variable"', 'Don’t');
               const inter = [...document.fonts].filter((f) => f.family.replace(/"/g, '') === 'Inter Variable');
               const licence = await (await fetch('/licenses/inter-OFL.txt')).text();
               const canvas = document.createElement('canvas');
               canvas.width = canvas.height = 64;
               const ctx = canvas.getContext('2d');
               ctx.font = '48px ' + family;
               ctx.textBaseline = 'top';
               ctx.fillText('🇯🇵', 4, 4);
               const px = ctx.getImageData(0, 0, 64, 64).data;
               let red = 0;
               for (let i = 0; i < px.length; i += 4) if (px[i + 3] > 200 && px[i] > 150 && px[i + 1] < 90 && px[i + 2] < 90) red++;
               done({ family, loaded: inter.filter((f) => f.status === 'loaded').length, licence: licence.includes('SIL Open Font License'), red });
             });`,
          );
          assert(fonts.family.startsWith('"Inter Variable"') || fonts.family.startsWith('Inter Variable'), `body font: ${fonts.family}`);
          assert(fonts.loaded >= 1, `no Inter face loaded: ${JSON.stringify(fonts)}`);
          assert(fonts.licence, 'the font licence is not served with the page');
          assert(fonts.red > 20, `the Japanese flag emoji drew ${fonts.red} red pixels: no colour emoji font`);
        },
      ],
      [
        'the fastest country is the fastest node, though DIRECT answered faster',
        async (app) => {
          // The first automatic test ran while the slow core was not answering yet: the user
          // tests again once it runs.
          await waitFor('the core', async () => JSON.parse((await app.invoke('get_core_status')).body)?.running === true, { timeoutMs: 20000 });
          await click(app, '[aria-label="测试延迟"]');
          const shown = await waitFor(
            'the fastest-country figure',
            () => app.evaluate(`return document.querySelector('[data-testid="fastest-delay"]')?.textContent.trim() ?? null`),
            { timeoutMs: 30000 },
          );
          assertEqual(shown, '60ms', 'fastest country:');
          const answer = await app.invoke('test_all_delay', { timeout: 5000 });
          const results = JSON.parse(answer.body).results;
          assertEqual([results[0].name, results[0].delay], ['DIRECT', 25], 'the core ranks DIRECT first:');
          await screenshot(app, shots, 'fastest-country');
        },
      ],
      [
        'ctrl+F focuses the search, ctrl+3 and ctrl+2 switch the tabs; the hints name these keys',
        async (app) => {
          const before = await app.evaluate(sidebarState);
          assertEqual(before.hints, ['ctrl + F', 'ctrl + 2', 'ctrl + 3'], 'hint labels:');
          assertEqual([before.tab, before.searchFocused], ['countries', false], 'before any key:');
          await pressCtrl(app, '3');
          await waitFor('the advanced tab', async () => (await app.evaluate(sidebarState)).tab === 'advanced', { timeoutMs: 5000 });
          await pressCtrl(app, '2');
          await waitFor('the countries tab', async () => (await app.evaluate(sidebarState)).tab === 'countries', { timeoutMs: 5000 });
          await pressCtrl(app, 'f');
          await waitFor('the focused search', async () => (await app.evaluate(sidebarState)).searchFocused, { timeoutMs: 5000 });
        },
      ],
      [
        'the strip says connecting until the connect ends, then protected with a running clock',
        async (app) => {
          // The connect starts the core again, whose controller then takes 3 s to answer.
          const stopped = await app.invoke('stop_core');
          assertEqual(stopped.status, 200, `stop_core: ${stopped.body}`);
          // Watch the strip in the page for the whole connect, every 100 ms.
          await app.evaluate(`
            window.__strip = [];
            window.__stripTimer = setInterval(() => window.__strip.push((() => { ${STRIP} })()), 100);
            return true;`);
          await click(app, '[data-testid="connect-button"]');
          await waitFor('the connecting state', async () => (await app.evaluate(STRIP)).state === 'connecting', { timeoutMs: 5000, intervalMs: 50 });
          await screenshot(app, shots, 'connecting');
          await waitFor('the connected state', async () => (await app.evaluate(STRIP)).state === 'connected', { timeoutMs: 60000, intervalMs: 250 });
          const seen = await app.evaluate('clearInterval(window.__stripTimer); return window.__strip;');
          const connecting = seen.filter((s) => s.state === 'connecting');
          assert(connecting.length >= 5, `too few looks at the connecting strip: ${JSON.stringify(seen.slice(0, 3))}`);
          const wrong = connecting.filter((s) => s.status !== 'Connecting...' || s.clock !== null || s.protectedFlag !== 'false');
          assert(wrong.length === 0, `while connecting the strip read ${JSON.stringify(wrong.slice(0, 3))}`);
          await screenshot(app, shots, 'connected');
          const first = await app.evaluate(STRIP);
          assertEqual([first.status, first.protectedFlag], ['Protected', 'true'], 'connected strip:');
          const later = await waitFor('the clock to run', async () => {
            const s = await app.evaluate(STRIP);
            return s.clock && s.clock !== first.clock ? s : null;
          }, { timeoutMs: 5000 });
          assert(/^00:00:0\d$/.test(later.clock), `connection time ${later.clock}`);
        },
      ],
    ],
    {
      start: async () => {
        const xdg = makeXdg();
        // A desktop session of the test's own: the connect ends by switching the desktop proxy
        // on, which must work for the connection to stay up.
        const bus = await startBus(xdg);
        const app = await startApp({
          xdg,
          env: {
            LANGUAGE: 'en_US',
            LANG: 'C.UTF-8',
            XDG_CURRENT_DESKTOP: 'GNOME',
            DBUS_SESSION_BUS_ADDRESS: bus.address,
            CORVESSA_DEV_DIR: makeDevDir(xdg.root),
            // The core's controller answers only 3 s after each start: a slow readiness.
            MIHOMO_STANDIN_CONTROLLER_DELAY_MS: '3000',
          },
        });
        const stop = app.stop;
        app.stop = async () => {
          await stop();
          stopBus(bus);
        };
        return app;
      },
      deadlineMs: 170000,
    },
  );
} finally {
  await stopPanel(panel);
}
