// The real app as a user starts it: time from the process start to the sign-in view (fresh
// directories, discovery against the stand-in service), and from the connect click to
// "connected" with the stand-in core. Run by bench/startup_connect.sh under Xvfb.
//   node startup_connect_bench.mjs <valdorin> <corvessa-panel> <mihomo> [runs]
import fs from 'node:fs';
import { makeXdg, startApp, waitFor } from '../../tests/gui/harness.mjs';
import { appRow, printRows } from './table.mjs';
import { click, clickButton, makeDevDir, signIn, startBus, startPanel, stopBus, stopPanel, waitView } from '../../tests/gui/user_road.mjs';

const [appBin, panelBin, coreBin, runsArg] = process.argv.slice(2);
process.env.CORVESSA_PANEL = panelBin;
process.env.CORVESSA_CORE = coreBin;
const RUNS = Number(runsArg || 5);

const TICKS = 100; // USER_HZ on Linux
// Seconds since boot now, and when a process started.
const uptime = () => Number(fs.readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
const startedAt = (pid) => {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]) / TICKS;
};
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const connection = (app) => app.evaluate(`return document.querySelector('[data-testid="main-view"]')?.dataset.connection`);

const panel = await startPanel();
const startup = [];
const connect = [];
try {
  for (let i = 0; i < RUNS; i++) {
    const xdg = makeXdg();
    const bus = await startBus(xdg);
    const app = await startApp({
      xdg,
      binary: appBin,
      env: { LANGUAGE: 'en_US', LANG: 'C.UTF-8', XDG_CURRENT_DESKTOP: 'GNOME', DBUS_SESSION_BUS_ADDRESS: bus.address, CORVESSA_DEV_DIR: makeDevDir(xdg.root) },
    });
    try {
      const pid = app.appPid();
      const t0 = startedAt(pid);
      await waitFor('the sign-in view', async () => (await app.evaluate('return !!document.querySelector(\'[data-view="login"] h1\')')) || null, {
        timeoutMs: 30000,
        intervalMs: 10,
      });
      startup.push((uptime() - t0) * 1000);

      await signIn(app);
      await waitView(app, 'main');
      await clickButton(app, 'Got it', { timeoutMs: 5000 }).catch(() => {});
      const t1 = performance.now();
      await click(app, '[data-testid="connect-button"]');
      await waitFor('connected', async () => (await connection(app)) === 'connected', { timeoutMs: 60000, intervalMs: 10 });
      connect.push(performance.now() - t1);
      // Leave the system proxy as it was before the next run.
      await click(app, '[data-testid="disconnect-button"]');
      await waitFor('disconnected', async () => (await connection(app)) === 'disconnected', { timeoutMs: 10000 });
    } catch (e) {
      console.log(`run ${i + 1} failed: ${e.message}`);
      console.log(app.logMessages().slice(-15).join('\n'));
      console.log(app.output().slice(-2000));
      throw e;
    } finally {
      await app.stop();
      stopBus(bus);
      fs.rmSync(xdg.root, { recursive: true, force: true });
    }
    console.log(`run ${i + 1}: start -> sign-in view ${startup[i].toFixed(0)} ms, connect click -> connected ${connect[i].toFixed(0)} ms`);
  }
} finally {
  await stopPanel(panel);
}
console.log(`startup_connect: process start -> sign-in view, median of ${RUNS}: ${median(startup).toFixed(0)} ms`);
console.log(`startup_connect: connect click -> "connected" (stand-in core), median of ${RUNS}: ${median(connect).toFixed(0)} ms`);
printRows([appRow(`connect click -> connected, stand-in core (median of ${RUNS})`, `${(median(connect) / 1000).toFixed(2)} s`)]);
