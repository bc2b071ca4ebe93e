// The connections and rules panels in the real app, with the stand-in service and the stand-in
// core (which reports rule types in the real core's own spelling), under a private D-Bus session:
// - traffic through the mixed port to a local server shows up as a connection with its host and
//   growing byte counts; closing it from the panel ends it and moves it to the closed list;
// - a custom rule added before the subscription's is marked "前置" at the top of the core's list
//   after the reload, also when its name has letters beyond ASCII (the core lists it in
//   punycode); blocking a subscription payload removes that rule from the core's list;
//   resetting brings back the core's list as the subscription has it.
// Screenshots of both panels in Chinese and in English are kept as test artifacts.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { assert, assertEqual, makeXdg, runChecks, startApp, waitFor } from './harness.mjs';
import {
  artifactDir,
  click,
  connectFromCard,
  desktopEnv,
  runtimeConfig,
  screenshot,
  signIn,
  startBus,
  startPanel,
  stopBus,
  stopPanel,
  type,
} from './user_road.mjs';

const shots = artifactDir('core_panels');
const xdg = makeXdg();
const bus = await startBus(xdg);
const env = desktopEnv(xdg, bus);
const customRulesFile = path.join(xdg.XDG_DATA_HOME, 'com.core.valdorin', 'custom_rules.json');

// A local server that answers slowly: a chunk every 200 ms for as long as the client stays.
const streams = new Set();
const target = http.createServer((req, res) => {
  res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
  const timer = setInterval(() => res.write('x'.repeat(4096)), 200);
  streams.add(timer);
  res.on('close', () => {
    clearInterval(timer);
    streams.delete(timer);
  });
});
await new Promise((r) => target.listen(0, '127.0.0.1', r));

// A request through the mixed port to the local server, named "localhost" so the core lists a
// host; resolves with how it ended once the far side goes away.
function streamThroughProxy(proxyPort) {
  let received = 0;
  const ended = new Promise((resolve) => {
    const req = http.request({ host: '127.0.0.1', port: proxyPort, method: 'GET', path: `http://localhost:${target.address().port}/stream` }, (res) => {
      res.on('data', (d) => (received += d.length));
      res.on('end', () => resolve('end'));
      res.on('error', () => resolve('error'));
      res.on('close', () => resolve('close'));
    });
    req.on('error', () => resolve('error'));
    req.end();
  });
  return { ended, received: () => received };
}

async function controllerRules() {
  const { controller, secret } = runtimeConfig(xdg);
  const res = await fetch(`http://${controller}/rules`, { headers: secret ? { Authorization: `Bearer ${secret}` } : {}, signal: AbortSignal.timeout(5000) });
  return (await res.json()).rules.map(({ type, payload, proxy }) => ({ type, payload, proxy }));
}

const PANELS_OPEN = `return [...document.querySelectorAll('[data-panel]')].map((p) => p.dataset.panel)`;
async function openPanel(app, action, id) {
  await click(app, `[data-action="${action}"]`);
  await waitFor(`the ${id} panel`, async () => (await app.evaluate(PANELS_OPEN)).join() === id);
}
async function closePanel(app) {
  await click(app, '[data-panel] [data-testid="panel-close"]');
  await waitFor('no panel', async () => (await app.evaluate(PANELS_OPEN)).length === 0);
}

const CONNECTION_ROWS = `
  return [...document.querySelectorAll('[data-testid="connections-' + arguments[0] + '"] [data-connection]')].map((row) => ({
    id: row.dataset.connection,
    host: row.querySelector('[data-testid="connection-host"]').textContent,
    bytes: Number(row.querySelector('[data-testid="connection-bytes"]').dataset.bytes),
  }));`;
const RULE_ROWS = `
  return [...document.querySelectorAll('[data-rule-row]')].map((row) => ({
    source: row.dataset.source,
    tag: row.querySelector('[data-testid="rule-tag"]')?.textContent ?? null,
    payload: row.querySelector('[data-testid="rule-payload"]').textContent,
    policy: row.querySelector('[data-testid="rule-policy"]').textContent,
  }));`;
