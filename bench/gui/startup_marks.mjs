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
// was painted, or null after 30 s. The heading is seen as it enters the document; the frame that
// shows it runs its animation-frame callbacks, then lays out and paints, so a message posted from
// that callback is handled once the frame is painted (one frame earlier than waiting for the next
// animation frame, which overstated the time by a frame).
export const SIGN_IN_PAINTED = `
  const done = arguments[0];
  const HEADING = '[data-view="login"] h1';
  const painted = () => requestAnimationFrame(() => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => done(performance.timeOrigin + performance.now());
    channel.port2.postMessage(0);
  });
  if (document.querySelector(HEADING)) painted();
  else {
    const watch = new MutationObserver(() => {
      if (!document.querySelector(HEADING)) return;
      watch.disconnect();
      clearTimeout(timer);
      painted();
    });
    const timer = setTimeout(() => {
      watch.disconnect();
      done(null);
    }, 30000);
    watch.observe(document, { childList: true, subtree: true });
  }`;
