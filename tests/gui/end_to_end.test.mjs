// The whole road as a user meets it, with every real part running: the real app, the stand-in
// service on the brand's ports and the stand-in core, under a private D-Bus session whose dconf
// database `gsettings` reads back. Steps: first start and discovery, sign-in and the node list,
// connect (core, node, system proxy), traffic through the proxy, disconnect / reconnect / quit by
// SIGTERM, and a revoked session sending the page back to sign-in. A screenshot per step is kept
// as a test artifact.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { assert, assertEqual, makeXdg, processAlive, runChecks, startApp, waitFor } from './harness.mjs';
import {
  COUNTRIES,
  artifactDir,
  click,
  clickButton,
  desktopEnv,
  panelAdmin,
  screenshot,
  signIn,
  startBus,
  startPanel,
  stopBus,
  stopPanel,
  waitView,
} from './user_road.mjs';

const shots = artifactDir('end_to_end');
const xdg = makeXdg();
const bus = await startBus(xdg);
const env = desktopEnv(xdg, bus);
const start = () => startApp({ xdg, env });

function gsettings(schema, key) {
  const r = spawnSync('gsettings', ['get', schema, key], { env: { ...process.env, ...xdgVars(), DBUS_SESSION_BUS_ADDRESS: bus.address }, encoding: 'utf8', timeout: 10000 });
  if (r.status !== 0) throw new Error(`gsettings get ${schema} ${key}: ${r.stderr}`);
  return r.stdout.trim();
}
function xdgVars() {
  const { root, ...vars } = xdg;
  return vars;
}
const proxyMode = () => gsettings('org.gnome.system.proxy', 'mode');

// The core's running configuration, as the app wrote it.
function runtimeConfig() {
  const file = path.join(xdg.XDG_DATA_HOME, 'com.core.valdorin', 'runtime.yaml');
  const text = fs.readFileSync(file, 'utf8');
  const value = (key) => /^([^\n]*)$/m.exec(text.split(new RegExp(`^${key}:\\s*`, 'm'))[1] ?? '')?.[1]?.trim().replace(/^['"]|['"]$/g, '');
  return { mixedPort: Number(value('mixed-port')), controller: value('external-controller'), secret: value('secret') ?? '' };
}

async function controller(route) {
  const { controller: addr, secret } = runtimeConfig();
  const res = await fetch(`http://${addr}${route}`, {
    headers: secret ? { Authorization: `Bearer ${secret}` } : {},
    signal: AbortSignal.timeout(5000),
  });
  return res.json();
}

// The core: a child process of the app named mihomo.
function corePid(appPid) {
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (comm === 'mihomo' && ppid === appPid) return Number(entry);
    } catch {
      // gone while we looked
    }
  }
  return null;
}
// Any stand-in core working in this test's directories, whoever its parent is now.
function coresOfThisTest() {
  const out = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const cmd = fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8');
      if (cmd.includes(xdg.root) && cmd.includes('mihomo') && processAlive(Number(entry))) out.push(Number(entry));
    } catch {
      // gone while we looked
    }
  }
  return out;
}

// The local destination that traffic through the proxy must reach.
const received = [];
const target = http.createServer((req, res) => {
  received.push(req.url);
  res.end('x'.repeat(64 * 1024));
});
await new Promise((r) => target.listen(0, '127.0.0.1', r));
const targetPort = target.address().port;

function throughProxy(proxyPort, route) {
  return new Promise((resolve, reject) => {
    const req = http.request(
      { host: '127.0.0.1', port: proxyPort, method: 'GET', path: `http://127.0.0.1:${targetPort}${route}`, timeout: 10000 },
      (res) => {
        let n = 0;
        res.on('data', (d) => (n += d.length));
        res.on('end', () => resolve({ status: res.statusCode, bytes: n }));
      },
    );
    req.on('timeout', () => req.destroy(new Error('request through the proxy timed out')));
    req.on('error', reject);
    req.end();
  });
}

// Keeps every event the native side delivers to the page.
const RECORD_EVENTS = `
  if (!window.__recorded) {
    window.__recorded = [];
    const deliver = window.__corvessa_emit;
    window.__corvessa_emit = (event, payload) => {
      window.__recorded.push([event, payload]);
      return deliver(event, payload);
    };
  }
  return true;`;

async function connect(app) {
  await click(app, '[data-testid="connect-button"]');
  return waitFor(
    'the connected state',
    async () => (await app.evaluate(`return document.querySelector('[data-testid="main-view"]')?.dataset.connection`)) === 'connected',
    { timeoutMs: 30000 },
  );
}

let panel;
try {
  panel = await startPanel();
} catch (e) {
  stopBus(bus);
  target.close();
  console.log(`FAIL stand-in service: ${e.message}`);
  console.log('end to end: FAILED');
  process.exit(1);
}

