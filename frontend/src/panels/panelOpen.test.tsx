import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
vi.mock('../bridge', () => import('../bridge.fake'));
import type { ComponentType } from 'react';
import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import { fakeBridge } from '../bridge.fake';
import { LanguageProvider } from '../i18n/LanguageProvider';
import { OssConfigProvider } from '../init/OssConfigProvider';
import { ToastProvider } from '../shell/toast';
import { stopPolling } from '../orders/orderPoller';
import { fetchPanelData, forgetPanelData, invalidatePanelData, peekPanelData, type PanelDataKey } from '../account/panelData';
import { InvitePanel } from '../account/InvitePanel';
import { NoticesPanel } from '../account/NoticesPanel';
import { TrafficLogPanel } from '../account/TrafficLogPanel';
import { OrdersPanel } from '../orders/OrdersPanel';
import { ShopPanel } from '../shop/ShopPanel';
import type { PanelProps } from './table';
import type { CommandName } from '../commands';

const DAY = 86400;
const NOW = 1_765_000_000;
const order = (i: number, name = `Plan ${i}`) => ({
  trade_no: `T${i}`,
  status: 3,
  period: 'month_price',
  total_amount: 1000,
  created_at: NOW - i * 3600,
  plan: { name, transfer_enable: 100, month_price: 1000 },
});
const trafficRows = (n: number) => Array.from({ length: n }, (_, i) => ({ record_at: NOW - i * DAY, u: 1000, d: 5000 }));

// Each panel with its data key, the command behind it, a first and a newer answer, and how the
// newer answer shows.
const CASES: [string, ComponentType<PanelProps>, PanelDataKey, CommandName, unknown, unknown, () => boolean][] = [
  ['orders', OrdersPanel, 'orders', 'fetch_orders', [order(1, 'Old plan')], [order(2, 'New plan')], () => !!screen.queryByText('New plan')],
  ['traffic log', TrafficLogPanel, 'traffic_log', 'get_traffic_log', trafficRows(2), trafficRows(3), () => document.querySelectorAll('[data-day]').length === 3],
  [
    'invitations',
    InvitePanel,
    'invite_info',
    'get_invite_info',
    { stat: { commission_rate: 10, registered_users: 1 }, codes: [{ code: 'OLDCODE', status: 1 }] },
    { stat: { commission_rate: 10, registered_users: 2 }, codes: [{ code: 'NEWCODE', status: 1 }] },
    () => !!screen.queryByText('NEWCODE'),
  ],
  [
    'notices',
    NoticesPanel,
    'notices',
    'get_notices',
    [{ id: 1, title: 'Old notice', content: 'a', show: true, created_at: NOW }],
    [{ id: 2, title: 'New notice', content: 'b', show: true, created_at: NOW }],
    () => !!screen.queryByText('New notice'),
  ],
  [
    'shop',
    ShopPanel,
    'plans',
    'fetch_plans',
    [{ id: 1, name: 'Old plan', show: 1, transfer_enable: 10, month_price: 100 }],
    [{ id: 2, name: 'New plan', show: 1, transfer_enable: 10, month_price: 100 }],
    () => !!screen.queryByText('New plan'),
  ],
];

function open(Panel: ComponentType<PanelProps>) {
  return render(
    <LanguageProvider>
      <OssConfigProvider>
        <ToastProvider>
          <Panel user={null} onClose={() => {}} onLogout={() => {}} onViewChange={() => {}} onSupport={() => {}} />
        </ToastProvider>
      </OssConfigProvider>
    </LanguageProvider>,
  );
}

// jsdom lays nothing out: the panel body gets a 600 px viewport and every list row 80 px.
const sizes = {
  clientHeight: (el: HTMLElement) => (el.hasAttribute('data-panel-body') ? 600 : 0),
  offsetHeight: (el: HTMLElement) => (el.hasAttribute('data-index') ? 80 : 0),
};
const real = Object.fromEntries(Object.keys(sizes).map((k) => [k, Object.getOwnPropertyDescriptor(HTMLElement.prototype, k) ?? Object.getOwnPropertyDescriptor(Element.prototype, k)]));
beforeEach(() => {
  for (const [k, f] of Object.entries(sizes))
    Object.defineProperty(HTMLElement.prototype, k, { configurable: true, get(this: HTMLElement) { return f(this); } });
  fakeBridge.reset();
  forgetPanelData();
  localStorage.setItem('valdorin-language', 'en');
  fakeBridge.answer('fetch_orders', []);
  fakeBridge.answer('invalidate_cache', null);
});
afterEach(() => {
  for (const [k, d] of Object.entries(real)) {
    if (d) Object.defineProperty(HTMLElement.prototype, k, d);
    else delete (HTMLElement.prototype as unknown as Record<string, unknown>)[k];
  }
  stopPolling();
  cleanup();
});

