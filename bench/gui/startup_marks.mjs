// Moments of a start, shared by the start-up benchmarks: when a process started (ms since the
// epoch) and, in the page, when the sign-in view reached the screen.
import fs from 'node:fs';

const TICKS = 100; // USER_HZ on Linux

/** When process `pid` started, in ms since the epoch (to the kernel's 10 ms tick). */
export function processStartEpochMs(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const startSinceBoot = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]) / TICKS;
  const uptime = Number(fs.readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  return Date.now() - (uptime - startSinceBoot) * 1000;
}

// Async page script: ms since the epoch when the first frame showing the sign-in view's heading
// was painted (the second animation frame after it entered the document), or null after 30 s.
export const SIGN_IN_PAINTED = `
  const done = arguments[0];
  const t0 = performance.now();
  (function poll() {
    if (document.querySelector('[data-view="login"] h1')) {
      requestAnimationFrame(() => requestAnimationFrame(() => done(performance.timeOrigin + performance.now())));
    } else if (performance.now() - t0 > 30000) done(null);
    else setTimeout(poll, 4);
  })();`;
