// Start-up paint and bridge round trips of the real app beside a bare WebKitGTK page whose scheme
// handler answers at once, in alternating rounds; each figure is the median of the per-round
// ratios. Run by bench/bridge_roundtrip.sh under Xvfb.
// The app runs as users see it: with the stand-in service, so its page is the live sign-in view.
//   node bridge_bench.mjs <valdorin> <bare-page> <corvessa-panel> <mihomo> [calls] [rounds]
import fs from 'node:fs';
import { makeXdg, startApp } from '../../tests/gui/harness.mjs';
import { makeDevDir, startPanel, stopPanel, waitView } from '../../tests/gui/user_road.mjs';
import { processStartEpochMs, SIGN_IN_PAINTED } from './startup_marks.mjs';
import { printRows, ratioRow } from './table.mjs';

const [appBin, bareBin, panelBin, coreBin, callsArg, roundsArg] = process.argv.slice(2);
process.env.CORVESSA_PANEL = panelBin;
process.env.CORVESSA_CORE = coreBin;
const CALLS = Number(callsArg || 2000);
const ROUNDS = Number(roundsArg || 5);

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

// The bare page's first contentful paint, in ms since the epoch.
const FIRST_PAINT = `
  const done = arguments[0];
  const t0 = Date.now();
  (function poll() {
    const e = performance.getEntriesByType('paint').find((x) => x.name === 'first-contentful-paint');
    if (e) done(performance.timeOrigin + e.startTime);
    else if (Date.now() - t0 > 10000) done(null);
    else setTimeout(poll, 20);
  })();`;

// 100 calls at once, 20 times: the 99th percentile of their latencies. The page's clock counts
// whole milliseconds and one hiccup of the machine moves a p99 of 2,000 calls by several, so
// the figure is the middle of three such measurements.
const IN_FLIGHT = `
  const done = arguments[0];
  const url = 'app://localhost/ipc/get_version';
  const once = async () => {
    const t = performance.now();
    await fetch(url, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' }).then((r) => r.json());
    return performance.now() - t;
  };
  const p99 = async () => {
    const all = [];
    for (let round = 0; round < 20; round++) all.push(...(await Promise.all(Array.from({ length: 100 }, once))));
    all.sort((a, b) => a - b);
    return all[Math.floor(all.length * 0.99)];
  };
  (async () => {
    const three = [await p99(), await p99(), await p99()].sort((a, b) => a - b);
    done(three[1]);
  })().catch((e) => done('error: ' + e));`;

// Resolves once the view's opening motion has ended: no animation runs and the page asked for
// no animation frame (the flag rain's canvas) during a whole second.
const AT_REST = `
  const done = arguments[0];
  const t0 = Date.now();
  const original = window.requestAnimationFrame;
  let frames = 0;
  window.requestAnimationFrame = (cb) => { frames++; return original.call(window, cb); };
  const poll = () => {
    const quiet = frames === 0 && document.getAnimations().length === 0;
    frames = 0;
    if (quiet || Date.now() - t0 > 60000) {
      window.requestAnimationFrame = original;
      if (quiet) setTimeout(() => done(Date.now() - t0), 2000);
      else done(null);
    } else setTimeout(poll, 1000);
  };
  setTimeout(poll, 1000);`;

const number = (v, what) => {
  if (typeof v !== 'number' || !Number.isFinite(v)) throw new Error(`${what}: ${JSON.stringify(v)}`);
  return v;
};

// One start: ms from the process start to the view on screen, then the two bridge figures.
async function measure(binary, live) {
  const xdg = makeXdg();
  const app = await startApp({ xdg, binary, env: live ? { CORVESSA_DEV_DIR: makeDevDir(xdg.root) } : {} });
  try {
    const t0 = processStartEpochMs(app.appPid());
    let painted;
    if (live) {
      painted = await app.evaluateAsync(SIGN_IN_PAINTED, [], 40000);
      await waitView(app, 'login');
    } else {
      await app.waitForPage();
      painted = await app.evaluateAsync(FIRST_PAINT);
    }
    const paint = number(painted, 'painted') - t0;
    const perCall = number(await app.evaluateAsync(ROUND_TRIPS, [CALLS], 120000), 'round trip');
    const p99 = number(await app.evaluateAsync(IN_FLIGHT, [], 120000), 'p99');
    if (!live) return { paint, perCall, p99, perCallAtRest: perCall, p99AtRest: p99 };
    // The same once the view's opening animations have ended.
    number(await app.evaluateAsync(AT_REST, [], 70000), 'animations ending');
    const perCallAtRest = number(await app.evaluateAsync(ROUND_TRIPS, [CALLS], 120000), 'round trip at rest');
    const p99AtRest = number(await app.evaluateAsync(IN_FLIGHT, [], 120000), 'p99 at rest');
    return { paint, perCall, p99, perCallAtRest, p99AtRest };
  } catch (e) {
    if (live) console.log(app.logMessages().slice(-15).join('\n'));
    throw e;
  } finally {
    await app.stop();
    fs.rmSync(xdg.root, { recursive: true, force: true });
  }
}

const panel = await startPanel();
const rounds = [];
try {
  for (let i = 0; i < ROUNDS; i++) {
    // Alternating which goes first keeps a warming disk cache or a busy moment from favouring one side.
    const first = i % 2 === 0;
    const a = first ? await measure(appBin, true) : null;
    const floor = await measure(bareBin, false);
    const app = a ?? (await measure(appBin, true));
    rounds.push({ app, floor });
    console.log(`round ${i + 1}: paint ${app.paint.toFixed(0)} / ${floor.paint.toFixed(0)} ms, ` +
      `round trip ${app.perCall.toFixed(3)} (at rest ${app.perCallAtRest.toFixed(3)}) / ${floor.perCall.toFixed(3)} ms, ` +
      `p99 ${app.p99.toFixed(1)} (at rest ${app.p99AtRest.toFixed(1)}) / ${floor.p99.toFixed(1)} ms`);
  }
} finally {
  await stopPanel(panel);
}
const ms = (d) => (v) => `${v.toFixed(d)} ms`;
printRows([
  ratioRow('start -> sign-in view painted (floor: first paint)', rounds, (r) => r.paint, (v) => `${(v / 1000).toFixed(2)} s`),
  ratioRow(`bridge round trip, ${CALLS} sequential calls, live sign-in view (opening animations running)`, rounds, (r) => r.perCall, ms(3)),
  ratioRow(`bridge round trip, ${CALLS} sequential calls, live sign-in view at rest`, rounds, (r) => r.perCallAtRest, ms(3)),
  ratioRow('100 calls in flight, p99 latency (opening animations running)', rounds, (r) => r.p99, ms(1)),
  ratioRow('100 calls in flight, p99 latency, at rest', rounds, (r) => r.p99AtRest, ms(1)),
]);
console.log(`(medians of ${ROUNDS} alternating rounds; the ratio is the median of the per-round ratios)`);
