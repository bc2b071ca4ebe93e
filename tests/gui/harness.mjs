// The GUI test harness: starts the real app under WebKit's WebDriver with temporary XDG
// directories, evaluates script in its page, reads its log back and cleans everything up.
// Runs inside `xvfb-run -a dbus-run-session` (see tests/Tests.cmake). Node 20, no packages.
//
//   const app = await startApp();                 // driver + app + WebDriver session
//   const v = await app.evaluate('return 1 + 1'); // synchronous script
//   const r = await app.invoke('get_version');    // a bridge call by plain fetch from the page
//   const lines = app.logLines();                 // decoded JSON log lines of this run
//   await app.stop();

import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

export const APP = process.env.CORVESSA_APP;
export const LOGCAT = process.env.CORVESSA_LOGCAT;
const DRIVER = process.env.CORVESSA_WEBDRIVER || 'WebKitWebDriver';

export function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

export async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on('error', reject);
  });
}

// Fresh XDG directories (and HOME) below one temporary root.
export function makeXdg(root = fs.mkdtempSync(path.join(os.tmpdir(), 'corvessa-gui-'))) {
  const dirs = {
    root,
    HOME: path.join(root, 'home'),
    XDG_DATA_HOME: path.join(root, 'data'),
    XDG_CONFIG_HOME: path.join(root, 'config'),
    XDG_CACHE_HOME: path.join(root, 'cache'),
    XDG_RUNTIME_DIR: path.join(root, 'runtime'),
  };
  for (const [k, v] of Object.entries(dirs)) if (k !== 'root') fs.mkdirSync(v, { recursive: true, mode: 0o700 });
  return dirs;
}

export function xdgEnv(xdg) {
  const { root, ...vars } = xdg;
  return { ...process.env, ...vars };
}

export async function waitFor(what, fn, { timeoutMs = 15000, intervalMs = 100 } = {}) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(intervalMs);
  }
  throw new Error(`timed out waiting for ${what} (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`);
}

async function http(method, url, body, timeoutMs = 15000) {
  const res = await fetch(url, {
    method,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(timeoutMs),
  });
  const text = await res.text();
  const json = text ? JSON.parse(text) : {};
  if (!res.ok) throw new Error(`${method} ${url}: ${res.status} ${text.slice(0, 500)}`);
  return json;
}

// Starts WebKitWebDriver (own process group) and, through a new session, the app.
export async function startApp({ xdg = makeXdg(), binary = APP, args = ['--automation'], env = {} } = {}) {
  if (!binary) throw new Error('CORVESSA_APP is not set');
  const port = await freePort();
  const driver = spawn(DRIVER, [`--port=${port}`, '--host=127.0.0.1'], {
    env: { ...xdgEnv(xdg), ...env },
    detached: true,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  driver.stdout.on('data', (d) => (output += d));
  driver.stderr.on('data', (d) => (output += d));
  const base = `http://127.0.0.1:${port}`;
  const app = {
    xdg,
    driver,
    base,
    sessionId: null,
    output: () => output,
    logDir: path.join(xdg.XDG_DATA_HOME, 'com.core.valdorin', 'logs'),
  };
  try {
    await waitFor('the driver', async () => (await http('GET', `${base}/status`, undefined, 2000)).value?.ready, {
      timeoutMs: 10000,
    });
    const t0 = Date.now();
    const session = await http(
      'POST',
      `${base}/session`,
      { capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } } },
      30000,
    );
    app.sessionStartedAt = t0;
    app.sessionId = session.value.sessionId;
  } catch (e) {
    await stopDriver(app);
    throw new Error(`${e.message}\n--- driver output ---\n${output}`);
  }
  const s = `${base}/session/${app.sessionId}`;
  app.evaluate = async (script, scriptArgs = [], timeoutMs = 15000) =>
    (await http('POST', `${s}/execute/sync`, { script, args: scriptArgs }, timeoutMs)).value;
  // `script` ends by calling the last argument (done) with its result.
  app.evaluateAsync = async (script, scriptArgs = [], timeoutMs = 30000) =>
    (await http('POST', `${s}/execute/async`, { script, args: scriptArgs }, timeoutMs)).value;
  app.url = async () => (await http('GET', `${s}/url`)).value;
  app.invoke = (command, commandArgs = {}, init = {}) => invoke(app, command, commandArgs, init);
  app.waitForPage = () =>
    waitFor('the app page', async () => {
      const st = await app.evaluate('return [document.readyState, location.href]');
      return st[0] === 'complete' && st[1].startsWith('app://localhost/');
    });
  // Runs `script` (a stored setting, say) and reloads the page; resolves once the new document
  // has loaded. The old document is marked first: right after the reload is asked for, the old
  // page can still answer as loaded, and an element found there goes stale under the test.
  app.reloadPage = async (script = '', scriptArgs = []) => {
    await app.evaluate(`window.__beforeReload = true; ${script}; location.reload(); return true;`, scriptArgs);
    await waitFor('the reloaded page', async () => {
      const st = await app
        .evaluate('return [document.readyState, location.href, window.__beforeReload === true]')
        .catch(() => null);
      return st !== null && st[0] === 'complete' && st[1].startsWith('app://localhost/') && !st[2];
    });
  };
  app.logLines = () => readLog(app.logDir);
  app.logMessages = () => app.logLines().map((l) => l.fields?.message ?? '');
  app.appPid = () => findAppPid(driver.pid, binary);
  app.stop = () => stopApp(app);
  return app;
}

