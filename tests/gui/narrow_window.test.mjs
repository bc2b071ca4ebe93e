// The real app under Xvfb with the stand-in service and core: a main window narrowed to 600 px
// shows the phone layout with the signed-in account and the chosen node, connects from it, and
// widened again shows the desktop view in the same state. The phone layout's diagnostic export
// reveals the written archive through the opener: with no file manager service on the test's
// own session bus the folder opens with the desktop's default handler, here one that records
// what it was given. A plan is bought from the phone layout's shop tab: the payment link goes
// to the desktop's web browser, here a recorder too, and the test pays on the page it was given.
import fs from 'node:fs';
import path from 'node:path';
import { assert, assertEqual, makeXdg, runChecks, startApp, waitFor } from './harness.mjs';
import { artifactDir, click, gsettingsGet, makeDevDir, screenshot, signIn, startBus, startPanel, stopBus, stopPanel, clickButton, type, DEMO } from './user_road.mjs';

const shots = artifactDir('narrow_window');

const LAYOUT = `
  const main = document.querySelector('[data-testid="main-view"]');
  const phone = document.querySelector('[data-testid="mobile-layout"]');
  return { layout: main?.dataset.layout, connection: main?.dataset.connection, tab: phone?.dataset.tab ?? null,
           band: document.querySelector('[data-testid="mobile-header"]')?.dataset.band ?? null,
           node: document.querySelector('[data-testid="selection-node"]')?.textContent.trim() ?? null,
           card: document.querySelector('[data-testid="card-title"]')?.textContent.trim() ?? null,
           width: window.innerWidth };`;

// Sets the window's inner size; the window manager's answer may come late, so ask until it holds.
// The page may be zoomed by the interface scale, so its own width in CSS pixels differs.
async function resize(app, width, height) {
  await waitFor(`a ${width} px window`, async () => {
    await app.invoke('plugin:window|set_size', { width, height });
    await new Promise((r) => setTimeout(r, 250));
    const size = JSON.parse((await app.invoke('plugin:window|inner_size')).body);
    return size.width === width;
  }, { timeoutMs: 30000, intervalMs: 250 });
}

let panel;
let recorder;
let linkRecorder;
try {
  panel = await startPanel();
} catch (e) {
  console.log(`FAIL stand-in service: ${e.message}`);
  console.log('narrow window: FAILED');
  process.exit(1);
}

