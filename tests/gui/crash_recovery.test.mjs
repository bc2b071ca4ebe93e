// Faults while connected, with every real part running (the real app, the stand-in service and
// the stand-in core) under a private D-Bus session whose dconf database `gsettings` reads back:
// - the core killed with SIGKILL: the page is told within seconds, the core runs again and
//   traffic goes through it, and the view shows the true state;
// - the app killed with SIGKILL: the desktop proxy is left pointing at the dead port; the next
//   start turns it off before anything else, and the next connect sets it again.
// Screenshots are kept as test artifacts.
import http from 'node:http';
import { assert, assertEqual, makeXdg, processAlive, runChecks, startApp, waitFor } from './harness.mjs';
import {
  CONNECTION_STATE,
  RECORD_EVENTS,
  artifactDir,
  clickButton,
  connectFromCard,
  corePid,
  coresUnder,
  gsettingsGet,
  desktopEnv,
  runtimeConfig,
  screenshot,
  signIn,
  startBus,
  startPanel,
  stopBus,
  stopPanel,
  waitView,
} from './user_road.mjs';

const shots = artifactDir('crash_recovery');
const xdg = makeXdg();
const bus = await startBus(xdg);
const env = desktopEnv(xdg, bus);
const start = () => startApp({ xdg, env });
const proxyMode = () => gsettingsGet(xdg, bus, 'org.gnome.system.proxy', 'mode');
const proxyAddress = () =>
  `${gsettingsGet(xdg, bus, 'org.gnome.system.proxy.http', 'host')} ${gsettingsGet(xdg, bus, 'org.gnome.system.proxy.http', 'port')}`;

// A local destination that traffic through the proxy must reach.
const target = http.createServer((req, res) => res.end('ok'));
await new Promise((r) => target.listen(0, '127.0.0.1', r));
function throughProxy(proxyPort) {
  return new Promise((resolve, reject) => {
    const req = http.request(
      { host: '127.0.0.1', port: proxyPort, method: 'GET', path: `http://127.0.0.1:${target.address().port}/`, timeout: 5000 },
      (res) => {
        res.resume();
        res.on('end', () => resolve(res.statusCode));
      },
    );
    req.on('timeout', () => req.destroy(new Error('request through the proxy timed out')));
    req.on('error', reject);
    req.end();
  });
}

const statusEvents = (app) =>
  app.evaluate(
    `return window.__recorded.filter(([e]) => e === 'core-status-change').map(([, p, at]) => ({ ...JSON.parse(p), at }))`,
  );

let panel;
try {
  panel = await startPanel();
} catch (e) {
  stopBus(bus);
  target.close();
  console.log(`FAIL stand-in service: ${e.message}`);
  console.log('crash recovery: FAILED');
  process.exit(1);
}

