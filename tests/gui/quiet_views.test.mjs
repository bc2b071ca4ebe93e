// The sign-in view and the main view open with a few seconds of motion and then hold still, in
// the real app against the stand-in service: every animation they start is declared to end
// within seconds (none repeats forever), and a while later the page asks for no frame at all —
// no running animation and no animation-frame callback. A window left open for hours is painted
// in software, where every frame costs.
import fs from 'node:fs';
import { assertEqual, makeXdg, runChecks, startApp, waitFor } from './harness.mjs';
import { artifactDir, clickButton, makeDevDir, screenshot, signIn, startBus, startPanel, stopBus, stopPanel, waitQuiet, waitView } from './user_road.mjs';

const shots = artifactDir('quiet_views');

// The longest an opening animation may be declared to last, delay included.
const OPENING_MS = 4500;

// Every animation on the page with its element and declared end.
const ANIMATIONS = `
  const name = (el) => !el ? '?' : el.tagName.toLowerCase() +
    (typeof el.className === 'string' && el.className.trim() ? '.' + el.className.trim().split(/\\s+/).slice(0, 3).join('.') : '');
  return document.getAnimations().map((a) => {
    const t = a.effect.getComputedTiming();
    return { name: a.animationName ?? 'script', target: name(a.effect.target), state: a.playState,
             end: Number.isFinite(t.endTime) ? Math.round(t.endTime) : 'never' };
  });`;

async function opensBriefly(app, view) {
  const all = await app.evaluate(ANIMATIONS);
  const long = all.filter((a) => a.end === 'never' || a.end > OPENING_MS);
  assertEqual(long, [], `${view}: animations declared to run past ${OPENING_MS} ms:`);
}

const xdg = makeXdg();
let panel;
let bus;
try {
  panel = await startPanel();
  bus = await startBus(xdg);
} catch (e) {
  console.log(`FAIL stand-in service: ${e.message}`);
  console.log('quiet views: FAILED');
  process.exit(1);
}

try {
  await runChecks(
    'quiet views',
    [
      [
        'the sign-in view opens with animations that end within seconds',
        async (app) => {
          // Wide enough for the animated background pane beside the form.
          await app.invoke('plugin:window|set_size', { width: 1200, height: 800 });
          await waitView(app, 'login');
          await waitFor('the background pane on screen', () =>
            app.evaluate(`return (document.querySelector('[data-testid="auth-background"]')?.clientWidth ?? 0) > 500`),
          );
          await opensBriefly(app, 'sign-in view');
        },
      ],
      [
        'then the sign-in view asks for no frames',
        async (app) => {
          await waitQuiet(app, 'the sign-in view');
          await screenshot(app, shots, 'sign-in-at-rest');
        },
      ],
      [
        'the main view opens with animations that end within seconds',
        async (app) => {
          await signIn(app);
          await clickButton(app, 'Got it', { timeoutMs: 5000 }).catch(() => {});
          await opensBriefly(app, 'main view');
        },
      ],
      [
        'then the main view asks for no frames',
        async (app) => {
          await waitQuiet(app, 'the main view');
          await screenshot(app, shots, 'main-view-at-rest');
        },
      ],
    ],
    {
      start: () =>
        startApp({
          xdg,
          env: { LANGUAGE: 'en_US', LANG: 'C.UTF-8', XDG_CURRENT_DESKTOP: 'GNOME', DBUS_SESSION_BUS_ADDRESS: bus.address, CORVESSA_DEV_DIR: makeDevDir(xdg.root) },
        }),
      deadlineMs: 180000,
    },
  );
} finally {
  stopBus(bus);
  await stopPanel(panel);
  fs.rmSync(xdg.root, { recursive: true, force: true });
}
