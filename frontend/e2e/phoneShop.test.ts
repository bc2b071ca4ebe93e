import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { PLATFORM, ok, signedIn } from './fixtures';
import { ARTIFACTS, servedChromium, ipcCalls, openPage, type Script } from './harness';

const served = servedChromium();

const TRADE_NO = '2026121715300012345678901';
const PAY_URL = `https://pay.example.test/pay/${TRADE_NO}`;
const ORDER = { trade_no: TRADE_NO, status: 0, total_amount: 8100, balance_amount: 0, plan: { name: 'Basic' } };
const shop: Script = {
  fetch_plans: {
    value: [
      { id: 1, name: 'Basic', show: 1, transfer_enable: 100, device_limit: 3, month_price: 1000, quarter_price: 2800, year_price: 9000, content: '["Streaming in HD", "3 devices at once", {"feature": "Dedicated IP", "support": false}]' },
      { id: 2, name: 'Pro', show: 1, transfer_enable: 300, device_limit: 5, speed_limit: 500, month_price: 2000, year_price: 19900, content: 'Every location on every continent, with the fastest lines first and room for every device in the household\nPriority support by mail and chat around the clock, every day of the year, in the language of your choice' },
      { id: 3, name: 'Data pack 50 GB', show: 1, transfer_enable: 50, onetime_price: 4900, content: '<p>Never <b>expires</b></p>' },
    ],
  },
  fetch_orders: { value: [] },
  check_coupon: { value: { valid: true, type: 2, value: 10, name: 'Welcome 10%' } },
  save_order: { value: TRADE_NO },
  get_order_detail: { value: ORDER },
  get_payment_methods: { value: [{ id: 1, name: 'Alipay', handling_fee_percent: null }, { id: 2, name: 'Card', handling_fee_percent: '2.50' }] },
  checkout_order: { value: { payment_type: 'qrcode', data: PAY_URL } },
  open_external_url: ok,
  cancel_order: ok,
  invalidate_cache: ok,
  get_notices: { value: [] },
};

const PHONE = { ...PLATFORM, platform: 'mobile', os: 'android', isMobile: true, isDesktop: false };
const shot = (page: Page, name: string) => page.screenshot({ path: join(ARTIFACTS, `${name}.png`) });
const setScript = (page: Page, cmd: string, answer: unknown) =>
  page.evaluate(([c, a]) => ((window as unknown as { __ipcScript: Record<string, unknown> }).__ipcScript[c] = { value: a }), [cmd, answer] as const);
const shopStep = (page: Page) => page.getByTestId('mobile-shop').getAttribute('data-step');
// A screen is photographed once its entrance has settled.
const settled = (page: Page) => page.waitForTimeout(400);

/** Buys the first plan yearly with a coupon up to the payment method, photographing each screen. */
async function toPayment(page: Page, name: string) {
  await page.locator('nav [data-tab="shop"]').click();
  await page.getByTestId('plan-list').waitFor();
  await settled(page);
  await shot(page, `${name}-1-plans`);
  // A summary longer than its line shrinks, down to three quarters, and no further.
  const scaleOf = (id: number) => page.locator(`[data-plan="${id}"] [data-testid="plan-summary"]`).evaluate((el) => getComputedStyle(el).transform);
  expect(await scaleOf(1)).toBe('none');
  expect(await scaleOf(2)).toBe('matrix(0.75, 0, 0, 0.75, 0, 0)');
  await page.locator('[data-plan="1"]').click();
  await expect.poll(() => shopStep(page)).toBe('detail');
  await page.locator('[data-period="year_price"]').click();
  await page.getByTestId('coupon-input').fill('WELCOME10');
  await page.getByTestId('coupon-verify').click();
  await page.locator('[data-testid="coupon-result"][data-valid="true"]').waitFor();
  expect(await page.getByTestId('amount-due').textContent()).toBe('¥90.00¥81.00');
  await settled(page);
  await shot(page, `${name}-2-plan`);
  await page.getByTestId('buy-now').click();
  await page.getByTestId('method-grid').waitFor();
  expect(await page.getByTestId('order-trade-no').textContent()).toBe(TRADE_NO);
  await page.locator('[data-method="2"]').click();
  await settled(page);
  await shot(page, `${name}-3-payment`);
}

describe('the phone shop in chromium', () => {
  it('buys a plan on the phone: plan, period, coupon, method, the payment link opened, paid', async () => {
    const page = await openPage(served.browser, served.origin, { ...signedIn, ...shop, get_platform_info: { value: PHONE } }, { 'valdorin-language': 'en' }, { width: 360, height: 640 });
    await page.getByTestId('mobile-layout').waitFor();
    await toPayment(page, 'phone-shop');
    const saved = (await ipcCalls(page)).filter((c) => c.cmd === 'save_order').map((c) => c.args);
    expect(saved).toEqual([{ planId: 1, period: 'year_price', couponCode: 'WELCOME10' }]);

    await page.getByTestId('confirm-payment').click();
    await page.getByTestId('checkout-qrcode').waitFor();
    await expect.poll(async () => (await ipcCalls(page)).filter((c) => c.cmd === 'open_external_url').map((c) => c.args)).toEqual([{ url: PAY_URL }]);
    await settled(page);
    await shot(page, 'phone-shop-4-checkout');
    // The tab bar stays in reach over every step.
    expect(await page.locator('nav [data-tab="home"]').isVisible()).toBe(true);

    await setScript(page, 'get_order_detail', { ...ORDER, status: 3 });
    await page.getByTestId('shop-success').waitFor({ timeout: 10_000 });
    await settled(page);
    await shot(page, 'phone-shop-5-success');
    await page.getByTestId('shop-done').click();
    await expect.poll(() => shopStep(page)).toBe('select');
    await page.context().close();
  }, 60_000);

  it('a 600 px window shows the phone shop at each step in English and Chinese, and a purchase carries over when it widens', async () => {
    for (const language of ['en', 'zh-CN']) {
      const page = await openPage(served.browser, served.origin, { ...signedIn, ...shop }, { 'valdorin-language': language }, { width: 600, height: 720 });
      await page.getByTestId('mobile-layout').waitFor();
      await toPayment(page, `narrow-shop-${language}`);
      if (language === 'zh-CN') expect(await page.getByTestId('shop-step-title').textContent()).toBe('选择支付方式');

      // Widened, the desktop shop shows the same order waiting for the same method; narrowed again,
      // the phone shop is back on the payment screen.
      await page.setViewportSize({ width: 1100, height: 720 });
      await page.locator('[data-panel="shop"] [data-testid="shop-payment"]').waitFor();
      expect(await page.locator('[data-panel="shop"] [data-testid="order-trade-no"]').textContent()).toBe(TRADE_NO);
      expect(await page.locator('[data-method="2"] svg.lucide-check').count()).toBe(1);
      await page.setViewportSize({ width: 600, height: 720 });
      await expect.poll(() => shopStep(page)).toBe('payment');

      await page.getByTestId('confirm-payment').click();
      await page.getByTestId('checkout-qrcode').waitFor();
      await settled(page);
      await shot(page, `narrow-shop-${language}-4-checkout`);
      await setScript(page, 'get_order_detail', { ...ORDER, status: 3 });
      await page.getByTestId('shop-success').waitFor({ timeout: 10_000 });
      await settled(page);
      await shot(page, `narrow-shop-${language}-5-success`);
      await page.context().close();
    }
  }, 90_000);
});
