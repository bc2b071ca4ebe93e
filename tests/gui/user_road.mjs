// What the tests of the user's road share: the stand-in service on the brand's fixed ports, a
// development directory holding the stand-in core where the app looks for its companion
// executable, WebDriver element actions (type, click) and screenshots saved as test artifacts.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { processAlive, waitFor } from './harness.mjs';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
// Read when used, so that a caller may set them after importing this module.
const panelPath = () => process.env.CORVESSA_PANEL || path.join(ROOT, 'build/testbed/panel/corvessa-panel');
const PANEL_CONFIG = path.join(ROOT, 'testbed/panel/demo.json');
const corePath = () => process.env.CORVESSA_CORE || path.join(ROOT, 'build/testbed/core/mihomo');
export const DEMO = { email: 'demo@valdorin.test', password: 'valdorin-demo' };

// The stand-in service (the demo configuration unless another file is named); resolves with
// { child, ports } once it prints its READY line.
export function startPanel(configFile = PANEL_CONFIG) {
  return new Promise((resolve, reject) => {
    const PANEL = panelPath();
    const child = spawn(PANEL, ['--config', configFile], { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`the stand-in service did not start within 10 s: ${out}`));
    }, 10000);
    const onData = (d) => {
      out += d;
      const m = /^READY (.*)$/m.exec(out);
      if (m) {
        clearTimeout(timer);
        child.removeAllListeners('exit');
        resolve({ child, ports: JSON.parse(m[1]) });
      }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', onData);
    child.on('error', (e) => {
      clearTimeout(timer);
      reject(new Error(`cannot start ${PANEL}: ${e.message}`));
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`the stand-in service ended (${code}) before it was ready: ${out.trim()}`));
    });
  });
}

export function stopPanel(panel) {
  const child = panel?.child;
  return new Promise((resolve) => {
    if (!child || child.exitCode !== null) return resolve();
    const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
    child.on('exit', () => {
      clearTimeout(timer);
      resolve();
    });
    child.kill('SIGTERM');
  });
}