let coreBeforeQuit = null;
try {
  await runChecks(
    'end to end',
    [
      [
        '1. first start: discovery against the stand-in, the sign-in view',
        async (app) => {
          await app.waitForPage();
          await waitView(app, 'login');
          await waitFor('discovery', async () => app.logMessages().some((m) => m.startsWith('OSS initialized, best_api: http://127.0.0.1:')));
          await screenshot(app, shots, '1-sign-in');
        },
      ],
      [
        '2. sign in with the demo account: the main view lists the nodes by country',
        async (app) => {
          await signIn(app);
          const countries = await waitFor('the country list', async () => {
            const c = await app.evaluate(COUNTRIES);
            return c.length >= 6 ? c : null;
          }, { timeoutMs: 30000 });
          assertEqual(countries.reduce((n, c) => n + c.count, 0), 8, `nodes in ${JSON.stringify(countries)}:`);
          await screenshot(app, shots, '2-main-view');
          // The stand-in publishes a notice; the user closes it.
          await clickButton(app, 'Got it', { timeoutMs: 5000 }).catch(() => {});
        },
      ],
      [
        '3. connect: the core runs, a node is selected, the system proxy points at the mixed port',
        async (app) => {
          assertEqual(proxyMode(), "'none'", 'proxy mode before connecting:');
          await app.evaluate(RECORD_EVENTS);
          await connect(app);
          assert(corePid(app.appPid()), 'no stand-in core runs as a child of the app');
          const group = await controller('/proxies/Valdorin');
          assert(group.now && group.all.includes(group.now), `selection of the group: ${JSON.stringify(group.now)}`);
          const { mixedPort } = runtimeConfig();
          assert(mixedPort > 0, 'no mixed port in runtime.yaml');
          assertEqual(proxyMode(), "'manual'", 'proxy mode:');
          assertEqual(gsettings('org.gnome.system.proxy.http', 'host'), "'127.0.0.1'", 'http host:');
          assertEqual(gsettings('org.gnome.system.proxy.http', 'port'), String(mixedPort), 'http port:');
          await screenshot(app, shots, '3-connected');
        },
      ],
      [
        '4. a request through the proxy arrives; "traffic-update" totals grow',
        async (app) => {
          const { mixedPort } = runtimeConfig();
          const r = await throughProxy(mixedPort, '/through-the-proxy');
          assertEqual([r.status, r.bytes], [200, 64 * 1024], 'answer through the proxy:');
          assert(received.includes('/through-the-proxy'), `the local server saw ${JSON.stringify(received)}`);
          const totals = await waitFor(
            'growing traffic totals',
            async () => {
              await throughProxy(mixedPort, '/more');
              const events = await app.evaluate(`return window.__recorded.filter(([e]) => e === 'traffic-update').map(([, p]) => JSON.parse(p))`);
              const down = events.map((e) => e.download_total);
              for (let i = 1; i < down.length; i++) assert(down[i] >= down[i - 1], `totals went down: ${JSON.stringify(down)}`);
              return down.length >= 2 && down[down.length - 1] > down[0] ? down : null;
            },
            { timeoutMs: 20000, intervalMs: 1000 },
          );
          assert(totals[totals.length - 1] >= 64 * 1024, `download total ${totals[totals.length - 1]} below what went through`);
          await screenshot(app, shots, '4-traffic');
        },
      ],
      [
        '5. disconnect clears the proxy; connect again, SIGTERM: no core left, proxy cleared',
        async (app) => {
          await click(app, '[data-testid="disconnect-button"]');
          await waitFor(
            'the disconnected state',
            async () => (await app.evaluate(`return document.querySelector('[data-testid="main-view"]')?.dataset.connection`)) === 'disconnected',
          );
          await waitFor("proxy mode 'none'", async () => proxyMode() === "'none'", { timeoutMs: 5000 });
          await screenshot(app, shots, '5a-disconnected');
          await connect(app);
          await waitFor("proxy mode 'manual'", async () => proxyMode() === "'manual'", { timeoutMs: 5000 });
          await screenshot(app, shots, '5b-connected-again');
          const appPid = app.appPid();
          coreBeforeQuit = corePid(appPid);
          assert(coreBeforeQuit, 'no core before quitting');
          process.kill(appPid, 'SIGTERM');
          await waitFor('the app to end', async () => !processAlive(appPid), { timeoutMs: 15000 });
          await waitFor('the core to end', async () => !processAlive(coreBeforeQuit) && coresOfThisTest().length === 0, { timeoutMs: 5000 });
          assertEqual(proxyMode(), "'none'", 'proxy mode after quitting:');
        },
      ],
    ],
    { start },
  );

  // Step 6 in a second run on the same directories: the stored sign-in opens the main view.
  if (!process.exitCode) {
    await runChecks(
      'end to end (session)',
      [
        [
          '6. a revoked token at the stand-in sends the page back to sign-in',
          async (app) => {
            await app.waitForPage();
            await waitView(app, 'main');
            await clickButton(app, 'Got it', { timeoutMs: 5000 }).catch(() => {});
            await panelAdmin(panel, '/admin/panel/revoke', { email: 'demo@valdorin.test' });
            // The user refreshes the node list; the panel refuses the ended session.
            await click(app, '[aria-label="更新节点"]');
            await waitView(app, 'login', 20000);
            assert(
              app.logMessages().some((m) => m.includes('Token expired')),
              'no "Token expired" in the log',
            );
            await screenshot(app, shots, '6-session-expired');
          },
        ],
      ],
      { start },
    );
  }
} finally {
  await stopPanel(panel);
  target.close();
  for (const pid of coresOfThisTest()) process.kill(pid, 'SIGKILL');
  stopBus(bus);
}
