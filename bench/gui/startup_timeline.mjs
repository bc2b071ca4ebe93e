// Where the start-up time goes: for a few starts of the real app with the stand-in service, the
// moments from the process start to the sign-in view on screen (native log lines, navigation,
// first contentful paint, sign-in view painted),
// as medians in ms after the process start; with TIMELINE_LOG=1 also every log line of the last
// start. A diagnostic, run by hand under Xvfb:
//   CORVESSA_LOGCAT=build/corvessa_logcat xvfb-run -a dbus-run-session -- \
//     node bench/gui/startup_timeline.mjs build/valdorin build/testbed/panel/corvessa-panel build/testbed/core/mihomo [runs]
import fs from 'node:fs';
import { makeXdg, startApp } from '../../tests/gui/harness.mjs';
import { makeDevDir, startPanel, stopPanel } from '../../tests/gui/user_road.mjs';
import { processStartEpochMs, SIGN_IN_PAINTED } from './startup_marks.mjs';

const [appBin, panelBin, coreBin, runsArg] = process.argv.slice(2);
process.env.CORVESSA_PANEL = panelBin;
process.env.CORVESSA_CORE = coreBin;
const RUNS = Number(runsArg || 5);

const PAGE_TIMES = `
  const fcp = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');
  return { origin: performance.timeOrigin, fcp: fcp ? fcp.startTime : null };`;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const marks = new Map();
const add = (name, ms) => {
  if (!marks.has(name)) marks.set(name, []);
  marks.get(name).push(ms);
};

const panel = await startPanel();
try {
  for (let i = 0; i < RUNS; i++) {
    const xdg = makeXdg();
    const app = await startApp({ xdg, binary: appBin, env: { CORVESSA_DEV_DIR: makeDevDir(xdg.root) } });
    try {
      const t0 = processStartEpochMs(app.appPid());
      add('webdriver session asked', app.sessionStartedAt - t0);
      const painted = await app.evaluateAsync(SIGN_IN_PAINTED, [], 30000);
      const page = await app.evaluate(PAGE_TIMES);
      add('navigation start', page.origin - t0);
      if (page.fcp !== null) add('first contentful paint', page.origin + page.fcp - t0);
      add('sign-in view painted', painted - t0);
      for (const l of app.logLines()) {
        const m = l.fields?.message ?? '';
        const ts = Date.parse(l.timestamp ?? '');
        if (!Number.isFinite(ts)) continue;
        if (/starting\.\.\.$|^Main window shown$|^Initializing OSS|^OSS initialized/.test(m)) add(`log: ${m.slice(0, 40)}`, ts - t0);
        if (process.env.TIMELINE_LOG && i === RUNS - 1) console.log(`${(ts - t0).toFixed(0).padStart(6)} ${m.slice(0, 120)}`);
      }
    } finally {
      await app.stop();
      fs.rmSync(xdg.root, { recursive: true, force: true });
    }
  }
} finally {
  await stopPanel(panel);
}
const rows = [...marks.entries()].map(([name, xs]) => [name, median(xs), xs.length]).sort((a, b) => a[1] - b[1]);
console.log(`start-up timeline, ms after the process start (median of ${RUNS})`);
for (const [name, ms, n] of rows) console.log(`  ${ms.toFixed(0).padStart(6)}  ${name}${n < RUNS ? ` (${n} runs)` : ''}`);
