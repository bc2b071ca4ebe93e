// The real app under Xvfb: start-up log lines, a bridge round trip from the page, the bridge's
// error forms, window operations, and the refusals (other origins, navigation away).
import http from 'node:http';
import { assert, assertEqual, runChecks, waitFor } from './harness.mjs';

// A page on 127.0.0.1 that tries the bridge from inside a frame of the app's page.
function startOutsideServer() {
  const page = `<!doctype html><script>
    fetch('app://localhost/ipc/get_version', { method: 'POST', body: '{}', headers: { 'Content-Type': 'text/plain' } })
      .then(async (r) => parent.postMessage({ from: 'outside', status: r.status, body: await r.text() }, '*'))
      .catch((e) => parent.postMessage({ from: 'outside', status: -1, body: String(e) }, '*'));
  </script>`;
  const server = http.createServer((req, res) => {
    server.paths.push(req.url);
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end(page);
  });
  server.paths = [];
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

const server = await startOutsideServer();
const outside = `http://127.0.0.1:${server.address().port}/`;

await runChecks('startup and bridge', [
  ['page loads from app://', (app) => app.waitForPage()],
  [
    'start-up lines in the log of the day',
    async (app) => {
      const msgs = await waitFor('"Main window shown"', async () => {
        const m = app.logMessages();
        return m.includes('Main window shown') ? m : null;
      });
      for (const line of ['Valdorin starting...', 'Global AppHandle initialized', 'Main window shown']) {
        assert(msgs.includes(line), `missing log line "${line}": ${JSON.stringify(msgs)}`);
      }
      assert(msgs.indexOf('Valdorin starting...') < msgs.indexOf('Main window shown'), 'log lines out of order');
      // The panel is looked for while the window and its page start, not after them.
      const discovery = msgs.indexOf('Initializing OSS config...');
      assert(discovery >= 0 && discovery < msgs.indexOf('Main window shown'), `discovery did not start before the window: ${JSON.stringify(msgs)}`);
      assert(app.output().includes('Logger initialized, log_dir: "'), 'no "Logger initialized" line on stderr');
    },
  ],
  [
    'get_version through the bridge',
    async (app) => {
      const r = await app.invoke('get_version');
      assertEqual(r.status, 200);
      assertEqual(JSON.parse(r.body), '2.5.1');
      assert(r.contentType.startsWith('application/json'), r.contentType);
      // Arguments are ignored by the synchronous commands.
      assertEqual(JSON.parse((await app.invoke('get_version', { anything: [1, 2] })).body), '2.5.1');
    },
  ],
  [
    'answer forms of the shell commands',
    async (app) => {
      assertEqual((await app.invoke('get_auth_right_ui_variant')).body, '2');
      assertEqual(
        (await app.invoke('get_event_names')).body,
        '{"connectionChange":"connection-change","coreStatusChange":"core-status-change","errorOccurred":"error-occurred","logMessage":"log-message","trafficUpdate":"traffic-update"}',
      );
      assertEqual((await app.invoke('get_connection_status')).body, 'false');
      assertEqual(
        (await app.invoke('get_traffic_stats')).body,
        '{"upload":0,"download":0,"upload_speed":0,"download_speed":0}',
      );
    },
  ],
  [
    'unknown names are refused as not found, plugin:vpn never reaches the table',
    async (app) => {
      for (const name of ['Get_version', 'get_version ', 'getVersion', 'plugin:vpn|start_vpn', 'plugin:nope|x']) {
        const r = await app.invoke(name);
        assertEqual([r.status, r.body], [400, `command ${name} not found`], name);
        assert(r.contentType.startsWith('text/plain'), r.contentType);
      }
    },
  ],
  [
    'window operations of the page',
    async (app) => {
      assertEqual(JSON.parse((await app.invoke('plugin:window|is_visible')).body), true);
      const scale = JSON.parse((await app.invoke('plugin:window|scale_factor')).body);
      assertEqual(scale, 1);
      // The page sizes the window to its interface scale at start: any positive size.
      const size = JSON.parse((await app.invoke('plugin:window|inner_size')).body);
      assert(Number.isInteger(size.width) && size.width > 0 && Number.isInteger(size.height) && size.height > 0,
        JSON.stringify(size));
      const mon = JSON.parse((await app.invoke('plugin:window|current_monitor')).body);
      assertEqual(mon, { width: 1280, height: 1024, scaleFactor: 1 });
      // The page sizes the window itself once its scale is known; on a loaded machine that can
      // land after our request, so ask again until the size holds.
      await waitFor('the new size', async () => {
        assertEqual((await app.invoke('plugin:window|set_size', { width: 990, height: 648 })).status, 200);
        await new Promise((r) => setTimeout(r, 250));
        const s = JSON.parse((await app.invoke('plugin:window|inner_size')).body);
        if (s.width === 990 && s.height === 648) return true;
        throw new Error(`still ${JSON.stringify(s)}`);
      }, { timeoutMs: 30000, intervalMs: 250 });
      assertEqual((await app.invoke('plugin:window|set_zoom', { factor: 0.9 })).status, 200);
      const bad = await app.invoke('plugin:window|set_size', { width: 'wide', height: 10 });
      assertEqual(bad.status, 400);
      assert(bad.body.includes('"width"') && bad.body.includes('plugin:window|set_size'), bad.body);
      assertEqual((await app.invoke('plugin:window|set_zoom', { factor: 1 })).status, 200);
    },
  ],
  [
    'the opener refuses non-web URLs',
    async (app) => {
      const r = await app.invoke('plugin:opener|open_url', { url: 'file:///etc/passwd' });
      assertEqual(r.status, 400);
      const p = await app.invoke('plugin:opener|reveal_item_in_dir', { path: 'relative/file' });
      assertEqual(p.status, 400);
    },
  ],
  [
    'a body nested far too deep is refused with 400 and the app lives on',
    async (app) => {
      const deep = (n) => `{"a":${'['.repeat(n)}${']'.repeat(n)},"b":1}`;
      for (const name of ['get_version', 'patch_settings', 'plugin:window|is_visible']) {
        const r = await app.invoke(name, {}, { rawBody: deep(70000) });
        assertEqual(r.status, 400, name);
        assert(r.contentType.startsWith('text/plain'), r.contentType);
        assert(r.body.includes(name) && r.body.includes('nests deeper than 256 levels'), r.body);
      }
      // A deep string of brackets is only text, and nesting within the limit is parsed as usual.
      const inString = await app.invoke('get_version', {}, { rawBody: `{"a":"${'['.repeat(70000)}"}` });
      assertEqual([inString.status, inString.body], [200, '"2.5.1"']);
      // 256 levels in all (the outer object included) are the most a body may hold.
      const within = await app.invoke('get_version', {}, { rawBody: deep(255) });
      assertEqual([within.status, within.body], [200, '"2.5.1"']);
      const over = await app.invoke('get_version', {}, { rawBody: deep(256) });
      assertEqual(over.status, 400);
      assertEqual((await app.invoke('get_version')).status, 200);
      assert(app.logMessages().some((m) => m.includes('body nests too deep')), 'no log line for the refusal');
    },
  ],
  [
    'only POST reaches the bridge',
    async (app) => {
      const status = await app.evaluateAsync(
        `const done = arguments[0]; fetch('app://localhost/ipc/get_version').then((r) => done(r.status), (e) => done(String(e)));`,
      );
      assertEqual(status, 405);
    },
  ],
  [
    'a frame of another origin cannot invoke',
    async (app) => {
      const result = await app.evaluateAsync(
        `const [src, done] = arguments;
         const seen = [];
         window.addEventListener('message', (e) => { if (e.data && e.data.from === 'outside') seen.push(e.data); });
         const plain = document.createElement('iframe'); plain.src = src; document.body.appendChild(plain);
         const boxed = document.createElement('iframe'); boxed.setAttribute('sandbox', 'allow-scripts');
         boxed.srcdoc = "<script>fetch('app://localhost/ipc/get_version',{method:'POST',body:'{}'}).then(async r=>parent.postMessage({from:'outside',status:r.status,body:await r.text()},'*')).catch(e=>parent.postMessage({from:'outside',status:-1,body:String(e)},'*'))<\\/script>";
         document.body.appendChild(boxed);
         setTimeout(() => { plain.remove(); boxed.remove(); done(seen); }, 3000);`,
        [outside],
      );
      for (const r of result) assert(r.body !== '"2.5.1"', `a foreign frame got an answer: ${JSON.stringify(r)}`);
      // The app's own page still gets its answers afterwards.
      assertEqual((await app.invoke('get_version')).status, 200);
    },
  ],
  [
    'the main view never navigates away from the app, and a foreign page is never even requested',
    async (app) => {
      const top = `${outside}top`;
      await app.evaluate('window.__stillHere = true; setTimeout(() => { location.href = arguments[0]; }, 0); return true;', [top]);
      await new Promise((r) => setTimeout(r, 1500));
      await app.waitForPage();
      const url = await app.url();
      assert(url.startsWith('app://localhost/'), `main view is at ${url}`);
      // Refused before loading: the page was not even reloaded, and the server saw no request.
      assertEqual(await app.evaluate('return window.__stillHere === true'), true);
      assert(!server.paths.includes('/top'), `the foreign page was requested: ${JSON.stringify(server.paths)}`);
      const opened = await app.evaluate('return window.open(arguments[0]) === null', [outside]);
      assertEqual(opened, true);
    },
  ],
]);
server.close();