try {
  await runChecks(
    'narrow window',
    [
      ['page loads from app://', (app) => app.waitForPage()],
      [
        'signed in on a wide window',
        async (app) => {
          await signIn(app);
          await clickButton(app, 'Got it', { timeoutMs: 5000 }).catch(() => {});
          // The interface scale at 100 %, so that a window of 600 px is a page of 600 px (on this
          // screen the automatic scale would zoom the page out to 70 %).
          await app.reloadPage(`localStorage.setItem('ui-scale-preference', JSON.stringify({ scale: 1, isAuto: false }))`);
          await waitFor('the main view again', async () => (await app.evaluate(LAYOUT)).layout === 'wide', { timeoutMs: 30000 });
          await clickButton(app, 'Got it', { timeoutMs: 3000 }).catch(() => {});
        },
      ],
      [
        'at 600 px the phone layout shows the account and the current selection',
        async (app) => {
          await resize(app, 600, 700);
          const v = await waitFor('the phone layout', async () => {
            const s = await app.evaluate(LAYOUT);
            assertEqual(s.width, 600, 'page width:');
            return s.layout === 'narrow' && s.tab === 'home' ? s : null;
          });
          assertEqual([v.connection, v.band], ['disconnected', 'off']);
          await waitFor('the usage card', () => app.evaluate(`return !!document.querySelector('[data-testid="usage-card"]')`));
          await click(app, 'nav [data-tab="settings"]');
          const account = await waitFor('the account card', () =>
            app.evaluate(`return document.querySelector('[data-testid="account-card"]')?.textContent ?? null`),
          );
          assert(account.includes(DEMO.email), `account card: ${account}`);
          await click(app, 'nav [data-tab="home"]');
          await screenshot(app, shots, 'narrow-signed-in');
        },
      ],
      [
        'a node chosen in the phone layout connects, and the desktop proxy points at the core',
        async (app) => {
          await click(app, 'nav [data-tab="countries"]');
          await click(app, '[data-testid="country-toggle"]');
          const nodeName = await waitFor('a node row', () => app.evaluate(`return document.querySelector('[data-node]')?.dataset.node ?? null`));
          await click(app, `[data-node="${nodeName}"]`);
          const v = await waitFor('the connected phone layout', async () => {
            const s = await app.evaluate(LAYOUT);
            return s.connection === 'connected' && s.tab === 'home' ? s : null;
          }, { timeoutMs: 40000, intervalMs: 250 });
          assertEqual([v.band, v.node], ['connected', nodeName]);
          assertEqual(gsettingsGet(app.xdg, app.bus, 'org.gnome.system.proxy', 'mode'), "'manual'");
          app.nodeName = nodeName;
          await screenshot(app, shots, 'narrow-connected');
        },
      ],
      [
        'widened, the desktop view shows the same connection and node',
        async (app) => {
          await resize(app, 1100, 700);
          const v = await waitFor('the wide layout', async () => {
            const s = await app.evaluate(LAYOUT);
            return s.layout === 'wide' && s.card ? s : null;
          });
          assertEqual([v.connection, v.card], ['connected', app.nodeName]);
          await screenshot(app, shots, 'wide-after-narrow');
        },
      ],
      [
        'the export of the narrow layout reveals the written archive',
        async (app) => {
          await resize(app, 600, 700);
          await click(app, 'nav [data-tab="settings"]');
          await click(app, '[data-testid="row-advanced"]');
          await click(app, '[data-testid="export-logs"]');
          const opened = await waitFor('the folder handler', () => (fs.existsSync(recorder) ? fs.readFileSync(recorder, 'utf8').trim() : null), {
            timeoutMs: 20000,
          });
          // The handler gets the folder as a path or as a file URI.
          const folder = opened.startsWith('/') ? opened : decodeURIComponent(new URL(opened).pathname);
          const archives = fs.readdirSync(folder).filter((f) => f.endsWith('.zip'));
          assert(archives.length === 1, `the opened folder ${folder} holds ${archives}`);
          await waitFor('the done label', () => app.evaluate(`return document.querySelector('[data-testid="export-logs"]')?.textContent.includes('exported') || null`));
          await click(app, '[data-testid="overlay-back"]');
        },
      ],
      [
        'a plan bought from the phone shop tab is paid on the page the browser was given',
        async (app) => {
          const step = () => app.evaluate(`return document.querySelector('[data-testid="mobile-shop"]')?.dataset.step ?? null`);
          // Screens are photographed once their entrance has settled.
          const shot = async (name) => {
            await new Promise((r) => setTimeout(r, 400));
            await screenshot(app, shots, name);
          };
          await click(app, 'nav [data-tab="shop"]');
          await click(app, '[data-testid="mobile-shop"] [data-plan="1"]');
          await waitFor('the plan screen', async () => (await step()) === 'detail');
          await click(app, '[data-period="quarter_price"]');
          await type(app, '[data-testid="coupon-input"]', 'WELCOME10');
          await click(app, '[data-testid="coupon-verify"]');
          await waitFor('the accepted coupon', () => app.evaluate(`return document.querySelector('[data-testid="coupon-result"]')?.dataset.valid === 'true' || null`));
          await shot('narrow-shop-plan');
          await click(app, '[data-testid="buy-now"]');
          const tradeNo = await waitFor('the order', async () => ((await step()) === 'payment' ? app.evaluate(`return document.querySelector('[data-testid="order-trade-no"]')?.textContent ?? null`) : null), {
            timeoutMs: 20000,
          });
          const orders = await (await fetch(`http://127.0.0.1:${panel.ports.admin ?? Object.values(panel.ports)[0]}/admin/panel/orders?email=${encodeURIComponent(DEMO.email)}`)).json();
          const order = orders.orders.find((o) => o.trade_no === tradeNo);
          assertEqual([order?.period, order?.status], ['quarter_price', 0], 'the order at the panel:');
          await shot('narrow-shop-payment');
          await click(app, '[data-method="1"]');
          await click(app, '[data-testid="confirm-payment"]');
          await waitFor('the code to scan', () => app.evaluate(`return !!document.querySelector('[data-testid="checkout-qrcode"] svg') || null`));
          const link = await waitFor('the browser to be given the payment page', () => (fs.existsSync(linkRecorder) ? fs.readFileSync(linkRecorder, 'utf8').trim() || null : null), {
            timeoutMs: 20000,
          });
          assertEqual(new URL(link).pathname, `/pay/${tradeNo}`, 'the page opened:');
          await shot('narrow-shop-checkout');
          // Paying on that page, as the user would in the browser; the shop's watch notices.
          const paid = await fetch(link, { method: 'POST', signal: AbortSignal.timeout(5000) });
          assertEqual(paid.status, 200, 'the payment page:');
          await waitFor('the success screen', async () => (await step()) === 'success', { timeoutMs: 20000 });
          await shot('narrow-shop-success');
          await click(app, '[data-testid="shop-done"]');
          await waitFor('the plan list again', async () => (await step()) === 'select');
        },
      ],
    ],
    {
      start: async () => {
        const xdg = makeXdg();
        // A folder handler that writes down what it is asked to open.
        recorder = path.join(xdg.root, 'opened.txt');
        const apps = path.join(xdg.XDG_DATA_HOME, 'applications');
        fs.mkdirSync(apps, { recursive: true });
        fs.writeFileSync(
          path.join(apps, 'folder-recorder.desktop'),
          `[Desktop Entry]\nType=Application\nName=Folder recorder\nExec=sh -c 'echo "$1" > ${recorder}' sh %u\nMimeType=inode/directory;\nNoDisplay=true\n`,
        );
        // A web browser that writes down the page it is asked to open.
        linkRecorder = path.join(xdg.root, 'links.txt');
        fs.writeFileSync(
          path.join(apps, 'link-recorder.desktop'),
          `[Desktop Entry]\nType=Application\nName=Link recorder\nExec=sh -c 'echo "$1" >> ${linkRecorder}' sh %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n`,
        );
        fs.writeFileSync(
          path.join(xdg.XDG_CONFIG_HOME, 'mimeapps.list'),
          '[Default Applications]\ninode/directory=folder-recorder.desktop\nx-scheme-handler/http=link-recorder.desktop\nx-scheme-handler/https=link-recorder.desktop\n',
        );
        const bus = await startBus(xdg);
        const app = await startApp({
          xdg,
          env: {
            LANGUAGE: 'en_US',
            LANG: 'C.UTF-8',
            XDG_CURRENT_DESKTOP: 'GNOME',
            DBUS_SESSION_BUS_ADDRESS: bus.address,
            CORVESSA_DEV_DIR: makeDevDir(xdg.root),
          },
        });
        app.bus = bus;
        const stop = app.stop;
        app.stop = async () => {
          await stop();
          stopBus(bus);
        };
        return app;
      },
      deadlineMs: 170000,
    },
  );
} finally {
  await stopPanel(panel);
}
