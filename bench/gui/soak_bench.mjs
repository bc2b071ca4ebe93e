// Soak: the real app started again and again as a user does (stand-in service, sign-in, main
// view), counting the web process crashes that the app had to recover from by reloading.
// Run under Xvfb by bench/soak.sh.
//   node soak_bench.mjs <valdorin> <corvessa-panel> <mihomo> [starts]
import fs from 'node:fs';
import { makeXdg, sleep, startApp } from '../../tests/gui/harness.mjs';
import { appRow, printRows } from './table.mjs';
import { clickButton, makeDevDir, signIn, startBus, startPanel, stopBus, stopPanel } from '../../tests/gui/user_road.mjs';

const [appBin, panelBin, coreBin, startsArg] = process.argv.slice(2);
process.env.CORVESSA_PANEL = panelBin;
process.env.CORVESSA_CORE = coreBin;
const STARTS = Number(startsArg || 30);
const CRASH = 'Web process of the main view ended';

const panel = await startPanel();
let crashes = 0;
let failedStarts = 0;
try {
  for (let i = 0; i < STARTS; i++) {
    const xdg = makeXdg();
    const bus = await startBus(xdg);
    let app;
    try {
      app = await startApp({
        xdg,
        binary: appBin,
        env: { LANGUAGE: 'en_US', LANG: 'C.UTF-8', XDG_CURRENT_DESKTOP: 'GNOME', DBUS_SESSION_BUS_ADDRESS: bus.address, CORVESSA_DEV_DIR: makeDevDir(xdg.root) },
      });
      await signIn(app);
      await clickButton(app, 'Got it', { timeoutMs: 3000 }).catch(() => {});
      await sleep(3000);
    } catch (e) {
      // A crash ends the WebDriver session; the log still tells what happened.
      failedStarts++;
      console.log(`start ${i + 1}: ${e.message.split('\n')[0]}`);
    } finally {
      const seen = app ? app.logMessages().filter((m) => m.startsWith(CRASH)).length : 0;
      crashes += seen;
      if (app) await app.stop();
      stopBus(bus);
      fs.rmSync(xdg.root, { recursive: true, force: true });
    }
  }
} finally {
  await stopPanel(panel);
}
console.log(`soak: ${STARTS} starts to the main view, ${crashes} web process crashes, ${failedStarts} starts that did not reach it`);
printRows([appRow(`web process crashes over ${STARTS} starts to the main view`, `${crashes} (${failedStarts} starts failed)`)]);
