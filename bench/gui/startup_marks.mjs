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

// Async page script: ms since the epoch when the first frame that shows the sign-in view's heading
// was painted, or null after 30 s. The heading is seen as it enters the document; the view fades
// in, so the frame that counts is the first whose animation-frame callback finds the heading and
// every box around it with an opacity above 0. That frame lays out and paints right after its
// callbacks, so a message posted from the callback is handled once it is painted.
export const SIGN_IN_PAINTED = `
  const done = arguments[0];
  const HEADING = '[data-view="login"] h1';
  const shown = (el) => {
    for (let e = el; e; e = e.parentElement) if (Number(getComputedStyle(e).opacity) === 0) return false;
    return true;
  };
  const nextFrame = () => requestAnimationFrame(() => {
    const heading = document.querySelector(HEADING);
    if (!heading || !shown(heading)) return nextFrame();
    const channel = new MessageChannel();
    channel.port1.onmessage = () => done(performance.timeOrigin + performance.now());
    channel.port2.postMessage(0);
  });
  if (document.querySelector(HEADING)) nextFrame();
  else {
    const watch = new MutationObserver(() => {
      if (!document.querySelector(HEADING)) return;
      watch.disconnect();
      clearTimeout(timer);
      nextFrame();
    });
    const timer = setTimeout(() => {
      watch.disconnect();
      done(null);
    }, 30000);
    watch.observe(document, { childList: true, subtree: true });
  }`;
