// What still moves on the sign-in view and the main view a few seconds after each shows: the
// running CSS and Web animations with their element and end time, and the frames the page asks
// for. A diagnostic, run by hand under Xvfb like startup_timeline.mjs:
//   xvfb-run -a dbus-run-session -- node bench/gui/anim_probe.mjs build/valdorin \
//     build/testbed/panel/corvessa-panel build/testbed/core/mihomo [seconds-after-view]
import fs from 'node:fs';
import { makeXdg, startApp, sleep } from '../../tests/gui/harness.mjs';
import { clickButton, makeDevDir, signIn, startBus, startPanel, stopBus, stopPanel, waitView } from '../../tests/gui/user_road.mjs';

const [appBin, panelBin, coreBin, afterArg] = process.argv.slice(2);
process.env.CORVESSA_PANEL = panelBin;
process.env.CORVESSA_CORE = coreBin;
const AFTER_MS = Number(afterArg || 5) * 1000;

const RUNNING = `
  const name = (el) => el ? el.tagName.toLowerCase() + (el.className && typeof el.className === 'string' ? '.' + el.className.trim().split(/\\s+/).slice(0, 4).join('.') : '') : '?';
  return document.getAnimations().filter((a) => a.playState === 'running').map((a) => {
    const t = a.effect?.getComputedTiming?.() ?? {};
    return { name: a.animationName ?? a.constructor.name, target: name(a.effect?.target), endsInMs: Math.round((t.endTime ?? 0) - (a.currentTime ?? 0)) };
  });`;
// Frames requested by script over one second.
const FRAMES = `
  const done = arguments[arguments.length - 1];
  let n = 0;
  const orig = window.requestAnimationFrame;
  window.requestAnimationFrame = (cb) => { n++; return orig.call(window, cb); };
  setTimeout(() => { window.requestAnimationFrame = orig; done(n); }, 1000);`;

async function probe(app, label) {
  await sleep(AFTER_MS);
  console.log(`${label}, ${AFTER_MS / 1000} s after it shows:`);
  console.log('  running animations:', JSON.stringify(await app.evaluate(RUNNING), null, 1));
  console.log('  script frames in 1 s:', await app.evaluateAsync(FRAMES, [], 5000));
}

const panel = await startPanel();
const xdg = makeXdg();
const bus = await startBus(xdg);
const app = await startApp({
  xdg,
  binary: appBin,
  env: { LANGUAGE: 'en_US', LANG: 'C.UTF-8', XDG_CURRENT_DESKTOP: 'GNOME', DBUS_SESSION_BUS_ADDRESS: bus.address, CORVESSA_DEV_DIR: makeDevDir(xdg.root) },
});
try {
  await waitView(app, 'login');
  await probe(app, 'sign-in view');
  await signIn(app);
  await clickButton(app, 'Got it', { timeoutMs: 5000 }).catch(() => {});
  await probe(app, 'main view');
} finally {
  await app.stop();
  stopBus(bus);
  await stopPanel(panel);
  fs.rmSync(xdg.root, { recursive: true, force: true });
}
