// The account side panels in the real app, signed in at the stand-in service whose order list
// holds 500 orders and whose traffic log holds 1,000 rows:
//  - click to painted panel: from the click to the first frame that shows the panel with its
//    content (no loading skeleton), once the panel's code and data have been used before, in
//    frames and in ms;
//  - scroll: the frame intervals while the order list and the traffic log are scrolled from top
//    to bottom at a steady speed.
// Run by bench/panels.sh under Xvfb.
//   node panels_bench.mjs <valdorin> <corvessa-panel> <mihomo> [runs]
import fs from 'node:fs';
import { makeXdg, sleep, startApp, waitFor } from '../../tests/gui/harness.mjs';
import { click, makeDevDir, panelAdmin, signIn, startPanel, stopPanel } from '../../tests/gui/user_road.mjs';
import { appRow, printRows } from './table.mjs';

const [appBin, panelBin, coreBin, runsArg] = process.argv.slice(2);
process.env.CORVESSA_PANEL = panelBin;
process.env.CORVESSA_CORE = coreBin;
const RUNS = Number(runsArg || 7);
const ORDERS = 500;
const TRAFFIC_ROWS = 1000;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];

// The long lists, as the panel answers them. Orders follow the stand-in's own order record; the
// traffic rows lie one a day so that the panel shows 1,000 day cards.
function scriptedOrders() {
  const now = Math.floor(Date.now() / 1000);
  const plan = { id: 1, name: 'Bench plan', transfer_enable: 100, show: 1, month_price: 1500, quarter_price: 4000 };
  return Array.from({ length: ORDERS }, (_, i) => ({
    invite_user_id: null, plan_id: 1, coupon_id: null, payment_id: null, type: 1,
    period: i % 2 ? 'month_price' : 'quarter_price', trade_no: String(2026000000000000000000000n + BigInt(i)),
    callback_no: null, total_amount: 1500 + i, handling_amount: null, discount_amount: i % 7 ? null : 100,
    surplus_amount: null, refund_amount: null, balance_amount: i % 5 ? null : 200, surplus_order_ids: null,
    status: i % 4 === 0 ? 2 : 3, commission_status: 0, commission_balance: 0, actual_commission_balance: null,
    paid_at: i % 4 === 0 ? null : now - i * 3600, created_at: now - i * 3600 - 60, updated_at: now - i * 3600, plan,
  }));
}
function scriptedTraffic() {
  const now = Math.floor(Date.now() / 1000);
  return Array.from({ length: TRAFFIC_ROWS }, (_, i) => ({
    u: 1_000_000 * ((i % 17) + 1), d: 9_000_000 * ((i % 23) + 1), record_at: now - i * 86400, user_id: 1, server_rate: '1.00',
  }));
}

// Resolves with { shell, content } for one click: each as { frames, ms }. `frames` counts the
// animation frames from the click up to and including the one whose callbacks first found the
// panel (its content): 1 means the click's own frame painted it. Software paint under Xvfb makes a
// frame last tens of milliseconds, so the count is the figure that transfers to other machines;
// `ms` runs to the start of the following frame, when the painted one is on screen.
const OPEN = `
  const [css, id, done] = arguments;
  const panel = () => document.querySelector('[data-panel="' + id + '"]');
  const ready = () => { const p = panel(); return !!p && !p.querySelector('[data-testid="panel-skeleton"]') && !!p.querySelector('[data-panel-body] *, .custom-scrollbar *'); };
  const t0 = performance.now();
  let frames = 0;
  let shell = null;
  document.querySelector(css).click();
  const frame = () => requestAnimationFrame(() => {
    frames++;
    const seen = frames, hasPanel = !!panel(), hasContent = ready();
    requestAnimationFrame((next) => {
      if (hasPanel && shell === null) shell = { frames: seen, ms: next - t0 };
      if (hasContent) done({ shell, content: { frames: seen, ms: next - t0 } });
      else if (performance.now() - t0 > 10000) done({ shell, content: null });
    });
    if (!hasContent && performance.now() - t0 <= 10000) frame();
  });
  frame();`;

// Scrolls the open panel's body towards the bottom at 2,000 px/s for at most 15 s (the session's
// script time-out is 30 s); resolves with the frame intervals and how far it came.
const SCROLL = `
  const [id, done] = arguments;
  const p = document.querySelector('[data-panel="' + id + '"]');
  const body = p.querySelector('[data-panel-body]') || p.querySelector('.custom-scrollbar');
  body.scrollTop = 0;
  const deltas = [];
  let last = null;
  const t0 = performance.now();
  const step = (ts) => {
    if (last !== null) { deltas.push(ts - last); body.scrollTop += (ts - last) * 2; }
    last = ts;
    if (body.scrollTop + body.clientHeight >= body.scrollHeight - 1 || performance.now() - t0 > 15000)
      done({ deltas, height: body.scrollHeight, reached: body.scrollTop + body.clientHeight, rows: body.querySelectorAll('[data-order],[data-day]').length });
    else requestAnimationFrame(step);
  };
  requestAnimationFrame((ts) => { last = ts; requestAnimationFrame(step); });`;

// The frame interval of the main view with no panel open, over 3 s: the unit for the figures above.
const IDLE_FRAMES = `
  const done = arguments[0];
  const deltas = [];
  let last = null;
  const step = (ts) => {
    if (last !== null) deltas.push(ts - last);
    last = ts;
    if (deltas.reduce((a, b) => a + b, 0) > 3000) done(deltas); else requestAnimationFrame(step);
  };
  requestAnimationFrame(step);`;

