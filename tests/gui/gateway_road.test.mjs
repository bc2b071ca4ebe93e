// The platform gateway road in the real app: the app built with the brand of
// tests/gui/gateway_brand.conf (road switched on, resolvers on 127.0.0.1) finds its gateway in a
// TXT record of the stand-in's DNS server, reads the site and guest configuration through the
// gateway's enciphered protocol (gzip inside), and the user signs in through it. The stand-in's
// request log shows the panel requests arriving only through the gateway.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { assert, assertEqual, makeXdg, runChecks, startApp, waitFor } from './harness.mjs';
import { DEMO, ROOT, artifactDir, makeDevDir, screenshot, signIn, startPanel, stopPanel, waitView } from './user_road.mjs';

const APP = process.env.CORVESSA_GATEWAY_APP || path.join(ROOT, 'build/valdorin-gateway');
if (!fs.existsSync(APP)) {
  console.log(`SKIP the gateway build of the app is missing: ${APP}`);
  process.exit(77);
}

// The gateway block of the test brand: client id, key and record name.
const brand = Object.fromEntries(
  fs
    .readFileSync(path.join(ROOT, 'tests/gui/gateway_brand.conf'), 'utf8')
    .split('\n')
    .filter((l) => /^\s*gateway_/.test(l))
    .map((l) => l.split('=').map((p) => p.trim()))
    .map(([k, ...v]) => [k, v.join('=')]),
);
const dnsPort = Number(/127\.0\.0\.1:(\d+)$/.exec(brand.gateway_resolvers)[1]);
const shots = artifactDir('gateway_road');

const demo = JSON.parse(fs.readFileSync(path.join(ROOT, 'testbed/panel/demo.json'), 'utf8'));
const configFile = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'corvessa-gateway-')), 'standin.json');
fs.writeFileSync(
  configFile,
  JSON.stringify({
    listeners: [
      { name: 'gateway', port: 0 },
      { name: 'admin', port: 0 },
    ],
    panel: demo.panel,
    gateway: {
      client_id: brand.gateway_client_id,
      key: brand.gateway_key,
      gzip: true,
      site_config: { api_path: 'api/v1', crisp_id: null, uiControl: { showSupport: true, showGiftCard: true } },
    },
    dns: { port: dnsPort, records: {} },
  }),
);

async function admin(panel, method, route, body) {
  const res = await fetch(`http://127.0.0.1:${panel.ports.admin}${route}`, {
    method,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(5000),
  });
  if (!res.ok) throw new Error(`${route}: ${res.status} ${await res.text()}`);
  return res.json();
}
const requests = async (panel, listener, p) =>
  (await admin(panel, 'GET', `/admin/requests?listener=${encodeURIComponent(listener)}&path=${encodeURIComponent(p)}`))
    .requests;

let panel;
try {
  panel = await startPanel(configFile);
  // The record names the gateway by the port it was given.
  const payload = Buffer.from(JSON.stringify({ platform_gateway_url: [`http://127.0.0.1:${panel.ports.gateway}`] })).toString('base64');
  await admin(panel, 'POST', '/admin/dns/records', {
    [brand.gateway_txt_names]: [[payload.slice(0, 30), payload.slice(30)]],
  });
} catch (e) {
  console.log(`FAIL stand-in service: ${e.message}`);
  console.log('gateway road: FAILED');
  process.exit(1);
}

const start = () => {
  const xdg = makeXdg();
  return startApp({ xdg, binary: APP, env: { LANGUAGE: 'en_US', LANG: 'C.UTF-8', CORVESSA_DEV_DIR: makeDevDir(xdg.root) } });
};

try {
  await runChecks(
    'gateway road',
    [
      ['page loads from app://', (app) => app.waitForPage()],
      [
        'discovery finds the gateway in the TXT record and reads the site through it',
        async (app) => {
          await waitView(app, 'login', 40000);
          const queries = await admin(panel, 'GET', '/admin/dns/queries');
          assert(queries.udp >= 1, `the DNS server was asked ${queries.udp} times`);
          const site = await requests(panel, 'gateway', `/client/${brand.gateway_client_id}/getSiteConfig`);
          assert(site.length >= 1, 'no site configuration request reached the gateway');
          const guest = await requests(panel, 'gateway/gateway', '/api/v1/guest/comm/config');
          assert(guest.length >= 1, 'the guest configuration did not come through the gateway');
          assertEqual(await requests(panel, 'gateway', '/api/v1/guest/comm/config'), [], 'direct guest requests:');
          const logged = await waitFor('the discovery log line', () =>
            app.logMessages().find((m) => m.startsWith('Gateway initialized, best_api: ')),
          );
          assertEqual(logged, `Gateway initialized, best_api: http://127.0.0.1:${panel.ports.gateway}`);
        },
      ],
      [
        'signing in goes through the gateway, enciphered on the wire',
        async (app) => {
          await signIn(app, DEMO);
          const inner = await requests(panel, 'gateway/gateway', '/api/v1/passport/auth/login');
          assertEqual(inner.length, 1, 'sign-in requests through the gateway:');
          assertEqual(JSON.parse(inner[0].body).email, DEMO.email);
          assertEqual(await requests(panel, 'gateway', '/api/v1/passport/auth/login'), [], 'direct sign-in requests:');
          const pushes = await requests(panel, 'gateway', `/client/${brand.gateway_client_id}/api/push`);
          assert(pushes.length >= 2, `only ${pushes.length} push requests`);
          for (const p of pushes) {
            assert(!p.body.includes(DEMO.password), 'the password travelled in the clear');
            const xPath = p.headers.find(([k]) => k.toLowerCase() === 'x-path')?.[1] ?? '';
            assert(xPath && !xPath.includes('api/v1'), `X-Path not enciphered: ${xPath}`);
          }
          await waitView(app, 'main');
          await screenshot(app, shots, 'signed-in-through-gateway');
        },
      ],
    ],
    { start, deadlineMs: 170000 },
  );
} finally {
  await stopPanel(panel);
  fs.rmSync(path.dirname(configFile), { recursive: true, force: true });
}