const ruleRows = (app) => app.evaluate(RULE_ROWS);
const idle = async (app) => waitFor('the rules to settle', async () => !(await app.evaluate(`return !!document.querySelector('[data-testid="rules-loading"]')`)));

// The page reads its language from local storage when it loads.
async function reloadIn(app, language) {
  await app.reloadPage(`localStorage.setItem('valdorin-language', arguments[0])`, [language]);
}

let panel;
try {
  panel = await startPanel();
} catch (e) {
  stopBus(bus);
  target.close();
  console.log(`FAIL stand-in service: ${e.message}`);
  console.log('core panels: FAILED');
  process.exit(1);
}

let subscriptionRules = null;
try {
  await runChecks(
    'core panels',
    [
      [
        'page loads from app://, in Chinese',
        async (app) => {
          await app.waitForPage();
          await reloadIn(app, 'zh-CN');
        },
      ],
      [
        'signing in and connecting',
        async (app) => {
          await signIn(app);
          // The important notice opens a second after the main view; put it away.
          await waitFor('the notice', () => app.evaluate(`const b = [...document.querySelectorAll('button')].find((x) => ['Got it', '我知道了'].includes(x.textContent.trim())); if (b) b.click(); return !!b;`), { timeoutMs: 8000 }).catch(() => {});
          await connectFromCard(app);
          subscriptionRules = await controllerRules();
          assert(subscriptionRules.some((r) => r.type === 'Match' && r.payload === ''), `the core's own spelling: ${JSON.stringify(subscriptionRules)}`);
        },
      ],
      [
        'a connection through the mixed port is listed with its host and growing bytes, and closed from the panel',
        async (app) => {
          await openPanel(app, 'killswitch', 'connections');
          const stream = streamThroughProxy(runtimeConfig(xdg).mixedPort);
          const first = await waitFor('the connection to localhost', async () => (await app.evaluate(CONNECTION_ROWS, ['active'])).find((c) => c.host === 'localhost'), { timeoutMs: 15000 });
          const grown = await waitFor('its bytes to grow', async () => {
            const now = (await app.evaluate(CONNECTION_ROWS, ['active'])).find((c) => c.id === first.id);
            return now && now.bytes > first.bytes ? now : null;
          }, { timeoutMs: 10000, intervalMs: 500 });
          assert(grown.bytes > first.bytes, 'bytes did not grow');
          await waitFor('the speed tag', () => app.evaluate(`return !!document.querySelector('[data-connection="${first.id}"] [data-testid="connection-speed"]')`), { timeoutMs: 6000 });
          await screenshot(app, shots, 'connections-active');

          await click(app, `[data-connection="${first.id}"] [data-testid="connection-close"]`);
          const how = await Promise.race([stream.ended, new Promise((r) => setTimeout(() => r('still open'), 8000))]);
          assert(how !== 'still open', 'the request through the proxy was not ended by the close');
          await waitFor('the connection to leave the active list', async () => !(await app.evaluate(CONNECTION_ROWS, ['active'])).some((c) => c.id === first.id), { timeoutMs: 6000 });
          await click(app, '[data-testid="connections-tab-closed"]');
          await waitFor('the connection in the closed list', async () => (await app.evaluate(CONNECTION_ROWS, ['closed'])).some((c) => c.id === first.id));
          await screenshot(app, shots, 'connections-closed');
          await closePanel(app);
        },
      ],
      [
        'a custom rule before the subscription is marked 前置 at the top of the core’s list',
        async (app) => {
          await openPanel(app, 'rules', 'rules');
          await idle(app);
          assertEqual(await app.evaluate(`return document.querySelector('[data-testid="panel-title"]').textContent`), '规则管理');
          assertEqual((await ruleRows(app)).length, subscriptionRules.length, 'rows before any custom rule:');
          await click(app, '[data-testid="rules-add-toggle"]');
          await type(app, '[data-testid="rules-content"]', 'example.org');
          await screenshot(app, shots, 'rules-form-zh');
          await click(app, '[data-testid="rules-add-submit"]');
          const top = await waitFor('the custom rule at the top', async () => {
            const rows = await ruleRows(app);
            return rows.length === subscriptionRules.length + 1 ? rows[0] : null;
          });
          assertEqual([top.source, top.tag, top.payload, top.policy], ['prepend', '前置', 'example.org', 'DIRECT'], 'the top row:');
          assertEqual((await controllerRules())[0], { type: 'DomainSuffix', payload: 'example.org', proxy: 'DIRECT' }, 'the core reports:');
          assertEqual(JSON.parse(fs.readFileSync(customRulesFile, 'utf8')).prepend, ['DOMAIN-SUFFIX,example.org,DIRECT']);
          await screenshot(app, shots, 'rules-zh');
        },
      ],
      [
        'a custom rule on a name beyond ASCII is marked 前置 where the core lists it in punycode',
        async (app) => {
          await click(app, '[data-testid="rules-add-toggle"]');
          await type(app, '[data-testid="rules-content"]', 'Bücher.Example');
          await click(app, '[data-testid="rules-add-submit"]');
          const top = await waitFor('the new rule at the top', async () => {
            const rows = await ruleRows(app);
            return rows.length === subscriptionRules.length + 2 ? rows[0] : null;
          });
          assertEqual([top.source, top.tag, top.payload], ['prepend', '前置', 'xn--bcher-kva.example'], 'the top row:');
          assertEqual((await controllerRules())[0], { type: 'DomainSuffix', payload: 'xn--bcher-kva.example', proxy: 'DIRECT' }, 'the core reports:');
        },
      ],
      [
        'blocking a subscription payload takes that rule out of the core’s list',
        async (app) => {
          const blocked = subscriptionRules.find((r) => r.payload !== '');
          assert(blocked, 'the subscription has no rule with a payload');
          await click(app, `[data-rule-row] [data-testid="rule-block"]`);
          await waitFor('the blocked rule to go', async () => !(await ruleRows(app)).some((r) => r.payload === blocked.payload));
          assertEqual(JSON.parse(fs.readFileSync(customRulesFile, 'utf8')).delete, [blocked.payload]);
          assert(!(await controllerRules()).some((r) => r.payload === blocked.payload), 'the core still lists the blocked rule');
          await waitFor('the blocked counter', () => app.evaluate(`return document.querySelector('[data-count="blocked"]')?.textContent === '屏蔽 1'`));
        },
      ],
      [
        'resetting brings back the core’s list as the subscription has it',
        async (app) => {
          await click(app, '[data-testid="rules-reset"]');
          await click(app, '[data-testid="rules-reset-confirm"]');
          await waitFor('the subscription’s rules', async () => {
            const rows = await ruleRows(app);
            return rows.length === subscriptionRules.length && rows.every((r) => r.source === 'subscription');
          });
          assertEqual(await controllerRules(), subscriptionRules, 'the core after the reset:');
          assert(!fs.existsSync(customRulesFile), 'custom_rules.json is still there');
          assertEqual(await app.evaluate(`return !!document.querySelector('[data-testid="rules-reset"]')`), false, 'reset control without custom rules:');
          await closePanel(app);
        },
      ],
      [
        'both panels in English',
        async (app) => {
          await reloadIn(app, 'en');
          await waitFor('the main view', () => app.evaluate(`return !!document.querySelector('[data-testid="main-view"]')`), { timeoutMs: 30000 });
          await openPanel(app, 'rules', 'rules');
          await idle(app);
          assertEqual(await app.evaluate(`return document.querySelector('[data-testid="panel-title"]').textContent`), 'Rule management');
          await screenshot(app, shots, 'rules-en');
          await openPanel(app, 'killswitch', 'connections');
          const stream = streamThroughProxy(runtimeConfig(xdg).mixedPort);
          await waitFor('a listed connection', async () => (await app.evaluate(CONNECTION_ROWS, ['active'])).some((c) => c.host === 'localhost'), { timeoutMs: 15000 });
          await screenshot(app, shots, 'connections-en');
          await click(app, '[data-testid="connections-close-all"]');
          await stream.ended;
        },
      ],
    ],
    { start: () => startApp({ xdg, env }), deadlineMs: 170000 },
  );
} finally {
  for (const t of streams) clearInterval(t);
  target.closeAllConnections?.();
  target.close();
  await stopPanel(panel);
  stopBus(bus);
}