describe('opening a panel whose data the page holds', () => {
  it.each(CASES)('%s: paints the kept data in its first render, then takes the revalidated answer', async (_, Panel, key, command, first, newer, showsNewer) => {
    fakeBridge.answer(command, first);
    await fetchPanelData(key);
    let answer!: (v: unknown) => void;
    fakeBridge.answer(command, () => new Promise((r) => (answer = r)));
    const before = fakeBridge.callsOf(command).length;

    open(Panel);
    // Synchronously after the render: the data, no skeleton, no spinning refresh.
    expect(document.querySelector('[data-testid="panel-skeleton"]')).toBeNull();
    expect(document.querySelector('[data-testid="panel-refresh"] .animate-spin')).toBeNull();
    expect(document.querySelector('[data-panel-body]')!.textContent).toMatch(/Old|OLDCODE|\d{4}-\d{2}-\d{2}/);

    // The revalidation runs behind the kept data and replaces it when it answers.
    await waitFor(() => expect(fakeBridge.callsOf(command).length).toBe(before + 1));
    await act(async () => answer(newer));
    await waitFor(() => expect(showsNewer()).toBe(true));
    expect(peekPanelData(key)).toEqual(newer);
  });

  it.each(CASES)('%s: without kept data shows the skeleton until the first answer', async (_, Panel, key, command, first) => {
    fakeBridge.answer(command, first);
    open(Panel);
    expect(document.querySelector('[data-testid="panel-skeleton"]')).not.toBeNull();
    await waitFor(() => expect(document.querySelector('[data-testid="panel-skeleton"]')).toBeNull());
    expect(peekPanelData(key)).toEqual(first);
  });

  it('forgets kept data on invalidation, here and natively, and on sign-out', async () => {
    fakeBridge.answer('fetch_orders', [order(1)]);
    fakeBridge.answer('get_traffic_log', trafficRows(1));
    await fetchPanelData('orders');
    await fetchPanelData('traffic_log');
    await invalidatePanelData('orders');
    expect(peekPanelData('orders')).toBeUndefined();
    expect(fakeBridge.callsOf('invalidate_cache')).toEqual([{ key: 'orders' }]);
    expect(peekPanelData('traffic_log')).toBeDefined();
    forgetPanelData();
    expect(peekPanelData('traffic_log')).toBeUndefined();
  });

  it('a failed revalidation keeps the kept data on screen', async () => {
    fakeBridge.answer('get_traffic_log', trafficRows(2));
    await fetchPanelData('traffic_log');
    fakeBridge.reject('get_traffic_log', '{"code":4003,"message":"down"}');
    open(TrafficLogPanel);
    await waitFor(() => expect(fakeBridge.callsOf('get_traffic_log').length).toBe(2));
    await act(async () => {});
    expect(document.querySelectorAll('[data-day]').length).toBe(2);
    expect(peekPanelData('traffic_log')).toEqual(trafficRows(2));
  });
});

describe('long lists', () => {
  it.each([
    ['500 orders', OrdersPanel, 'fetch_orders', Array.from({ length: 500 }, (_, i) => order(i)), '[data-order]', 'order-list', 500],
    ['1,000 traffic days', TrafficLogPanel, 'get_traffic_log', trafficRows(1000), '[data-day]', 'traffic-days', 1000],
  ] as const)('%s: only a window of rows is in the page, and it follows the scroll', async (_, Panel, command, rows, rowCss, listId, count) => {
    fakeBridge.answer(command, rows);
    open(Panel as ComponentType<PanelProps>);
    const list = await screen.findByTestId(listId);
    await waitFor(() => expect(document.querySelectorAll(rowCss).length).toBeGreaterThan(0));
    expect(list.dataset.rows).toBe(String(count));
    const shown = () => [...document.querySelectorAll<HTMLElement>(rowCss)];
    expect(shown().length).toBeLessThan(40);
    // The list is as tall as all its rows, so the scroll bar covers the whole list.
    expect(parseFloat(list.style.height)).toBeGreaterThan(count * 50);
    const firstBefore = shown()[0].outerHTML;

    const body = document.querySelector<HTMLElement>('[data-panel-body]')!;
    await act(async () => {
      body.scrollTop = parseFloat(list.style.height) / 2;
      body.dispatchEvent(new Event('scroll'));
    });
    await waitFor(() => expect(shown()[0].outerHTML).not.toBe(firstBefore));
    expect(shown().length).toBeLessThan(40);
  });
});