let mixedPort = 0;
try {
  await runChecks(
    'crash recovery',
    [
      [
        '1. sign in and connect: the desktop proxy points at the mixed port',
        async (app) => {
          await app.waitForPage();
          await signIn(app);
          await clickButton(app, 'Got it', { timeoutMs: 5000 }).catch(() => {});
          await app.evaluate(RECORD_EVENTS);
          await connectFromCard(app);
          mixedPort = runtimeConfig(xdg).mixedPort;
          assert(mixedPort > 0, 'no mixed port in runtime.yaml');
          assertEqual(proxyMode(), "'manual'", 'proxy mode:');
          assertEqual(proxyAddress(), `'127.0.0.1' ${mixedPort}`, 'proxy address:');
        },
      ],
      [
        '2. SIGKILL of the core: the page hears it at once, the core is restarted and carries traffic',
        async (app) => {
          const appPid = app.appPid();
          const killed = corePid(appPid);
          assert(killed, 'no stand-in core runs as a child of the app');
          const before = (await statusEvents(app)).length;
          const t0 = Date.now();
          process.kill(killed, 'SIGKILL');
          const events = await waitFor(
            'core-status-change down, then up',
            async () => {
              const all = (await statusEvents(app)).slice(before);
              const down = all.findIndex((e) => e.coreRunning === false && e.connected === false);
              return down >= 0 && all.slice(down + 1).some((e) => e.coreRunning === true && e.connected === true) ? all : null;
            },
            { timeoutMs: 10000 },
          );
          const down = events.find((e) => e.coreRunning === false);
          assert(down.at - t0 < 3000, `the page heard of the dead core after ${down.at - t0} ms`);
          const restarted = corePid(appPid);
          assert(restarted && restarted !== killed, `the core was not restarted (before ${killed}, now ${restarted})`);
          await waitFor('the connected view', async () => (await app.evaluate(CONNECTION_STATE)) === 'connected', { timeoutMs: 5000 });
          const messages = app.logMessages();
          assert(messages.includes('[StatusEmitter] Core crashed! Attempting auto-restart...'), 'no crash line in the log');
          assert(messages.includes('[StatusEmitter] Core auto-restarted successfully'), 'no restart line in the log');
          assertEqual(runtimeConfig(xdg).mixedPort, mixedPort, 'mixed port after the restart:');
          assertEqual(await throughProxy(mixedPort), 200, 'a request through the restarted core:');
          assertEqual(proxyMode(), "'manual'", 'proxy mode after the restart:');
          const view = await app.evaluate(`
            const card = document.querySelector('[data-testid="connection-card"]');
            return { card: card?.dataset.state ?? null,
                     disconnect: !!document.querySelector('[data-testid="disconnect-button"]'),
                     strip: document.querySelector('[data-testid="bottom-strip"]')?.dataset.protected };`);
          assertEqual([view.card, view.disconnect, view.strip], ['connected', true, 'true'], 'card state, Disconnect button, protected strip:');
          await screenshot(app, shots, '2-after-core-kill');
        },
      ],
      [
        '3. SIGKILL of the app: its core ends with it, the desktop proxy is left on',
        async (app) => {
          const appPid = app.appPid();
          process.kill(appPid, 'SIGKILL');
          await waitFor('the app to end', async () => !processAlive(appPid), { timeoutMs: 10000 });
          await waitFor('its core to end', async () => coresUnder(xdg.root).length === 0, { timeoutMs: 5000 });
          // What the killed run leaves behind: a proxy pointing at a port nothing listens on.
          assertEqual(proxyMode(), "'manual'", 'proxy mode after the kill:');
          assertEqual(proxyAddress(), `'127.0.0.1' ${mixedPort}`, 'proxy address after the kill:');
        },
      ],
    ],
    { start, deadlineMs: 120000 },
  );

  if (!process.exitCode) {
    await runChecks(
      'crash recovery (next start)',
      [
        [
          '4. the next start turns the dead proxy off before anything else and says so',
          async (app) => {
            await app.waitForPage();
            await waitFor('the repair line', async () =>
              app.logMessages().includes(
                `Desktop proxy still points at 127.0.0.1:${mixedPort} from a run that did not end cleanly, and nothing listens there: turning it off`,
              ),
            );
            assertEqual(proxyMode(), "'none'", 'proxy mode at start:');
            // This run's lines only: the killed run's log of the day is kept beside it.
            const all = app.logMessages();
            const messages = all.slice(all.lastIndexOf('Valdorin starting...'));
            const cleared = messages.indexOf('System proxy cleared');
            assert(cleared >= 0 && cleared < messages.indexOf('Main window shown'), 'the proxy was not cleared before the window was shown');
            const status = await app.invoke('get_proxy_status');
            assertEqual([status.status, JSON.parse(status.body).systemProxyEnabled], [200, false], 'get_proxy_status:');
          },
        ],
        [
          '5. connecting again points the desktop at the core as usual',
          async (app) => {
            await waitView(app, 'main');
            await clickButton(app, 'Got it', { timeoutMs: 5000 }).catch(() => {});
            await connectFromCard(app);
            assertEqual(proxyMode(), "'manual'", 'proxy mode:');
            assertEqual(proxyAddress(), `'127.0.0.1' ${runtimeConfig(xdg).mixedPort}`, 'proxy address:');
            await screenshot(app, shots, '5-connected-again');
          },
        ],
      ],
      { start, deadlineMs: 120000 },
    );
  }
} finally {
  await stopPanel(panel);
  target.close();
  for (const pid of coresUnder(xdg.root)) process.kill(pid, 'SIGKILL');
  stopBus(bus);
}