// POST to the stand-in's admin endpoints (any listener answers them).
export async function panelAdmin(panel, route, body) {
  const port = panel.ports.admin ?? Object.values(panel.ports)[0];
  const res = await fetch(`http://127.0.0.1:${port}${route}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
    signal: AbortSignal.timeout(5000),
  });
  if (!res.ok) throw new Error(`${route}: ${res.status} ${await res.text()}`);
  return res.json();
}

// A development directory (CORVESSA_DEV_DIR) below the test's temporary root: bin/mihomo is the
// stand-in core, resources/ the shipped resources of the source tree.
export function makeDevDir(root) {
  const CORE = corePath();
  if (!fs.existsSync(CORE)) throw new Error(`the stand-in core is missing: ${CORE}`);
  const dir = path.join(root, 'dev');
  fs.mkdirSync(path.join(dir, 'bin'), { recursive: true });
  fs.symlinkSync(CORE, path.join(dir, 'bin', 'mihomo'));
  fs.symlinkSync(path.join(ROOT, 'resources'), path.join(dir, 'resources'));
  return dir;
}

/**
 * The environment of an app run on a GNOME desktop in English, on the test's own session bus,
 * with the stand-in core as its core (`extra` adds or overrides variables).
 */
export function desktopEnv(xdg, bus, extra = {}) {
  return {
    LANGUAGE: 'en_US',
    LANG: 'C.UTF-8',
    XDG_CURRENT_DESKTOP: 'GNOME',
    DBUS_SESSION_BUS_ADDRESS: bus.address,
    CORVESSA_DEV_DIR: makeDevDir(xdg.root),
    ...extra,
  };
}

// Test artifacts (screenshots) go to CORVESSA_ARTIFACTS, else ./test-artifacts.
export function artifactDir(testName) {
  const dir = path.join(process.env.CORVESSA_ARTIFACTS || path.join(ROOT, 'build', 'test-artifacts'), testName);
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

async function wd(app, method, route, body, timeoutMs = 15000) {
  const res = await fetch(`${app.base}/session/${app.sessionId}${route}`, {
    method,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(timeoutMs),
  });
  const json = await res.json();
  if (!res.ok) throw new Error(`${method} ${route}: ${res.status} ${JSON.stringify(json.value ?? json).slice(0, 300)}`);
  return json.value;
}

// The W3C web element reference key.
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

export async function find(app, css) {
  const v = await wd(app, 'POST', '/element', { using: 'css selector', value: css });
  if (!v?.[ELEMENT]) throw new Error(`no element reference for ${css}: ${JSON.stringify(v)}`);
  return v[ELEMENT];
}

// Waits until the element is there, shown and enabled, then clicks it. The click is dispatched
// in the page: WebDriver's synthesized pointer click lands at the window's top-left corner in
// this app (on the title bar's close button), see the report of this test.
export async function click(app, css, { timeoutMs = 15000 } = {}) {
  await waitFor(
    `${css} to be clickable`,
    () =>
      app.evaluate(
        `const el = document.querySelector(arguments[0]);
         if (!el || el.disabled || el.getAttribute('aria-disabled') === 'true') return false;
         const r = el.getBoundingClientRect();
         if (r.width === 0 || r.height === 0) return false;
         el.click();
         return true;`,
        [css],
      ),
    { timeoutMs },
  );
}

export async function type(app, css, text) {
  const id = await waitFor(`${css}`, () => find(app, css));
  await wd(app, 'POST', `/element/${id}/value`, { text });
}

// WebKit's automation takes a shot at the page's next presentation update, and a page where
// nothing moves makes none: while the shot is taken, a 1 px mark in the corner (all but
// transparent) changes every frame.
const SHOT_MARK_ON = `
  const mark = document.createElement('div');
  mark.id = 'screenshot-mark';
  mark.style.cssText = 'position:fixed;right:0;bottom:0;width:1px;height:1px;pointer-events:none;background:#000;opacity:0.01;z-index:2147483647';
  document.documentElement.appendChild(mark);
  let odd = false;
  window.screenshotMarkTimer = setInterval(() => { odd = !odd; mark.style.opacity = odd ? '0.02' : '0.01'; }, 16);`;
const SHOT_MARK_OFF = `clearInterval(window.screenshotMarkTimer); document.getElementById('screenshot-mark')?.remove();`;

// Saves a PNG of the window once the page has painted its latest state.
export async function screenshot(app, dir, name) {
  await app.evaluateAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));');
  await app.evaluate(SHOT_MARK_ON);
  let png;
  try {
    png = await wd(app, 'GET', '/screenshot', undefined, 20000);
  } finally {
    await app.evaluate(SHOT_MARK_OFF).catch(() => {});
  }
  const file = path.join(dir, `${name}.png`);
  fs.writeFileSync(file, Buffer.from(png, 'base64'));
  return file;
}

export const VIEW = `
  const login = document.querySelector('[data-view="login"]');
  const main = document.querySelector('[data-testid="main-view"]');
  const err = document.querySelector('[data-testid="init-error-view"]');
  return { login: !!login, main: !!main, connection: main ? main.dataset.connection : null,
           initError: err ? err.textContent.trim() : null };`;

export async function waitView(app, want, timeoutMs = 30000) {
  return waitFor(
    `the ${want} view`,
    async () => {
      const v = await app.evaluate(VIEW);
      if (v.initError !== null) throw new Error(`the start-up failed: ${v.initError}`);
      return v[want] ? v : null;
    },
    { timeoutMs },
  );
}

// Animation-frame callbacks the page asks for during one second, with the running animations.
const FRAMES_IN_A_SECOND = `
  const done = arguments[arguments.length - 1];
  const original = window.requestAnimationFrame;
  let frames = 0;
  window.requestAnimationFrame = (cb) => { frames++; return original.call(window, cb); };
  setTimeout(() => {
    window.requestAnimationFrame = original;
    done({ frames, running: document.getAnimations().filter((a) => a.playState === 'running').length });
  }, 1000);`;

// Waits until the page's opening motion is over: for a whole second it asks for no animation
// frame and runs no animation.
export async function waitQuiet(app, what, { timeoutMs = 30000 } = {}) {
  let last;
  await waitFor(
    `${what} to ask for no frames`,
    async () => {
      last = await app.evaluateAsync(FRAMES_IN_A_SECOND, [], 5000);
      return last.frames === 0 && last.running === 0;
    },
    { timeoutMs, intervalMs: 500 },
  ).catch((e) => {
    throw new Error(`${e.message}; last second: ${JSON.stringify(last)}`);
  });
}

// Signs in through the form: e-mail, "Next", password, "Sign in".
export async function signIn(app, { email, password } = DEMO) {
  await waitView(app, 'login');
  await type(app, '#email', email);
  await click(app, '[data-testid="login-form"] button[type="submit"]');
  await type(app, '#password', password);
  await click(app, '[data-testid="login-form"] button[type="submit"]');
  return waitView(app, 'main');
}

// The country rows of the node list: [{ code, name, count }].
export const COUNTRIES = `
  return [...document.querySelectorAll('[data-testid="country-list"] [data-country]')].map((row) => ({
    code: row.dataset.country,
    name: row.querySelector('span.truncate')?.textContent.trim(),
    count: Number(row.querySelector('span.text-right')?.textContent.trim()),
  }));`;

// Clicks the shown button whose text is `text` (for buttons without a test id, e.g. dialogs).
export async function clickButton(app, text, { timeoutMs = 15000 } = {}) {
  await waitFor(
    `the "${text}" button`,
    () =>
      app.evaluate(
        `const el = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0]);
         if (!el || el.disabled || el.getBoundingClientRect().width === 0) return false;
         el.click();
         return true;`,
        [text],
      ),
    { timeoutMs },
  );
}

// A session bus of the test's own, started with the temporary XDG directories in its
// environment: services it activates (dconf's writer above all) inherit them, so `gsettings`
// writes land in the temporary dconf database and never in the real user's. The bus of
// dbus-run-session was started before these directories existed.
export function startBus(xdg) {
  const { root, ...vars } = xdg;
  return new Promise((resolve, reject) => {
    const child = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
      env: { ...process.env, ...vars },
      stdio: ['ignore', 'pipe', 'ignore'],
      detached: true,
    });
    let out = '';
    const timer = setTimeout(() => reject(new Error('dbus-daemon gave no address within 5 s')), 5000);
    child.stdout.on('data', (d) => {
      out += d;
      const line = out.split('\n')[0];
      if (out.includes('\n')) {
        clearTimeout(timer);
        resolve({ child, address: line.trim() });
      }
    });
    child.on('error', (e) => {
      clearTimeout(timer);
      reject(e);
    });
  });
}

export function stopBus(bus) {
  try {
    process.kill(-bus.child.pid, 'SIGTERM');
  } catch {
    // already gone
  }
}

// The desktop proxy as `gsettings` reads it on the test's own bus and directories.
export function gsettingsGet(xdg, bus, schema, key) {
  const { root, ...vars } = xdg;
  const r = spawnSync('gsettings', ['get', schema, key], {
    env: { ...process.env, ...vars, DBUS_SESSION_BUS_ADDRESS: bus.address },
    encoding: 'utf8',
    timeout: 10000,
  });
  if (r.status !== 0) throw new Error(`gsettings get ${schema} ${key}: ${r.stderr}`);
  return r.stdout.trim();
}

// The mixed port and controller of the core as the app configured it (runtime.yaml).
export function runtimeConfig(xdg) {
  const text = fs.readFileSync(path.join(xdg.XDG_DATA_HOME, 'com.core.valdorin', 'runtime.yaml'), 'utf8');
  const value = (key) => new RegExp(`^${key}:\\s*['"]?([^'"\\n]*)['"]?\\s*$`, 'm').exec(text)?.[1]?.trim();
  return { mixedPort: Number(value('mixed-port')), controller: value('external-controller'), secret: value('secret') ?? '' };
}

function parentOf(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  return { comm: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')), ppid: Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) };
}

// The stand-in core running as a child of the app, or null.
export function corePid(appPid) {
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const { comm, ppid } = parentOf(entry);
      if (comm === 'mihomo' && ppid === appPid && processAlive(Number(entry))) return Number(entry);
    } catch {
      // gone while we looked
    }
  }
  return null;
}

// Any stand-in core working in the test's directories, whoever its parent is now.
export function coresUnder(root) {
  const out = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const cmd = fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8');
      if (cmd.includes(root) && cmd.includes('mihomo') && processAlive(Number(entry))) out.push(Number(entry));
    } catch {
      // gone while we looked
    }
  }
  return out;
}

// Keeps every event the native side delivers to the page in window.__recorded.
export const RECORD_EVENTS = `
  if (!window.__recorded) {
    window.__recorded = [];
    const deliver = window.__corvessa_emit;
    window.__corvessa_emit = (event, payload) => {
      window.__recorded.push([event, payload, Date.now()]);
      return deliver(event, payload);
    };
  }
  return true;`;

export const CONNECTION_STATE = `return document.querySelector('[data-testid="main-view"]')?.dataset.connection`;

// Clicks Connect and waits for the connected state.
export async function connectFromCard(app) {
  await click(app, '[data-testid="connect-button"]');
  return waitFor('the connected state', async () => (await app.evaluate(CONNECTION_STATE)) === 'connected', {
    timeoutMs: 30000,
  });
}
