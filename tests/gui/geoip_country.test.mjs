// The shipped country database on the user's road, without any outside network: the
// subscription routes by country (GEOIP,CN,DIRECT), so the stand-in core starts only on the
// geoip.metadb that the core-file step copied from the build's resources; the public IP lookup
// asks an echo service on 127.0.0.1 (CORVESSA_IP_ECHO_URL, honoured in development runs only)
// that answers an address allocated in China, and the page shows that address's country, looked
// up in the same database, before and after connecting. Screenshots are kept as test artifacts.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { APP, assert, assertEqual, makeXdg, processAlive, runChecks, startApp, waitFor } from './harness.mjs';
import {
  artifactDir,
  click,
  clickButton,
  DEMO,
  desktopEnv,
  panelAdmin,
  screenshot,
  signIn,
  startBus,
  startPanel,
  stopBus,
  stopPanel,
} from './user_road.mjs';

const PUBLIC_IP = '1.0.1.1'; // APNIC range 1.0.1.0/24, allocated in China
const COUNTRY = '中国';

const shots = artifactDir('geoip_country');
const xdg = makeXdg();
const dataDir = path.join(xdg.XDG_DATA_HOME, 'com.core.valdorin');
const shippedDb = path.join(path.dirname(APP ?? ''), 'resources', 'geoip.metadb');

// The echo service: one fixed answer; remembers the user agents it saw (the proxied lookup
// sends a browser's, the direct one none).
const echoAgents = [];
const echo = http.createServer((req, res) => {
  echoAgents.push(req.headers['user-agent'] ?? '');
  res.setHeader('Content-Type', 'application/json');
  res.end(JSON.stringify({ ip: PUBLIC_IP }));
});
await new Promise((r) => echo.listen(0, '127.0.0.1', r));

const bus = await startBus(xdg);
const env = desktopEnv(xdg, bus, {
  CORVESSA_IP_ECHO_URL: `http://127.0.0.1:${echo.address().port}/`,
});

// The stand-in's own subscription with a rule that routes by country before its last rule.
async function subscribeWithGeoipRule(panel) {
  const port = panel.ports.admin ?? Object.values(panel.ports)[0];
  const res = await fetch(`http://127.0.0.1:${port}/admin/panel/subscribe-url?email=${encodeURIComponent(DEMO.email)}`);
  const { url } = await res.json();
  const doc = await fetch(`${url}&flag=meta`);
  const yaml = await doc.text();
  assert(/^ {2}- .*MATCH,/m.test(yaml), `no MATCH rule in the subscription:\n${yaml}`);
  const withGeoip = yaml.replace(/^( {2}- .*MATCH,)/m, '  - GEOIP,CN,DIRECT\n$1');
  const headers = {};
  for (const h of ['subscription-userinfo', 'profile-update-interval', 'content-disposition'])
    if (doc.headers.get(h)) headers[h] = doc.headers.get(h);
  await panelAdmin(panel, '/admin/rule', {
    listener: '*',
    path: new URL(url).pathname,
    status: 200,
    body: withGeoip,
    content_type: doc.headers.get('content-type'),
    headers,
  });
}

function runtimeYaml() {
  return fs.readFileSync(path.join(dataDir, 'runtime.yaml'), 'utf8');
}

async function controller(route) {
  const text = runtimeYaml();
  const value = (key) => new RegExp(`^${key}:\\s*['"]?([^'"\\n]*)`, 'm').exec(text)?.[1]?.trim();
  const secret = value('secret');
  const res = await fetch(`http://${value('external-controller')}${route}`, {
    headers: secret ? { Authorization: `Bearer ${secret}` } : {},
    signal: AbortSignal.timeout(5000),
  });
  return res.json();
}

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

const shownCountry = (app) =>
  app.evaluate(`return document.querySelector('[data-testid="shown-country"]')?.textContent.trim() ?? null`);

