// The real app against the stand-in service: a plan is bought with a coupon and paid through the
// stand-in's admin area while the orders panel watches; another order is cancelled; an invite
// code is made and shown with its link.
import { assert, assertEqual, makeXdg, runChecks, startApp, waitFor } from './harness.mjs';
import { artifactDir, click, makeDevDir, panelAdmin, screenshot, signIn, startPanel, stopPanel, type, waitView } from './user_road.mjs';

const shots = artifactDir('purchase_road');
let panel;
try {
  panel = await startPanel();
} catch (e) {
  console.log(`FAIL stand-in service: ${e.message}`);
  console.log('account panels: FAILED');
  process.exit(1);
}

const PANELS_OPEN = `return [...document.querySelectorAll('[data-panel]')].map((p) => p.dataset.panel)`;
const text = (app, css) => app.evaluate(`const el = document.querySelector(arguments[0]); return el ? el.textContent.trim() : null`, [css]);

// Clicks `css` and resolves with the milliseconds until the panel `id` is in a painted frame.
async function openPanel(app, css, id) {
  await waitFor(`${css} to be shown`, () => app.evaluate(`return !!document.querySelector(arguments[0])`, [css]));
  const ms = await app.evaluateAsync(
    `const [css, id, done] = arguments;
     const t0 = performance.now();
     document.querySelector(css).click();
     const wait = () => document.querySelector('[data-panel="' + id + '"]')
       ? requestAnimationFrame(() => done(performance.now() - t0))
       : requestAnimationFrame(wait);
     wait();`,
    [css, id],
  );
  const open = await waitFor(`only the ${id} panel`, async () => {
    const list = await app.evaluate(PANELS_OPEN);
    return list.length === 1 && list[0] === id ? list : null;
  });
  assertEqual(open, [id]);
  return ms;
}

// The important notice opens a second after the main view; it is put away so the panels show.
async function dismissNotice(app) {
  await waitFor(
    'the important notice',
    () =>
      app.evaluate(
        `const b = [...document.querySelectorAll('button')].find((x) => ['Got it', '我知道了'].includes(x.textContent.trim()));
         if (b) b.click();
         return !!b;`,
      ),
    { timeoutMs: 8000 },
  ).catch(() => {});
}

const closePanel = async (app) => {
  await click(app, '[data-panel] [data-testid="panel-close"]');
  await waitFor('no panel', async () => (await app.evaluate(PANELS_OPEN)).length === 0);
};

const xdg = makeXdg();
const env = { LANGUAGE: 'en_US', LANG: 'C.UTF-8', CORVESSA_DEV_DIR: makeDevDir(xdg.root) };
let tradeNo = null;

try {
  await runChecks(
    'purchase road',
    [
      ['page loads from app://', (app) => app.waitForPage()],
      ['signing in with the demo account shows the main view', async (app) => {
        await signIn(app);
        await dismissNotice(app);
      }],
      [
        'buying a plan: plan, period, coupon, order, method, then paid through the admin area while the orders panel watches',
        async (app) => {
          await openPanel(app, '[data-testid="purchase-banner"]', 'shop');
          await click(app, '[data-plan="1"]');
          await click(app, '[data-period="month_price"]');
          await type(app, '[data-testid="coupon-input"]', 'WELCOME10');
          await click(app, '[data-testid="coupon-verify"]');
          await waitFor('the applied coupon', () => text(app, '[data-testid="coupon-applied"]'));
          await click(app, '[data-testid="buy-now"]');
          tradeNo = await waitFor('the created order', () => text(app, '[data-testid="shop-payment"] [data-testid="order-trade-no"]'), { timeoutMs: 20000 });
          const methods = await app.evaluate(`return [...document.querySelectorAll('[data-method]')].map((m) => m.dataset.method)`);
          assertEqual(methods, ['1', '2'], 'the panel lists its switched-on methods without an "enable" key:');
          await screenshot(app, shots, 'shop-payment');
          // Back leaves the order unpaid at the panel; it is paid from the orders panel.
          await click(app, '[data-testid="overlay-back"]');
          await openPanel(app, '[data-action="settings"]', 'settings');
          await openPanel(app, '[data-service="orders"]', 'orders');
          const row = `[data-order="${tradeNo}"]`;
          await waitFor('the pending order', async () => (await app.evaluate(`return document.querySelector(arguments[0])?.dataset.status`, [row])) === '0');
          await click(app, `${row} [data-testid="order-pay"]`);
          await click(app, '[data-method="1"]');
          await click(app, '[data-testid="confirm-payment"]');
          await waitFor('the QR code', () => app.evaluate(`return !!document.querySelector('[data-testid="checkout-qrcode"] svg')`));
          await screenshot(app, shots, 'orders-qrcode');
          await panelAdmin(panel, '/admin/panel/mark-paid', { trade_no: tradeNo });
          const status = await waitFor(
            'the order to turn paid in the open panel',
            async () => {
              const s = await app.evaluate(`return document.querySelector(arguments[0])?.dataset.status`, [row]);
              return s === '3' || s === '1' ? s : null;
            },
            { timeoutMs: 20000 },
          );
          assert(['1', '3'].includes(status), `status ${status}`);
          assertEqual(await app.evaluate(`return !!document.querySelector('[data-testid="orders-payment"]')`), false, 'the pay overlay closed:');
          await screenshot(app, shots, 'orders-paid');
        },
      ],
      [
        'cancelling another order',
        async (app) => {
          await openPanel(app, '[data-testid="purchase-banner"]', 'shop');
          await click(app, '[data-plan-type="onetime"]');
          await click(app, '[data-plan="3"]');
          await click(app, '[data-testid="buy-now"]');
          const other = await waitFor('the second order', () => text(app, '[data-testid="shop-payment"] [data-testid="order-trade-no"]'), { timeoutMs: 20000 });
          assert(other !== tradeNo, 'a new order');
          await click(app, '[data-testid="overlay-back"]');
          await openPanel(app, '[data-action="settings"]', 'settings');
          await openPanel(app, '[data-service="orders"]', 'orders');
          const row = `[data-order="${other}"]`;
          await click(app, `${row} [data-testid="order-cancel"]`);
          await click(app, '[data-testid="confirm-cancel"]');
          await waitFor('the cancelled order', async () => (await app.evaluate(`return document.querySelector(arguments[0])?.dataset.status`, [row])) === '2');
          await closePanel(app);
        },
      ],
      [
        'generating an invite code shows it with its link',
        async (app) => {
          await openPanel(app, '[data-action="invite"]', 'invite');
          const before = await app.evaluate(`return document.querySelectorAll('[data-invite-code]').length`);
          await click(app, '[data-testid="generate-invite"]');
          const link = await waitFor('the new code', async () => {
            const n = await app.evaluate(`return document.querySelectorAll('[data-invite-code]').length`);
            return n > before ? app.evaluate(`return document.querySelector('[data-invite-code] [data-testid="copy-link"]').dataset.copy`) : null;
          });
          assert(/^http:\/\/127\.0\.0\.1\/#\/register\?code=\w+$/.test(link), `link ${link}`);
          await screenshot(app, shots, 'invite-generated');
          await closePanel(app);
        },
      ],
    ],
    { start: () => startApp({ xdg, env }), deadlineMs: 420000 },
  );
} finally {
  await stopPanel(panel);
}
