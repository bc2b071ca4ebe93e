// The core's side panels in the real app, signed in at the stand-in service with the stand-in
// core running:
//  - rules: 20,000 rules in the core's list (set as custom rules, so the marking runs over all of
//    them); a change of the search text: the script it runs (event handler, render, commit), the
//    style and layout that follow, and the time to the first frame that shows the filtered list,
//    beside the same time for a change that draws nothing (the wait for the display's next frame);
//  - connections: 1,000 live connections through the mixed port to a local server; after each
//    2-second poll answer, the time until the panel's page has changed (decoding, the poll's
//    state, render and commit), its style and layout, the time to the frame that shows it, and
//    the decoding alone.
// Run by bench/core_panels.sh under Xvfb.
//   node core_panels_bench.mjs <valdorin> <corvessa-panel> <mihomo> [runs]
import fs from 'node:fs';
import http from 'node:http';
import { makeXdg, sleep, startApp, waitFor } from '../../tests/gui/harness.mjs';
import { click, makeDevDir, runtimeConfig, signIn, startPanel, stopPanel } from '../../tests/gui/user_road.mjs';
import { appRow, median, printRows } from './table.mjs';

const [appBin, panelBin, coreBin, runsArg] = process.argv.slice(2);
process.env.CORVESSA_PANEL = panelBin;
process.env.CORVESSA_CORE = coreBin;
const RUNS = Number(runsArg || 9);
const RULES = 20000;
const CONNECTIONS = 1000;

const f = (v) => v.toFixed(1);
const ms = (v) => `${f(v)} ms`;

// Types into the search field, a text every 120 ms as a quick typist does (set as typing sets it),
// inside the page so that nothing of the test driver runs between the keys. For each text,
// [script ms, style and layout ms, ms to the painted frame, rows in the page]: the script (event
// handler, the page's render and commit) ends where a microtask queued after the event runs;
// style and layout are then forced at once and timed; a message posted from the next frame's
// callback arrives once that frame's rendering update (paint included) is done. Each text is
// set a second time 120 ms later, which changes nothing: its time to the painted frame is the
// floor (the wait for the display's next frame).
const TYPE = `
  const [texts, done] = arguments;
  const input = document.querySelector('[data-testid="rules-search"]');
  const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
  const changed = [], unchanged = [];
  const key = (text, into, then) => {
    const t0 = performance.now();
    set.call(input, text);
    input.dispatchEvent(new Event('input', { bubbles: true }));
    queueMicrotask(() => {
      const t1 = performance.now();
      void document.querySelector('[data-panel]').getBoundingClientRect();
      const t2 = performance.now();
      requestAnimationFrame(() => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => {
          channel.port1.close();
          into.push([t1 - t0, t2 - t1, performance.now() - t0, document.querySelectorAll('[data-rule-row]').length]);
          setTimeout(then, 120);
        };
        channel.port2.postMessage(0);
      });
    });
  };
  let i = 0;
  const next = () => {
    if (i >= texts.length) return done([changed, unchanged]);
    const text = texts[i++];
    key(text, changed, () => key(text, unchanged, next));
  };
  next();`;

// After each get_connections answer (when its text has arrived): the ms to the end of the task
// that changes the panel's page (decoding, the poll's state, render and commit, seen by a
// mutation observer), the ms to the frame that shows it (as above), the ms JSON.parse spent
// on the answer, and the ms of the style and layout forced right after the commit.
const WATCH_UPDATES = `
  const [count, done] = arguments;
  const results = [];
  const realFetch = window.fetch;
  const realParse = JSON.parse;
  let parseMs = 0;
  let pending = null;
  JSON.parse = function (text, reviver) {
    const t = performance.now();
    try { return realParse.call(JSON, text, reviver); } finally { if (typeof text === 'string' && text.length > 100000) parseMs += performance.now() - t; }
  };
  const restore = () => { window.fetch = realFetch; JSON.parse = realParse; observer.disconnect(); };
  const observer = new MutationObserver(() => {
    if (!pending || pending.committed !== null) return;
    const p = pending;
    p.committed = performance.now() - p.t0;
    const t = performance.now();
    void document.querySelector('[data-panel]').getBoundingClientRect();
    p.layout = performance.now() - t;
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        channel.port1.close();
        results.push([p.committed, performance.now() - p.t0, parseMs, p.layout]);
        pending = null;
        if (results.length >= count) { restore(); done(results); }
      };
      channel.port2.postMessage(0);
    });
  });
  observer.observe(document.querySelector('[data-panel]'), { subtree: true, childList: true, characterData: true, attributes: true });
  window.fetch = async (...args) => {
    const response = await realFetch(...args);
    if (String(args[0]).endsWith('/get_connections')) {
      const text = await response.text();
      parseMs = 0;
      pending = { t0: performance.now(), committed: null };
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
  // Whole words, and a word typed and deleted a key at a time.
  const searches = ['example7', 'site1', 'reject', 'site12345.', 'zzz', '', 's', 'si', 'sit', 'site', 'site1', 'site12', 'site1', 'site', 'sit', 'si', 's', ''];
  const searched = [];
  const unchanged = [];
  for (let run = 0; run < RUNS; run++) {
    const [changed, same] = await app.evaluateAsync(TYPE, [searches], 60000);
    searched.push(...changed);
    unchanged.push(...same);
    await sleep(300);
  }
  const col = (rows, i) => rows.map((r) => r[i]);
  const rows = [];
  const rulesRow = (what, i) => {
    const xs = col(searched, i);
    console.log(`core panels: rules, ${RULES} rules: search keystroke, ${what}: median ${f(median(xs))} ms, max ${f(Math.max(...xs))} ms over ${xs.length} keys`);
    rows.push(appRow(`rules (${RULES}): search keystroke, ${what} (median)`, ms(median(xs))));
  };
  rulesRow('script (handler, render, commit)', 0);
  rulesRow('style and layout', 1);
  const painted = col(searched, 2);
  const floor = col(unchanged, 2);
  console.log(`core panels: rules, ${RULES} rules: search keystroke -> painted list, median ${f(median(painted))} ms, max ${f(Math.max(...painted))} ms; the same text again (nothing to draw: the wait for the next frame) median ${f(median(floor))} ms`);
  const perText = searches.map((text, i) => {
    const mine = searched.filter((_, j) => j % searches.length === i);
    return `${JSON.stringify(text)} (${mine[0][3]} rows) ${f(median(col(mine, 0)))}/${f(median(col(mine, 2)))}`;
  });
  console.log(`core panels: rules, per text, script/painted medians in ms: ${perText.join(', ')}`);
  rows.push([`rules (${RULES}): search keystroke -> painted list (median)`, ms(median(painted)), ms(median(floor)), `${(median(painted) / median(floor)).toFixed(2)}x`]);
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
  const updates = await app.evaluateAsync(WATCH_UPDATES, [RUNS], 120000);
  const connRow = (what, i) => {
    const xs = col(updates, i);
    console.log(`core panels: connections, ${CONNECTIONS} live: ${what}: median ${f(median(xs))} ms, max ${f(Math.max(...xs))} ms over ${xs.length} updates`);
    rows.push(appRow(`connections (${CONNECTIONS} live): ${what} (median)`, ms(median(xs))));
  };
  connRow('answer -> page changed (decode, state, render, commit)', 0);
  connRow('answer -> painted frame', 1);
  connRow('decoding the answer (JSON.parse)', 2);
  connRow('style and layout after the commit', 3);
  printRows(rows);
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
