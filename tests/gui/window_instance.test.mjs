// Closing hides to the tray and the process lives on; a second launch exits and brings the
// window back without touching the first's log; SIGTERM takes the quit road with clean-up.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { APP, assert, assertEqual, processAlive, runChecks, sleep, waitFor, xdgEnv } from './harness.mjs';

// Records the events the page receives (wrapping the page's own receiver, if any) and tells
// the native side the page is ready, which flushes queued events.
const RECORD_EVENTS = `
  const done = arguments[0];
  const previous = window.__corvessa_emit;
  window.__seen = [];
  window.__corvessa_emit = (event, payload) => {
    window.__seen.push([event, JSON.parse(payload)]);
    return previous ? previous(event, payload) : undefined;
  };
  fetch('app://localhost/ipc/' + encodeURIComponent('plugin:event|ready'), { method: 'POST', body: '{}' })
    .then((r) => done(r.status), (e) => done(String(e)));`;

const seenEvents = (app) => app.evaluate('return window.__seen');

function launchSecond(xdg) {
  return new Promise((resolve) => {
    const t = Date.now();
    const child = spawn(APP, [], { env: xdgEnv(xdg), stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (out += d));
    const timer = setTimeout(() => child.kill('SIGKILL'), 15000);
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, out, ms: Date.now() - t });
    });
  });
}

await runChecks('window, second instance and exit', [
  ['page loads', (app) => app.waitForPage()],
  [
    'log of the day is written',
    (app) => waitFor('"Main window shown"', async () => app.logMessages().includes('Main window shown')),
  ],
  ['events reach the page', async (app) => assertEqual(await app.evaluateAsync(RECORD_EVENTS), 200)],
  [
    'close request hides to the tray; the process lives on',
    async (app) => {
      assertEqual((await app.invoke('plugin:window|close')).status, 200);
      await waitFor('the hidden window', async () => !JSON.parse((await app.invoke('plugin:window|is_visible')).body));
      await waitFor('the visibility event', async () =>
        (await seenEvents(app)).some(([e, p]) => e === 'window-visibility' && p.visible === false),
      );
      await sleep(300);
      assert(processAlive(app.appPid()), 'the app ended after a close');
      assert(app.logMessages().includes('Main window hidden to tray (linux)'), 'no hide line in the log');
      assertEqual((await app.invoke('get_version')).status, 200);
      // Hiding stores the window's position (and nothing else) for the next start.
      const file = path.join(app.xdg.XDG_CONFIG_HOME, 'com.core.valdorin', '.window-state.json');
      const state = JSON.parse(fs.readFileSync(file, 'utf8'));
      assertEqual(Object.keys(state.main).sort(), ['x', 'y']);
    },
  ],
  [
    'a second launch exits and shows the first window; the first keeps its log',
    async (app) => {
      const before = app.logMessages();
      const second = await launchSecond(app.xdg);
      assertEqual([second.code, second.signal], [0, null], `second launch: ${second.out}`);
      assert(!second.out.includes('Logger initialized'), `the second launch started logging: ${second.out}`);
      await waitFor('the window shown again', async () => JSON.parse((await app.invoke('plugin:window|is_visible')).body));
      const after = app.logMessages();
      assert(after.length >= before.length, 'the first instance lost log lines');
      assertEqual(after.filter((m) => m === 'Valdorin starting...').length, 1, 'start-up lines');
      assert(processAlive(app.appPid()), 'the first instance ended');
    },
  ],
  [
    'SIGTERM quits through the exit clean-up',
    async (app) => {
      const pid = app.appPid();
      assert(pid, 'no app process found');
      process.kill(pid, 'SIGTERM');
      await waitFor('the app to end', async () => !processAlive(pid), { timeoutMs: 15000 });
      const msgs = app.logMessages();
      const i = msgs.indexOf('Received SIGTERM, quitting');
      const j = msgs.indexOf('Application exiting, cleaning up...');
      const k = msgs.indexOf('Cleanup completed');
      assert(i >= 0 && j > i && k > j, `exit lines: ${JSON.stringify(msgs.slice(-6))}`);
      assertEqual(msgs[msgs.length - 1], 'Cleanup completed');
      app.sessionId = null; // the session went with the app
    },
  ],
]);
