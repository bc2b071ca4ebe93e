import fs from 'node:fs';
import { makeXdg, startApp, sleep } from '../../tests/gui/harness.mjs';
import { clickButton, makeDevDir, signIn, startBus, startPanel, stopBus, stopPanel, waitView } from '../../tests/gui/user_road.mjs';
import { tree } from './procstat.mjs';
import { startIpEcho } from './ip_echo.mjs';
const [appBin, panelBin, coreBin, secondsArg] = process.argv.slice(2);
process.env.CORVESSA_PANEL = panelBin; process.env.CORVESSA_CORE = coreBin;
const SECONDS = Number(secondsArg || 60);
function threads(root) {
  const out = new Map();
  for (const p of tree(root)) {
    let tasks = [];
    try { tasks = fs.readdirSync(`/proc/${p.pid}/task`); } catch { continue; }
    for (const t of tasks) {
      try {
        const s = fs.readFileSync(`/proc/${p.pid}/task/${t}/stat`, 'utf8');
        const comm = s.slice(s.indexOf('(') + 1, s.lastIndexOf(')'));
        const f = s.slice(s.lastIndexOf(')') + 2).split(' ');
        const sw = fs.readFileSync(`/proc/${p.pid}/task/${t}/status`, 'utf8').match(/voluntary_ctxt_switches:\s+(\d+)/);
        out.set(`${p.comm}/${p.pid}/${comm}/${t}`, { cpu: (Number(f[11]) + Number(f[12])), sw: Number(sw?.[1] ?? 0) });
      } catch {}
    }
  }
  return out;
}
const panel = await startPanel();
const xdg = makeXdg(); const bus = await startBus(xdg); const echo = await startIpEcho();
const app = await startApp({ xdg, binary: appBin, env: { LANGUAGE: 'en_US', LANG: 'C.UTF-8', XDG_CURRENT_DESKTOP: 'GNOME', DBUS_SESSION_BUS_ADDRESS: bus.address, CORVESSA_DEV_DIR: makeDevDir(xdg.root), CORVESSA_IP_ECHO_URL: echo.url } });
try {
  const pid = app.appPid();
  await waitView(app, 'login');
  await signIn(app);
  await clickButton(app, 'Got it', { timeoutMs: 5000 }).catch(() => {});
  await sleep(5000);
  await app.invoke('plugin:window|close', {});
  await sleep(Number(process.env.SETTLE || 5000));
  const web = [...tree(pid)].find((p) => p.comm.startsWith('WebKitWebProces'));
  const { spawn } = await import('node:child_process');
  const perf = spawn('perf', ['record', '-g', '-F', '999', '-p', String(web.pid), '-o', '/tmp/diag/web.perf', '--', 'sleep', String(SECONDS)], { stdio: 'inherit' });
  const a = threads(pid);
  await sleep(SECONDS * 1000);
  const b = threads(pid);
  const rows = [];
  for (const [k, v] of b) { const o = a.get(k) ?? { cpu: 0, sw: 0 }; if (v.cpu - o.cpu > 0 || v.sw - o.sw > 0) rows.push([k, v.cpu - o.cpu, v.sw - o.sw]); }
  rows.sort((x, y) => y[1] - x[1] || y[2] - x[2]);
  for (const r of rows) console.log(`${r[0].padEnd(60)} ticks ${String(r[1]).padStart(4)}  wakeups ${r[2]}`);
  console.log('total ticks', rows.reduce((s, r) => s + r[1], 0), 'over', SECONDS, 's');
} finally { await app.stop(); stopBus(bus); echo.stop?.(); await stopPanel(panel); }
