// The core's side panels in the real app, signed in at the stand-in service with the stand-in
// core running:
//  - rules: 20,000 rules in the core's list (set as custom rules, so the marking runs over all of
//    them); from a change of the search text to the first frame that shows the filtered list;
//  - connections: 1,000 live connections through the mixed port to a local server; the
//    main thread's busy time (script, style and layout) after each 2-second poll answer,
//    measured as the gaps of a message-channel heartbeat.
// Run by bench/core_panels.sh under Xvfb.
//   node core_panels_bench.mjs <valdorin> <corvessa-panel> <mihomo> [runs]
import fs from 'node:fs';
import http from 'node:http';
import { makeXdg, sleep, startApp, waitFor } from '../../tests/gui/harness.mjs';
import { click, makeDevDir, runtimeConfig, signIn, startPanel, stopPanel } from '../../tests/gui/user_road.mjs';

const [appBin, panelBin, coreBin, runsArg] = process.argv.slice(2);
process.env.CORVESSA_PANEL = panelBin;
process.env.CORVESSA_CORE = coreBin;
const RUNS = Number(runsArg || 9);
const RULES = 20000;
const CONNECTIONS = 1000;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const f = (v) => v.toFixed(1);

// Sets the search field's text as typing does and resolves with the ms to the frame that shows
// the filtered list (a frame counts as shown when the next one begins).
const SEARCH = `
  const [text, done] = arguments;
  const input = document.querySelector('[data-testid="rules-search"]');
  const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
  const t0 = performance.now();
  set.call(input, text);
  input.dispatchEvent(new Event('input', { bubbles: true }));
  requestAnimationFrame(() => requestAnimationFrame(() => done([performance.now() - t0, document.querySelectorAll('[data-rule-row]').length])));`;

// Main-thread busy time after each get_connections answer: the page's fetch is watched for that
// command, and a message-channel heartbeat sums the gaps longer than 1 ms in the 500 ms after it.
const WATCH_UPDATES = `
  const [count, done] = arguments;
  const results = [];
  const realFetch = window.fetch;
  let beats = null;
  const channel = new MessageChannel();
  let last = 0;
  channel.port1.onmessage = () => {
    const now = performance.now();
    if (beats) {
      if (now - last > 1) beats.busy += now - last;
      if (now - beats.t0 > 500) { results.push(beats.busy); beats = null; if (results.length >= count) { window.fetch = realFetch; done(results); return; } }
    }
    last = now;
    if (beats) channel.port2.postMessage(0);
  };
  window.fetch = async (...args) => {
    const response = await realFetch(...args);
    if (String(args[0]).endsWith('/get_connections')) {
      const text = await response.text();
      last = performance.now();
      beats = { t0: last, busy: 0 };
      channel.port2.postMessage(0);
      return new Response(text, { status: response.status, headers: response.headers });
    }
    return response;
  };`;

// A local server that keeps every request open, sending a little now and then.
const open = new Set();
const target = http.createServer((req, res) => {
  res.writeHead(200);
  const timer = setInterval(() => res.write('x'.repeat(512)), 1000 + Math.random() * 1000);
  open.add(timer);
  res.on('close', () => {
    clearInterval(timer);
    open.delete(timer);
  });
});
await new Promise((r) => target.listen(0, '127.0.0.1', r));
const agent = new http.Agent({ keepAlive: false, maxSockets: Infinity });

const panel = await startPanel();
const xdg = makeXdg();
const app = await startApp({ xdg, binary: appBin, env: { LANGUAGE: 'en_US', LANG: 'C.UTF-8', CORVESSA_DEV_DIR: makeDevDir(xdg.root) } });
const requests = [];
try {
  await app.waitForPage();
  await signIn(app);
  await waitFor('the important notice', () =>
    app.evaluate(`const b = [...document.querySelectorAll('button')].find((x) => ['Got it', '我知道了'].includes(x.textContent.trim())); if (b) b.click(); return !!b;`), { timeoutMs: 8000 }).catch(() => {});
  // The main view starts the core once the subscription's nodes are there.
  await waitFor('the core', async () => JSON.parse((await app.invoke('get_core_status')).body)?.running === true, { timeoutMs: 30000 });

  const prepend = Array.from({ length: RULES }, (_, i) => `DOMAIN-SUFFIX,site${i}.example${i % 50}.com,${i % 3 ? 'DIRECT' : 'REJECT'}`);
  const saved = await app.invoke('save_custom_rules', { rules: { prepend, append: [], delete: [] } });
  if (saved.status !== 200) throw new Error(`save_custom_rules: ${saved.body}`);
  await click(app, '[data-action="rules"]');
  await waitFor('20,000 rules listed', () => app.evaluate(`return document.querySelector('[data-testid="rule-list"]')?.dataset.rows === '${RULES + 2}'`), { timeoutMs: 30000 });
  await sleep(500);
  const searches = ['example7', 'site1', 'reject', 'site12345.', 'zzz', ''];
  const times = [];
  for (let run = 0; run < RUNS; run++) {
    for (const s of searches) {
      const [ms] = await app.evaluateAsync(SEARCH, [s]);
      times.push(ms);
      await sleep(150);
    }
  }
  console.log(`core panels: rules, ${RULES} rules: search -> painted list, median ${f(median(times))} ms, max ${f(Math.max(...times))} ms over ${times.length} searches`);
  await app.invoke('reset_custom_rules');
  await click(app, '[data-panel] [data-testid="panel-close"]');

  const { mixedPort } = runtimeConfig(xdg);
  for (let i = 0; i < CONNECTIONS; i++) {
    const req = http.request({ host: '127.0.0.1', port: mixedPort, agent, path: `http://localhost:${target.address().port}/c${i}` }, (res) => res.resume());
    req.on('error', () => {});
    req.end();
    requests.push(req);
    if (i % 100 === 99) await sleep(100);
  }
  await waitFor(`${CONNECTIONS} connections at the core`, async () => open.size >= CONNECTIONS, { timeoutMs: 60000 });
  await click(app, '[data-action="killswitch"]');
  await waitFor('the connections listed', () => app.evaluate(`return Number(document.querySelector('[data-testid="connections-active"]')?.dataset.rows ?? 0) >= ${CONNECTIONS}`), { timeoutMs: 20000 });
  const busy = await app.evaluateAsync(WATCH_UPDATES, [RUNS], 120000);
  console.log(`core panels: connections, ${CONNECTIONS} live: main-thread time per 2 s update, median ${f(median(busy))} ms, max ${f(Math.max(...busy))} ms over ${busy.length} updates`);
} catch (e) {
  console.log(`core panels bench failed: ${e.message}`);
  console.log(app.logMessages().slice(-15).join('\n'));
  process.exitCode = 1;
} finally {
  for (const r of requests) r.destroy();
  for (const t of open) clearInterval(t);
  target.closeAllConnections?.();
  target.close();
  await app.stop();
  await stopPanel(panel);
  fs.rmSync(xdg.root, { recursive: true, force: true });
}
