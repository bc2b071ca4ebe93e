import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
vi.mock('../bridge', () => import('../bridge.fake'));
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { fakeBridge } from '../bridge.fake';
import { forgetPanelData } from '../account/panelData';
import { LanguageProvider } from '../i18n/LanguageProvider';
import { OssConfigProvider } from '../init/OssConfigProvider';
import { stopPolling } from '../orders/orderPoller';
import { ToastProvider } from '../shell/toast';
import { STORAGE_KEYS } from '../shell/storage';
import MobileShop from './MobileShop';
import { PLANS_CACHE_TTL_MS } from './plansCache';

const BASIC = { id: 1, name: 'Basic', show: 1, transfer_enable: 100, device_limit: 3, month_price: 1000, year_price: 9000, content: '["Fast lines", {"feature": "No logs"}, {"feature": "P2P", "support": false}]' };
const PACK = { id: 3, name: 'Pack', show: 1, transfer_enable: 50, onetime_price: 4900, content: '<p>One <b>time</b></p>' };
const YEARLY = { id: 5, name: 'Yearly', show: true, transfer_enable: 2048, year_price: 19900, content: null };

function script({ total = 9000, checkout = { payment_type: 'qrcode', data: 'https://pay.example.test/T1' } as unknown } = {}) {
  fakeBridge.answer('fetch_plans', [BASIC, PACK, YEARLY, { ...BASIC, id: 9, name: 'Hidden', show: 0 }]);
  fakeBridge.answer('fetch_orders', [{ trade_no: 'OLD1', status: 0 }, { trade_no: 'DONE', status: 3 }]);
  for (const c of ['cancel_order', 'invalidate_cache', 'open_external_url'] as const) fakeBridge.answer(c, null);
  fakeBridge.answer('save_order', 'T1');
  // The order as created, then as the payment watch finds it once paid.
  fakeBridge.answer('get_order_detail', (_args: unknown, n: number) => ({ trade_no: 'T1', status: n === 1 ? 0 : 3, total_amount: total, plan: { name: 'Basic' } }));
  fakeBridge.answer('get_payment_methods', [{ id: 1, name: 'Alipay', handling_fee_percent: null }, { id: 2, name: 'Card', handling_fee_percent: '2.50' }]);
  fakeBridge.answer('checkout_order', checkout);
}

const renderShop = () =>
  render(
    <LanguageProvider>
      <OssConfigProvider>
        <ToastProvider>
          <MobileShop />
        </ToastProvider>
      </OssConfigProvider>
    </LanguageProvider>,
  );

const step = () => screen.getByTestId('mobile-shop').dataset.step;
const plan = (id: number) => screen.getByTestId('plan-list').querySelector(`[data-plan="${id}"]`) as HTMLElement;

beforeEach(() => {
  fakeBridge.reset();
  forgetPanelData();
  sessionStorage.clear();
  localStorage.setItem('valdorin-language', 'en');
});
afterEach(() => {
  stopPolling();
  cleanup();
});

