import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
vi.mock('../bridge', () => import('../bridge.fake'));
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { fakeBridge } from '../bridge.fake';
import { LanguageProvider } from '../i18n/LanguageProvider';
import { OssConfigProvider } from '../init/OssConfigProvider';
import { stopPolling } from '../orders/orderPoller';
import { ToastProvider } from '../shell/toast';
import { ShopPanel } from './ShopPanel';
import { successMessageKey } from './useShop';

const PLAN = { id: 1, name: 'Basic', show: 1, transfer_enable: 100, month_price: 1000, year_price: 9000, content: '["Fast"]' };

function script(total: number) {
  fakeBridge.answer('fetch_plans', [PLAN, { ...PLAN, id: 9, name: 'Hidden', show: 0 }]);
  fakeBridge.answer('fetch_orders', [{ trade_no: 'OLD1', status: 0 }, { trade_no: 'DONE', status: 3 }, { trade_no: 'OLD2', status: 0 }]);
  for (const c of ['cancel_order', 'invalidate_cache'] as const) fakeBridge.answer(c, null);
  fakeBridge.answer('check_coupon', { valid: true, type: 2, value: 10, name: 'Welcome' });
  fakeBridge.answer('save_order', 'T1');
  fakeBridge.answer('get_order_detail', { trade_no: 'T1', status: 0, total_amount: total, plan: { name: 'Basic' } });
  // As the real panel lists them: switched-on methods only, without "enable" or "sort".
  fakeBridge.answer('get_payment_methods', [{ id: 1, name: 'Alipay', handling_fee_percent: null }, { id: 2, name: 'Card', handling_fee_percent: '2.50' }]);
}

const renderShop = () =>
  render(
    <LanguageProvider>
      <OssConfigProvider>
        <ToastProvider>
          <ShopPanel user={null} onClose={() => {}} onLogout={() => {}} onViewChange={() => {}} onSupport={() => {}} />
        </ToastProvider>
      </OssConfigProvider>
    </LanguageProvider>,
  );


beforeEach(() => {
  fakeBridge.reset();
  localStorage.setItem('valdorin-language', 'en');
});
afterEach(() => {
  stopPolling();
  cleanup();
});

describe('the shop', () => {
  it('offers shown plans only, cancels older unpaid orders before saving, and lists methods without "enable"', async () => {
    script(900);
    renderShop();
    expect(await screen.findByText('Basic')).toBeTruthy();
    expect(screen.queryByText('Hidden')).toBeNull();
    fireEvent.click(screen.getByText('Basic'));
    fireEvent.change(screen.getByTestId('coupon-input'), { target: { value: ' WELCOME10 ' } });
    fireEvent.click(screen.getByTestId('coupon-verify'));
    await screen.findByTestId('coupon-applied');
    expect(screen.getByTestId('amount-due').textContent).toBe('¥10.00¥9.00');
    fireEvent.click(screen.getByTestId('buy-now'));
    await screen.findByTestId('method-grid');
    expect(fakeBridge.callsOf('cancel_order')).toEqual([{ tradeNo: 'OLD1' }, { tradeNo: 'OLD2' }]);
    expect(fakeBridge.callsOf('save_order')).toEqual([{ planId: 1, period: 'month_price', couponCode: 'WELCOME10' }]);
    expect(screen.getByTestId('method-grid').querySelectorAll('[data-method]')).toHaveLength(2);
    expect(screen.getByTestId('method-grid').textContent).toMatch(/Card.*2\.5%/);
  });

  it('a payment link the desktop will not open keeps the order: the link is shown and the order watched', async () => {
    script(900);
    fakeBridge.answer('checkout_order', { payment_type: 'redirect', data: 'alipays://platformapi/startapp?x=1' });
    fakeBridge.reject('open_external_url', JSON.stringify({ code: 'E5003', category: 'config', message: 'Only http:// and https:// addresses can be opened' }));
    renderShop();
    fireEvent.click(await screen.findByText('Basic'));
    fireEvent.click(screen.getByTestId('buy-now'));
    fireEvent.click(await screen.findByText('Alipay'));
    fireEvent.click(screen.getByTestId('confirm-payment'));
    expect((await screen.findByTestId('payment-link')).textContent).toBe('alipays://platformapi/startapp?x=1');
    expect(screen.queryByText('Checkout failed')).toBeNull();
    await waitFor(() => expect(fakeBridge.callsOf('get_order_detail').length).toBeGreaterThanOrEqual(2)); // the watch runs
  });

  it('an order with nothing to pay ends on success without choosing a method', async () => {
    script(0);
    fakeBridge.answer('checkout_order', { payment_type: null, data: null });
    renderShop();
    fireEvent.click(await screen.findByText('Basic'));
    await act(async () => fireEvent.click(screen.getByTestId('buy-now')));
    await screen.findByTestId('shop-success');
    expect(fakeBridge.callsOf('checkout_order')).toEqual([{ tradeNo: 'T1', method: 1 }]);
    expect(screen.queryByTestId('method-grid')).toBeNull();
  });
});

describe('success line', () => {
  it.each([
    ['settled by the balance', { total_amount: 0, balance_amount: 1200 }, 'order_success_msg'],
    ['paid by QR code or payment page', { total_amount: 1200, balance_amount: 0 }, 'order_paid_msg'],
    ['partly balance, rest paid outside', { total_amount: 300, balance_amount: 900 }, 'order_paid_msg'],
    ['free through a coupon', { total_amount: 0, balance_amount: 0 }, 'order_paid_msg'],
    ['amounts missing', {}, 'order_paid_msg'],
  ] as const)('%s', (_, order, key) => {
    expect(successMessageKey(order)).toBe(key);
  });
  it('no order known', () => expect(successMessageKey(null)).toBe('order_paid_msg'));
});
