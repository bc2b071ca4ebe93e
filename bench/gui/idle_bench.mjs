// Idle cost of the real app as a user leaves it open, beside the bare WebKitGTK page: CPU of
// all its processes (and of the web process alone) on the sign-in view, the main view and
// hidden to the tray, and resident memory on the main view. Run under Xvfb with the stand-in
// service (bench/idle_cpu.sh).
//   node idle_bench.mjs <valdorin> <bare-page> <corvessa-panel> <mihomo> [seconds]
import fs from 'node:fs';
import { makeXdg, startApp, sleep } from '../../tests/gui/harness.mjs';
import { clickButton, makeDevDir, signIn, startBus, startPanel, stopBus, stopPanel, waitQuiet, waitView } from '../../tests/gui/user_road.mjs';
import { cpuFrom, cpuOver, rssMb } from './procstat.mjs';
import { startIpEcho } from './ip_echo.mjs';

const [appBin, bareBin, panelBin, coreBin, secondsArg] = process.argv.slice(2);
process.env.CORVESSA_PANEL = panelBin;
process.env.CORVESSA_CORE = coreBin;
const SECONDS = Number(secondsArg || 30);
const SETTLE_MS = Number(process.env.IDLE_BENCH_SETTLE_MS || 5000);
// Hidden, the app still refreshes the account once a minute: the window spans at least one.
const HIDDEN_SECONDS = Math.max(SECONDS, 90);

const pct = (x) => `${(x * 100).toFixed(1)} %`;
const rows = [];
const row = (figure, app, floor, fmt) =>
  rows.push([figure, fmt(app), floor === null ? '-' : fmt(floor), floor ? `${(app / floor).toFixed(2)}x` : '-']);

async function floorFigures() {
  const app = await startApp({ binary: bareBin });
  try {
    await app.waitForPage();
    await sleep(SETTLE_MS);
    const pid = app.appPid();
    const cpu = await cpuOver(pid, SECONDS);
    return { cpu, rss: rssMb(pid) };
  } finally {
    await app.stop();
  }
}

// A view opens with a few seconds of motion (the sign-in view's flag rain settles in 5 to 10 s):
// its cost is read from the view showing until the page asks for no more frames, and the idle
// figure starts a moment after that.
async function opening(app, pid, what) {
  const reading = cpuFrom(pid);
  await waitQuiet(app, what, { timeoutMs: 70000 });
  const cpu = reading.end();
  await sleep(1000);
  return cpu;
}

async function appFigures() {
  const xdg = makeXdg();
  const bus = await startBus(xdg);
  const echo = await startIpEcho();
  const app = await startApp({
    xdg,
    binary: appBin,
    env: { LANGUAGE: 'en_US', LANG: 'C.UTF-8', XDG_CURRENT_DESKTOP: 'GNOME', DBUS_SESSION_BUS_ADDRESS: bus.address, CORVESSA_DEV_DIR: makeDevDir(xdg.root), CORVESSA_IP_ECHO_URL: echo.url },
  });
  try {
    const pid = app.appPid();
    await waitView(app, 'login');
    const signInOpening = await opening(app, pid, 'the sign-in view');
    const signInCpu = await cpuOver(pid, SECONDS);
    console.log(`sign-in view: ${JSON.stringify(signInCpu)}`);
    await signIn(app);
    await clickButton(app, 'Got it', { timeoutMs: 5000 }).catch(() => {});
    const mainOpening = await opening(app, pid, 'the main view');
    const mainCpu = await cpuOver(pid, SECONDS);
    console.log(`main view: ${JSON.stringify(mainCpu)}`);
    const rss = rssMb(pid);
    // The title bar's close button: the window goes to the tray.
    await app.invoke('plugin:window|close', {});
    await sleep(SETTLE_MS);
    const hiddenCpu = await cpuOver(pid, HIDDEN_SECONDS);
    console.log(`hidden: ${JSON.stringify(hiddenCpu)}`);
    return { signInOpening, signInCpu, mainOpening, mainCpu, hiddenCpu, rss };
  } catch (e) {
    console.log(app.logMessages().slice(-20).join('\n'));
    console.log(app.output().slice(-3000));
    throw e;
  } finally {
    await app.stop();
    await echo.stop();
    stopBus(bus);
    fs.rmSync(xdg.root, { recursive: true, force: true });
  }
}

const panel = await startPanel();
let app;
try {
  app = await appFigures();
} finally {
  await stopPanel(panel);
}
const floor = await floorFigures();
const secs = (cpu) => `${cpu.seconds.toFixed(1)} s`;
row(`CPU, all processes, sign-in view opening, shown -> at rest (${secs(app.signInOpening)})`, app.signInOpening.total, null, pct);
row(`CPU, all processes, sign-in view at rest (${SECONDS} s)`, app.signInCpu.total, floor.cpu.total, pct);
row('CPU, web process, sign-in view at rest', app.signInCpu.web, floor.cpu.web, pct);
row(`CPU, all processes, main view opening, signed in -> at rest (${secs(app.mainOpening)})`, app.mainOpening.total, null, pct);
row(`CPU, all processes, main view at rest (${SECONDS} s)`, app.mainCpu.total, floor.cpu.total, pct);
row('CPU, web process, main view at rest', app.mainCpu.web, floor.cpu.web, pct);
// The bare page cannot hide to a tray; its idle figure is the floor of a page doing nothing.
row(`CPU, all processes, hidden in the tray (${HIDDEN_SECONDS} s; floor: its idle page)`, app.hiddenCpu.total, floor.cpu.total, pct);
row('CPU, web process, hidden in the tray', app.hiddenCpu.web, floor.cpu.web, pct);
row('RSS, all processes, main view', app.rss, floor.rss, (v) => `${v.toFixed(0)} MB`);
console.log('| figure | app | floor | ratio |\n| --- | --- | --- | --- |');
for (const r of rows) console.log(`| ${r.join(' | ')} |`);
if (process.env.IDLE_BENCH_DETAIL) console.log(JSON.stringify({ app, floor }, null, 1));
