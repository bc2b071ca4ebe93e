// The in-app browser in the real app under Xvfb: a second WebKit window showing pages that a
// server of this test serves on 127.0.0.1, driven through the browser commands over the bridge.
// Opening, focusing the same label, navigation, history, reload, reading the address, a
// script's result as data, the label a refused address spends, the bridge refused to visited
// pages, cookies kept or cleared on close, and the state after the window closes itself.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { assert, assertEqual, runChecks, waitFor } from './harness.mjs';
import { artifactDir } from './user_road.mjs';

const hits = [];
const server = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  hits.push(url.pathname);
  const page = (title, body = '', headers = {}) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', ...headers });
    res.end(`<!doctype html><title>${title}</title><body>${body}</body>`);
  };
  switch (url.pathname) {
    case '/one':
      return page('One', '<h1>Page one</h1>');
    case '/two':
      return page('Two', '<h1>Page two</h1>');
    case '/set-cookie':
      return page('Set', 'cookie set', { 'Set-Cookie': 'visit=yes; Path=/; HttpOnly' });
    case '/cookies':
      // The cookies the browser's store sent, as the server saw them.
      return page('Cookies', `<pre id="c">${(req.headers.cookie ?? '').replace(/[<&]/g, '')}</pre>`);
    case '/probe':
      // A visited page that tries the app's command bridge.
      return page(
        'Probe',
        `<script>
           window.__probe = null;
           fetch('app://localhost/ipc/get_version', { method: 'POST', body: '{}' })
             .then(async (r) => { window.__probe = { status: r.status, body: await r.text() }; })
             .catch((e) => { window.__probe = { error: String(e) }; });
         </script>`,
      );
    default:
      res.writeHead(404);
      return res.end();
  }
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const base = `http://127.0.0.1:${server.address().port}`;

// A command's answer: [status, parsed body].
async function call(app, name, args = {}) {
  const r = await app.invoke(name, args);
  let body = r.body;
  try {
    body = JSON.parse(r.body);
  } catch {
    // a plain-text argument error
  }
  return [r.status, body];
}

async function ok(app, name, args = {}) {
  const [status, body] = await call(app, name, args);
  assertEqual(status, 200, `${name} ${JSON.stringify(args)}: ${JSON.stringify(body)}`);
  return body;
}

// Runs a script in the browser window's page and answers its result.
const inPage = (app, script) => ok(app, 'browser_execute_script', { script });

async function waitForPage(app, pathname) {
  return waitFor(`the browser window at ${pathname}`, async () => {
    const [status, url] = await call(app, 'browser_get_url');
    if (status !== 200 || new URL(url).pathname !== pathname) return false;
    // The view's address moves when a load starts; the document's when it is committed.
    return (await inPage(app, 'location.pathname + " " + document.readyState')) === `${pathname} complete`;
  });
}

// WebKit's page processes started by the app (directly or below a sandbox helper).
function webProcesses(appPid) {
  const parent = new Map();
  const names = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      names.set(Number(entry), stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')));
      parent.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // ended while we looked
    }
  }
  const below = (pid) => {
    for (let p = parent.get(pid); p > 1; p = parent.get(p)) if (p === appPid) return true;
    return false;
  };
  return [...names].filter(([pid, name]) => name.startsWith('WebKitWebProces') && below(pid)).map(([pid]) => pid);
}

let label;
let mainViewProcesses = new Set();