describe('the phone shop', () => {
  it('walks list, plan, coupon, order, method, payment and success, one screen at a time', async () => {
    script();
    fakeBridge.answer('check_coupon', (args: unknown) =>
      (args as { code: string }).code === 'WELCOME10' ? { valid: true, type: 2, value: 10, name: 'Welcome' } : { valid: false, error: 'Coupon expired' },
    );
    renderShop();
    await screen.findByTestId('plan-list');
    // Periodic plans only, each priced by the month where it has one, else by its first period.
    expect([...screen.getByTestId('plan-list').querySelectorAll('[data-plan]')].map((p) => p.getAttribute('data-plan'))).toEqual(['1', '5']);
    expect(within(plan(1)).getByTestId('plan-price').textContent).toBe('¥10.00 / Monthly');
    expect(within(plan(5)).getByTestId('plan-price').textContent).toBe('¥199.00 / Annual');
    expect(within(plan(1)).getByTestId('plan-summary').textContent).toBe('Fast lines · No logs');
    expect(plan(5).textContent).toContain('2.00 TB');

    fireEvent.click(plan(1));
    expect(step()).toBe('detail');
    expect(screen.getByTestId('plan-features').textContent).toBe('Fast linesNo logsP2P');
    expect(screen.getByTestId('amount-due').textContent).toBe('¥10.00');
    fireEvent.click(document.querySelector('[data-period="year_price"]') as HTMLElement);
    expect(screen.getByTestId('amount-due').textContent).toBe('¥90.00');

    // A refused coupon says why; a good one strikes the full amount through.
    fireEvent.change(screen.getByTestId('coupon-input'), { target: { value: 'OLD' } });
    fireEvent.click(screen.getByTestId('coupon-verify'));
    expect((await screen.findByTestId('coupon-result')).textContent).toBe('Coupon expired');
    fireEvent.change(screen.getByTestId('coupon-input'), { target: { value: ' WELCOME10 ' } });
    expect(screen.queryByTestId('coupon-result')).toBeNull();
    fireEvent.click(screen.getByTestId('coupon-verify'));
    await waitFor(() => expect(screen.getByTestId('coupon-result').dataset.valid).toBe('true'));
    expect(screen.getByTestId('amount-due').textContent).toBe('¥90.00¥81.00');

    fireEvent.click(screen.getByTestId('buy-now'));
    await screen.findByTestId('method-grid');
    expect(step()).toBe('payment');
    expect(fakeBridge.callsOf('cancel_order')).toEqual([{ tradeNo: 'OLD1' }]);
    expect(fakeBridge.callsOf('save_order')).toEqual([{ planId: 1, period: 'year_price', couponCode: 'WELCOME10' }]);
    expect(screen.getByTestId('order-trade-no').textContent).toBe('T1');
    expect((screen.getByTestId('confirm-payment') as HTMLButtonElement).disabled).toBe(true);

    // A code to scan that is also a web link: the phone opens it as well, and the watch finds it paid.
    fireEvent.click(screen.getByText('Alipay'));
    fireEvent.click(screen.getByTestId('confirm-payment'));
    await screen.findByTestId('shop-success');
    expect(fakeBridge.callsOf('checkout_order')).toEqual([{ tradeNo: 'T1', method: 1 }]);
    expect(fakeBridge.callsOf('open_external_url')).toEqual([{ url: 'https://pay.example.test/T1' }]);
    expect(await screen.findByText('Payment successful')).toBeTruthy();
    // Paid by scanning, not by the balance: the success screen must not say otherwise.
    expect(screen.getByTestId('shop-success').textContent).toContain('Your order has been paid.');
    expect(screen.getByTestId('shop-success').textContent).not.toContain('balance');

    fireEvent.click(screen.getByTestId('shop-done'));
    expect(step()).toBe('select');
    await screen.findByTestId('plan-list');
  });

  it('a code to scan is also opened when it is a payment link; a payment page opens at once', async () => {
    for (const [checkout, opened, shown] of [
      [{ payment_type: 'qrcode', data: 'weixin://wxpay/bizpayurl?pr=abc' }, [{ url: 'weixin://wxpay/bizpayurl?pr=abc' }], 'checkout-qrcode'],
      [{ payment_type: 'qrcode', data: 'data:image/png;base64,AAAA' }, [], 'checkout-qrcode'],
      [{ payment_type: 'redirect', data: 'https://pay.example.test/T1' }, [{ url: 'https://pay.example.test/T1' }], 'checkout-redirect'],
    ] as const) {
      fakeBridge.reset();
      forgetPanelData();
      script({ checkout });
      // The order stays unpaid.
      fakeBridge.answer('get_order_detail', { trade_no: 'T1', status: 0, total_amount: 9000, plan: { name: 'Basic' } });
      renderShop();
      fireEvent.click(await screen.findByText('Basic'));
      fireEvent.click(screen.getByTestId('buy-now'));
      fireEvent.click(await screen.findByText('Card'));
      fireEvent.click(screen.getByTestId('confirm-payment'));
      await screen.findByTestId(shown);
      expect(step()).toBe('checkout');
      expect(fakeBridge.callsOf('open_external_url')).toEqual(opened);
      // Cancelling leaves the order to the panel and starts over.
      fireEvent.click(screen.getByTestId('cancel-checkout'));
      expect(step()).toBe('select');
      stopPolling();
      cleanup();
    }
  });

  it('an order with nothing to pay goes straight to success; back from a plan keeps the list', async () => {
    script({ total: 0, checkout: true });
    renderShop();
    fireEvent.click(await screen.findByText('Basic'));
    fireEvent.click(screen.getByTestId('shop-back'));
    expect(step()).toBe('select');
    // The one-time tab lists the pack, whose HTML description gives no summary line.
    fireEvent.click(document.querySelector('[data-plan-type="onetime"]') as HTMLElement);
    expect(within(plan(3)).queryByTestId('plan-summary')).toBeNull();
    fireEvent.click(plan(3));
    expect(screen.queryByText('Billing period')).toBeNull();
    expect(screen.getByTestId('amount-due').textContent).toBe('¥49.00');
    fireEvent.click(screen.getByTestId('buy-now'));
    await screen.findByTestId('shop-success');
    expect(fakeBridge.callsOf('save_order')).toEqual([{ planId: 3, period: 'onetime_price', couponCode: null }]);
    expect(fakeBridge.callsOf('checkout_order')).toEqual([{ tradeNo: 'T1', method: 1 }]);
  });

  it('reuses the session copy of the plans for five minutes', async () => {
    const now = Date.now();
    for (const [age, asks] of [
      [PLANS_CACHE_TTL_MS - 10_000, false],
      [PLANS_CACHE_TTL_MS + 1, true],
    ] as const) {
      fakeBridge.reset();
      forgetPanelData();
      script();
      sessionStorage.setItem(STORAGE_KEYS.plansCache, JSON.stringify({ data: [{ ...YEARLY, name: 'Kept' }], timestamp: now - age }));
      renderShop();
      await screen.findByTestId('plan-list');
      expect(fakeBridge.callsOf('fetch_plans').length).toBe(asks ? 1 : 0);
      expect(screen.getByTestId('plan-list').textContent).toContain(asks ? 'Basic' : 'Kept');
      if (asks) {
        // What the panel answered is the new copy.
        const stored = JSON.parse(sessionStorage.getItem(STORAGE_KEYS.plansCache) ?? '{}');
        expect(stored.data.map((p: { id: number }) => p.id)).toEqual([1, 3, 5]);
        expect(Math.abs(stored.timestamp - Date.now())).toBeLessThan(5000);
      }
      cleanup();
    }
  });

  it('redeems a gift card from the header as typed', async () => {
    script();
    fakeBridge.answer('redeem_gift_card', { success: true, type: 3, value: 10 });
    renderShop();
    await screen.findByTestId('plan-list');
    fireEvent.click(screen.getByTestId('gift-card-open'));
    fireEvent.change(screen.getByTestId('gift-card-input'), { target: { value: ' gift-10gb ' } });
    expect((screen.getByTestId('gift-card-input') as HTMLInputElement).value).toBe(' gift-10gb ');
    fireEvent.click(screen.getByRole('button', { name: 'Redeem' }));
    await waitFor(() => expect(screen.queryByTestId('gift-card-modal')).toBeNull());
    expect(fakeBridge.callsOf('redeem_gift_card')).toEqual([{ code: 'gift-10gb' }]);
  });
});