// One bridge call by plain fetch from the page: { status, contentType, body }.
export async function invoke(app, command, commandArgs = {}, { contentType = 'application/json', rawBody } = {}) {
  return app.evaluateAsync(
    `const [name, args, ct, raw, done] = arguments;
     fetch('app://localhost/ipc/' + encodeURIComponent(name), {
       method: 'POST', headers: { 'Content-Type': ct }, body: raw ?? JSON.stringify(args) })
       .then(async (r) => done({ status: r.status, contentType: r.headers.get('content-type'), body: await r.text() }))
       .catch((e) => done({ status: -1, contentType: '', body: String(e) }));`,
    [command, commandArgs, contentType, rawBody ?? null],
  );
}

export function readLog(dir) {
  if (!fs.existsSync(dir)) return [];
  const r = spawnSync(LOGCAT, [dir], { encoding: 'utf8', timeout: 10000 });
  return r.stdout
    .split('\n')
    .filter(Boolean)
    .map((l) => {
      try {
        return JSON.parse(l);
      } catch {
        return { raw: l };
      }
    });
}

// The app is the driver's child.
export function findAppPid(driverPid, binary) {
  const name = path.basename(binary).slice(0, 15);
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === driverPid && comm === name) return Number(entry);
    } catch {
      // the process ended while we looked
    }
  }
  return null;
}

export function processAlive(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return !/^\S+ \(.*\) Z/.test(stat);
  } catch {
    return false;
  }
}

async function stopDriver(app) {
  try {
    process.kill(-app.driver.pid, 'SIGKILL');
  } catch {
    // already gone
  }
}

export async function stopApp(app) {
  if (app.sessionId) {
    try {
      await http('DELETE', `${app.base}/session/${app.sessionId}`, undefined, 5000);
    } catch {
      // the app may already be gone
    }
    app.sessionId = null;
  }
  await stopDriver(app);
}

// Runs a list of named async checks against one app; stops the app whatever happens and sets
// the exit code. Each check gets the app.
export async function runChecks(title, checks, { start = () => startApp(), deadlineMs = 150000 } = {}) {
  const killer = setTimeout(() => {
    console.error(`${title}: overall deadline of ${deadlineMs} ms passed`);
    process.exit(3);
  }, deadlineMs);
  let app;
  let failed = 0;
  try {
    app = await start();
    for (const [name, fn] of checks) {
      const t = Date.now();
      try {
        await fn(app);
        console.log(`ok   ${name} (${Date.now() - t} ms)`);
      } catch (e) {
        failed++;
        console.log(`FAIL ${name}: ${e.stack || e}`);
      }
    }
  } catch (e) {
    failed++;
    console.log(`FAIL start: ${e.stack || e}`);
  } finally {
    if (app) await app.stop();
    clearTimeout(killer);
  }
  if (failed && app) {
    console.log('--- log ---');
    for (const l of app.logLines()) console.log(JSON.stringify(l));
    console.log('--- driver/app output ---\n' + app.output().slice(-4000));
  }
  console.log(`${title}: ${failed ? 'FAILED' : 'passed'}`);
  process.exitCode = failed ? 1 : 0;
}

export function assert(cond, msg) {
  if (!cond) throw new Error(msg);
}
export function assertEqual(actual, expected, msg = '') {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  if (a !== e) throw new Error(`${msg} expected ${e}, got ${a}`);
}