const PANELS = `return [...document.querySelectorAll('[data-panel]')].map((p) => p.dataset.panel)`;
async function closeAll(app) {
  if ((await app.evaluate(PANELS)).length > 0) await click(app, '[data-panel] [data-testid="panel-close"]');
  await waitFor('no panel', async () => (await app.evaluate(PANELS)).length === 0);
  await sleep(150);
}

// Each panel by the road a user takes: the sidebar, the purchase banner, or the settings panel's
// service grid (the settings panel then gives way to the one asked for).
const ROADS = [
  ['settings', [], '[data-action="settings"]'],
  ['invite', [], '[data-action="invite"]'],
  ['shop', [], '[data-testid="purchase-banner"]'],
  ['orders', ['[data-action="settings"]'], '[data-service="orders"]'],
  ['traffic-log', ['[data-action="settings"]'], '[data-service="traffic-log"]'],
  ['notices', ['[data-action="settings"]'], '[data-service="notices"]'],
];

const panel = await startPanel();
const xdg = makeXdg();
const app = await startApp({ xdg, binary: appBin, env: { LANGUAGE: 'en_US', LANG: 'C.UTF-8', CORVESSA_DEV_DIR: makeDevDir(xdg.root) } });
try {
  await panelAdmin(panel, '/admin/rule', { listener: '*', path: '/api/v1/user/order/fetch', status: 200, body: JSON.stringify({ data: scriptedOrders() }) });
  await panelAdmin(panel, '/admin/rule', { listener: '*', path: '/api/v1/user/stat/getTrafficLog', status: 200, body: JSON.stringify({ data: scriptedTraffic() }) });
  await app.waitForPage();
  await signIn(app);
  await waitFor('the important notice', () =>
    app.evaluate(`const b = [...document.querySelectorAll('button')].find((x) => ['Got it', '我知道了'].includes(x.textContent.trim())); if (b) b.click(); return !!b;`), { timeoutMs: 8000 }).catch(() => {});
  await sleep(3000); // the panels' code and the cache warm-up arrive in idle time

  const idle = median(await app.evaluateAsync(IDLE_FRAMES, [], 20000));
  const results = {};
  for (const [id, before, css] of ROADS) {
    const opened = [];
    let first = null;
    for (let run = 0; run <= RUNS; run++) {
      for (const b of before) {
        await click(app, b);
        await waitFor('the panel before', async () => (await app.evaluate(PANELS)).length > 0);
        await sleep(400);
      }
      await waitFor(`${css}`, () => app.evaluate(`return !!document.querySelector(arguments[0])`, [css]));
      const r = await app.evaluateAsync(OPEN, [css, id], 15000);
      if (!r.content) throw new Error(`${id}: no content within 10 s of the click`);
      if (run > 0) opened.push(r);
      else first = r.content;
      await sleep(400);
      await closeAll(app);
    }
    const m = (pick) => median(opened.map(pick));
    results[id] = {
      first,
      shellMs: m((r) => r.shell.ms),
      contentMs: m((r) => r.content.ms),
      contentFrames: m((r) => r.content.frames),
      worstFrames: Math.max(...opened.map((r) => r.content.frames)),
      worstMs: Math.max(...opened.map((r) => r.content.ms)),
    };
  }
  const f = (v) => (typeof v === 'number' ? v.toFixed(1).padStart(6) : '  none');
  console.log(`panels: main view frame interval with no panel open, median: ${idle.toFixed(1)} ms`);
  console.log(`panels: click -> painted panel (frame 1 is the click's own frame; ms to the start of the frame after it)`);
  console.log(`  panel         first opening          then, median of ${RUNS}: panel shown / content shown (frames) / worst`);
  for (const [id, r] of Object.entries(results)) {
    console.log(`  ${id.padEnd(12)}  ${f(r.first.ms)} ms, ${r.first.frames} fr   ${f(r.shellMs)} / ${f(r.contentMs)} ms (${r.contentFrames}) / ${f(r.worstMs)} ms (${r.worstFrames})`);
  }
  printRows(Object.entries(results).map(([id, r]) =>
    appRow(`click -> painted panel, ${id} (code and data cached), median of ${RUNS}`, `${r.contentFrames} frame${r.contentFrames === 1 ? '' : 's'}, ${r.contentMs.toFixed(0)} ms (worst ${r.worstFrames}, ${r.worstMs.toFixed(0)} ms)`)));

  for (const [id, before, css] of [ROADS[3], ROADS[4]]) {
    for (const b of before) await click(app, b);
    await click(app, css);
    await waitFor(`${id} content`, () => app.evaluate(`return !!document.querySelector('[data-panel="${id}"] [data-order],[data-panel="${id}"] [data-day]')`), { timeoutMs: 15000 });
    await sleep(800);
    const r = await app.evaluateAsync(SCROLL, [id], 60000);
    const d = r.deltas;
    const dropped = d.filter((x) => x > 1.5 * median(d)).length;
    console.log(`panels: scroll ${id} (${Math.round(r.reached)} of ${r.height} px in ${(d.reduce((a, b) => a + b, 0) / 1000).toFixed(1)} s, ${r.rows} rows in the page at the end): ${d.length} frames, ` +
      `interval median ${median(d).toFixed(1)} ms, p95 ${pct(d, 0.95).toFixed(1)} ms, max ${Math.max(...d).toFixed(1)} ms, ` +
      `${dropped} frames longer than 1.5x the median`);
    await closeAll(app);
  }
} catch (e) {
  console.log(`panels bench failed: ${e.message}`);
  console.log(app.logMessages().slice(-15).join('\n'));
  process.exitCode = 1;
} finally {
  await app.stop();
  await stopPanel(panel);
  fs.rmSync(xdg.root, { recursive: true, force: true });
}