try {
  await runChecks('the in-app browser window', [
    ['page loads from app://', (app) => app.waitForPage()],
    [
      'before any window: idle, page commands refused, not ready',
      async (app) => {
        assertEqual(await ok(app, 'get_browser_status'), 'idle');
        assertEqual(await ok(app, 'is_browser_open'), false);
        mainViewProcesses = new Set(webProcesses(app.appPid()));
        assert(mainViewProcesses.size > 0, 'the main view has no page process');
        for (const [name, args] of [
          ['browser_get_url', {}],
          ['browser_go_back', {}],
          ['browser_execute_script', { script: '1' }],
        ]) {
          const [status, body] = await call(app, name, args);
          assertEqual([status, body.code, body.category], [400, 'E3003', 'runtime'], name);
        }
        const [status, body] = await call(app, 'check_browser_ready');
        assertEqual(status, 400);
        assertEqual(Object.keys(body), ['code', 'message', 'recoverable', 'suggested_action', 'timestamp']);
        assertEqual([body.code, body.message], ['E7005', '浏览器未打开']);
      },
    ],
    [
      'a refused address spends a label; the next open gets the following one',
      async (app) => {
        const [status, body] = await call(app, 'open_browser', { url: 'plain words with spaces' });
        assertEqual([status, body.code], [400, 'E3003']);
        const st = await ok(app, 'get_browser_status');
        assert(st.error?.startsWith('Invalid URL: '), JSON.stringify(st));
        label = await ok(app, 'open_browser', { url: `${base}/one` });
        assertEqual(label, 'isolated_browser_1');
        assertEqual(await ok(app, 'get_browser_status'), 'open');
        assertEqual(await ok(app, 'is_browser_open'), true);
        await waitForPage(app, '/one');
        assertEqual(await ok(app, 'browser_get_url'), `${base}/one`);
      },
    ],
    [
      'the window has the configured title and inner size',
      async (app) => {
        const tree = spawnSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8', timeout: 10000 }).stdout;
        // e.g.  0x1e00003 "Valdorin Secure Browser": ("valdorin" "Valdorin")  420x650+430+187  +430+187
        const line = tree.split('\n').find((l) => / Browser": /.test(l));
        assert(line, `no browser window among the toplevels:\n${tree}`);
        assert(/ 420x650\+/.test(line), line);
        const defaults = await ok(app, 'get_browser_config');
        assert(line.includes(`"${defaults.window_title}"`), `${line} vs ${defaults.window_title}`);
      },
    ],
    [
      'a screenshot of the browser window beside the main window',
      async () => {
        const file = path.join(artifactDir('browser_window'), 'browser-window.png');
        const r = spawnSync('import', ['-window', 'root', file], { timeout: 20000 });
        assertEqual(r.status, 0, `import: ${r.stderr}`);
      },
    ],
    [
      'a script runs in the browser page and its result comes back as data',
      async (app) => {
        // The engine hands objects over by value; their key order is not kept.
        const data = await inPage(app, '({ title: document.title, sum: 1 + 2, list: [true, null, "x"] })');
        assertEqual([data.title, data.sum, data.list, Object.keys(data).length], ['One', 3, [true, null, 'x'], 3]);
        assertEqual(await inPage(app, 'undefined'), null);
        assertEqual(await inPage(app, 'document.title + " " + location.protocol'), 'One http:');
        // The script runs in the browser window, not in the app's page.
        assert((await app.evaluate('return document.title')) !== 'One', 'the script ran in the app page');
        assert((await app.evaluate('return location.href')).startsWith('app://'), 'the main view moved');
        const [status, body] = await call(app, 'browser_execute_script', { script: 'throw new Error("boom")' });
        assertEqual([status, body.code], [400, 'E3003']);
        assert(body.message.includes('boom'), body.message);
      },
    ],
    [
      'a second open focuses the same window and keeps its page',
      async (app) => {
        assertEqual(await ok(app, 'open_browser', { url: `${base}/two` }), label);
        assertEqual(new URL(await ok(app, 'browser_get_url')).pathname, '/one');
        const history = await ok(app, 'get_browser_session_history');
        assert(history.length >= 1, 'the replaced session is not in the history');
      },
    ],
    [
      'navigate, back, forward and refresh',
      async (app) => {
        assertEqual(await ok(app, 'browser_navigate', { url: `${base}/two` }), null);
        await waitForPage(app, '/two');
        const session = await ok(app, 'get_browser_session');
        assertEqual(session.domains, ['127.0.0.1']);
        await ok(app, 'browser_go_back');
        await waitForPage(app, '/one');
        await ok(app, 'browser_go_forward');
        await waitForPage(app, '/two');
        await inPage(app, 'window.__mark = 1');
        const before = hits.filter((p) => p === '/two').length;
        await ok(app, 'browser_refresh');
        await waitFor('the reloaded page', async () => (await inPage(app, 'window.__mark === undefined && document.readyState')) === 'complete');
        assertEqual(hits.filter((p) => p === '/two').length, before + 1);
      },
    ],
    [
      'a visited page cannot reach the command bridge',
      async (app) => {
        await ok(app, 'browser_navigate', { url: `${base}/probe` });
        await waitForPage(app, '/probe');
        const probe = await waitFor('the probe', async () => inPage(app, 'window.__probe'));
        assert(probe.error || probe.status === 403, `the bridge answered a visited page: ${JSON.stringify(probe)}`);
        assert(!JSON.stringify(probe).includes('2.5.1'), JSON.stringify(probe));
        // The app's own page still reaches it.
        assertEqual(await ok(app, 'get_version'), '2.5.1');
      },
    ],
    [
      'cookies stay after a close without clearing and are gone after one with it',
      async (app) => {
        await ok(app, 'browser_navigate', { url: `${base}/set-cookie` });
        await waitForPage(app, '/set-cookie');
        await ok(app, 'browser_navigate', { url: `${base}/cookies` });
        await waitForPage(app, '/cookies');
        assertEqual(await inPage(app, 'document.getElementById("c").textContent'), 'visit=yes');

        assertEqual(await ok(app, 'close_browser', { clearSession: false }), null);
        assertEqual(await ok(app, 'get_browser_status'), 'idle');
        const [status] = await call(app, 'browser_get_url');
        assertEqual(status, 400);
        label = await ok(app, 'open_browser', { url: `${base}/cookies` });
        assertEqual(label, 'isolated_browser_2');
        await waitForPage(app, '/cookies');
        assertEqual(await inPage(app, 'document.getElementById("c").textContent'), 'visit=yes');

        assertEqual(await ok(app, 'close_browser'), null);
        assertEqual(await ok(app, 'get_browser_status'), 'idle');
        const ended = (await ok(app, 'get_browser_session_history')).at(-1);
        assertEqual(ended.cleared, true);
        await ok(app, 'open_browser', { url: `${base}/cookies` });
        await waitForPage(app, '/cookies');
        assertEqual(await inPage(app, 'document.getElementById("c").textContent'), '');
      },
    ],
    [
      'clearing by kind answers only what was cleared',
      async (app) => {
        const r = await ok(app, 'clear_browser_session', { dataTypes: ['cookies', 'History', 'nonsense'] });
        assertEqual(r.cleaned_types, ['Cookies']);
        assertEqual(r.success, false);
        assertEqual(r.errors.length, 1);
        assert(r.errors[0].startsWith('History: '), r.errors[0]);
        const all = await ok(app, 'clear_browser_session');
        assertEqual([all.success, all.cleaned_types, all.errors], [true, ['All'], []]);
      },
    ],
    [
      'a window whose page process dies goes, and the browser is idle',
      async (app) => {
        // Every page process that the main view did not have before any browser window existed.
        const pids = webProcesses(app.appPid()).filter((p) => !mainViewProcesses.has(p));
        assert(pids.length > 0, 'no page process of the browser window');
        for (const pid of pids) process.kill(pid, 'SIGKILL');
        await waitFor('the idle status', async () => (await ok(app, 'get_browser_status')) === 'idle');
        assertEqual(await ok(app, 'is_browser_open'), false);
        assertEqual(await ok(app, 'close_browser'), null);
        assertEqual(await ok(app, 'get_browser_status'), 'idle');
        // The app's own page lives on, and a new window opens.
        assertEqual(await ok(app, 'get_version'), '2.5.1');
        label = await ok(app, 'open_browser', { url: `${base}/one` });
        await waitForPage(app, '/one');
      },
    ],
    [
      'a window that closes itself leaves the browser idle',
      async (app) => {
        // A window whose history holds one page may close itself, like a hand close.
        await inPage(app, 'window.close()');
        await waitFor('the idle status', async () => (await ok(app, 'get_browser_status')) === 'idle');
        assertEqual(await ok(app, 'is_browser_open'), false);
        assertEqual(await ok(app, 'get_browser_session'), null);
        const [status] = await call(app, 'browser_get_url');
        assertEqual(status, 400);
        assertEqual(await ok(app, 'close_browser'), null);
        assertEqual(await ok(app, 'get_browser_status'), 'idle');
        // Without an address the window shows a blank page.
        await ok(app, 'open_browser');
        assertEqual(await ok(app, 'browser_get_url'), 'about:blank');
        assertEqual(await ok(app, 'close_browser'), null);
        const messages = app.logMessages();
        assert(messages.includes('Isolated browser window created: isolated_browser_1'), 'no creation line');
      },
    ],
  ]);
} finally {
  server.close();
}
