// Bridge round trip and time to first paint, in the real app and in a bare WebKitGTK page
// whose scheme handler answers at once. Run by bench/bridge_roundtrip.sh under Xvfb.
// The app runs as users see it: with the stand-in service, so its page is the live sign-in view.
//   node bridge_bench.mjs <valdorin> <bare-page> [calls] [paint-runs] [corvessa-panel mihomo]
import fs from 'node:fs';
import { makeXdg, startApp } from '../../tests/gui/harness.mjs';
import { makeDevDir, startPanel, stopPanel, waitView } from '../../tests/gui/user_road.mjs';

const [appBin, bareBin, callsArg, runsArg, panelBin, coreBin] = process.argv.slice(2);
if (panelBin) process.env.CORVESSA_PANEL = panelBin;
if (coreBin) process.env.CORVESSA_CORE = coreBin;
const CALLS = Number(callsArg || 2000);
const RUNS = Number(runsArg || 5);

const ROUND_TRIPS = `
  const [n, done] = arguments;
  const url = 'app://localhost/ipc/get_version';
  const once = () => fetch(url, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' })
    .then((r) => r.json());
  (async () => {
    for (let i = 0; i < 100; i++) await once();   // warm-up
    const t = performance.now();
    for (let i = 0; i < n; i++) await once();
    done((performance.now() - t) / n);
  })().catch((e) => done('error: ' + e));`;

// The page's first paint: [ms since the epoch, ms after its navigation started].
const FIRST_PAINT = `
  const done = arguments[0];
  const pick = () => {
    const p = performance.getEntriesByType('paint');
    const e = p.find((x) => x.name === 'first-paint') || p.find((x) => x.name === 'first-contentful-paint');
    return e ? [performance.timeOrigin + e.startTime, e.startTime] : null;
  };
  const t0 = Date.now();
  (function poll() {
    const v = pick();
    if (v !== null || Date.now() - t0 > 5000) done(v); else setTimeout(poll, 20);
  })();`;

// 100 calls at once, repeated: the 99th percentile of their latencies.
const IN_FLIGHT = `
  const done = arguments[0];
  const url = 'app://localhost/ipc/get_version';
  const once = async () => {
    const t = performance.now();
    await fetch(url, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' }).then((r) => r.json());
    return performance.now() - t;
  };
  (async () => {
    const all = [];
    for (let round = 0; round < 20; round++) all.push(...(await Promise.all(Array.from({ length: 100 }, once))));
    all.sort((a, b) => a - b);
    done(all[Math.floor(all.length * 0.99)]);
  })().catch((e) => done('error: ' + e));`;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
};

async function measure(label, binary, live) {
  const paints = [];
  const inPage = [];
  let perCall = null;
  let p99 = null;
  for (let run = 0; run < RUNS; run++) {
    const xdg = makeXdg();
    const app = await startApp({ xdg, binary, env: live ? { CORVESSA_DEV_DIR: makeDevDir(xdg.root) } : {} });
    try {
      await app.waitForPage();
      if (live) await waitView(app, 'login');
      const fp = await app.evaluateAsync(FIRST_PAINT);
      if (Array.isArray(fp)) {
        paints.push((fp[0] - app.sessionStartedAt) / 1000);
        inPage.push(fp[1] / 1000);
      }
      if (run === 0) {
        perCall = await app.evaluateAsync(ROUND_TRIPS, [CALLS], 120000);
        p99 = await app.evaluateAsync(IN_FLIGHT, [], 120000);
      }
    } finally {
      await app.stop();
      fs.rmSync(xdg.root, { recursive: true, force: true });
    }
  }
  return { label, perCall, p99, firstPaint: paints.length ? median(paints) : null, pagePaint: inPage.length ? median(inPage) : null };
}

const fmt = (v, d) => (typeof v === 'number' ? v.toFixed(d) : String(v));
const panel = panelBin ? await startPanel() : null;
let real;
try {
  real = await measure('valdorin', appBin, !!panel);
} finally {
  if (panel) await stopPanel(panel);
}
const bare = await measure('bare page', bareBin, false);
console.log(`bridge round trip (get_version, mean of ${CALLS} sequential calls) and first paint (median of ${RUNS} starts)`);
for (const r of [real, bare]) {
  console.log(`  ${r.label.padEnd(10)} round trip ${fmt(r.perCall, 3)} ms/call   first paint ${fmt(r.firstPaint, 3)} s` +
    ` (of which after navigation start ${fmt(r.pagePaint, 3)} s)   100 in flight p99 ${fmt(r.p99, 1)} ms`);
}
if (typeof real.perCall === 'number' && typeof bare.perCall === 'number') {
  console.log(`  ratio      round trip ${(real.perCall / bare.perCall).toFixed(2)}x   first paint ${
    real.firstPaint && bare.firstPaint ? (real.firstPaint / bare.firstPaint).toFixed(2) + 'x' : 'n/a'}   p99 ${
    typeof real.p99 === 'number' && typeof bare.p99 === 'number' ? (real.p99 / bare.p99).toFixed(2) + 'x' : 'n/a'}`);
}