let panel;
try {
  panel = await startPanel();
  await subscribeWithGeoipRule(panel);
} catch (e) {
  await stopPanel(panel);
  echo.close();
  stopBus(bus);
  console.log(`FAIL stand-in service: ${e.message}`);
  console.log('geoip country: FAILED');
  process.exit(1);
}

try {
  await runChecks(
    'geoip country',
    [
      [
        'the shipped database loads at start-up',
        async (app) => {
          await app.waitForPage();
          assert(fs.existsSync(shippedDb), `no database beside the app: ${shippedDb}`);
          await waitFor('the GeoIP start-up load', async () => app.logMessages().includes('GeoIP database initialized'));
          const messages = app.logMessages();
          assert(!messages.includes('GeoIP database missing'), '"GeoIP database missing" in the log');
          assert(
            messages.some((m) => m.startsWith('[GeoIP] Loaded database from') && m.endsWith('type: GeoWhoisAsn-Country')),
            'no "[GeoIP] Loaded database" line with the shipped type',
          );
        },
      ],
      [
        'signed in and not connected: the direct public IP shows its country',
        async (app) => {
          await signIn(app);
          await clickButton(app, 'Got it', { timeoutMs: 5000 }).catch(() => {});
          const shown = await waitFor('the country of the public IP', async () =>
            (await shownCountry(app)) === COUNTRY ? COUNTRY : null,
          { timeoutMs: 30000 });
          assertEqual(shown, COUNTRY, 'country before connecting:');
          assert(
            app.logMessages().includes(`[get_real_ip] Got real IP: ${PUBLIC_IP}, country: Some("CN")`),
            'no "[get_real_ip] Got real IP" line with CN',
          );
          await screenshot(app, shots, '1-disconnected-country');
        },
      ],
      [
        'connect with the GEOIP rule: the core runs on the copied database',
        async (app) => {
          await waitFor('the subscription in runtime.yaml', async () =>
            fs.existsSync(path.join(dataDir, 'runtime.yaml')) && runtimeYaml().includes('GEOIP,CN,DIRECT'),
          { timeoutMs: 30000 });
          await click(app, '[data-testid="connect-button"]');
          await waitFor(
            'the connected state',
            async () =>
              (await app.evaluate(`return document.querySelector('[data-testid="main-view"]')?.dataset.connection`)) ===
              'connected',
            { timeoutMs: 40000 },
          );
          const copied = fs.readFileSync(path.join(dataDir, 'geoip.metadb'));
          assert(copied.equals(fs.readFileSync(shippedDb)), 'the core home holds no copy of the shipped database');
          assert(!app.logMessages().includes('geoip.metadb not found in bundle'), '"geoip.metadb not found in bundle" in the log');
          const { rules } = await controller('/rules');
          assert(
            rules.some((r) => r.type === 'GeoIP' && r.payload === 'cn' && r.proxy === 'DIRECT'),
            `the core's rules: ${JSON.stringify(rules)}`,
          );
        },
      ],
      [
        'connected: the public IP seen through the core shows its country',
        async (app) => {
          await waitFor(
            'the proxied lookup',
            async () => app.logMessages().some((m) => m.startsWith(`[get_proxy_ip] Got IP via proxy: ${PUBLIC_IP}, country: Some("CN")`)),
            { timeoutMs: 30000 },
          );
          assert(echoAgents.some((a) => a.startsWith('Mozilla/5.0')), `the echo service saw no proxied lookup: ${JSON.stringify(echoAgents)}`);
          const shown = await waitFor('the country while connected', async () =>
            (await shownCountry(app)) === COUNTRY ? COUNTRY : null,
          );
          assertEqual(shown, COUNTRY, 'country while connected:');
          await screenshot(app, shots, '2-connected-country');
        },
      ],
    ],
    { start: () => startApp({ xdg, env }), deadlineMs: 170000 },
  );
} finally {
  await stopPanel(panel);
  echo.close();
  for (const pid of coresOfThisTest()) process.kill(pid, 'SIGKILL');
  stopBus(bus);
}
