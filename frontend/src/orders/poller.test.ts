import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
vi.mock('../bridge', () => import('../bridge.fake'));
import { fakeBridge } from '../bridge.fake';
import { subscriptionEvents } from '../init/subscription';
import { currentTradeNo, pollVerdict, POLL_INTERVAL_MS, setPollerClockForTests, startPolling, stopPolling } from './orderPoller';

let clock = 0;
const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};
const tick = async (ms = POLL_INTERVAL_MS) => {
  clock += ms;
  await vi.advanceTimersByTimeAsync(ms);
  await flush();
};

beforeEach(() => {
  vi.useFakeTimers();
  fakeBridge.reset();
  clock = 0;
  setPollerClockForTests(() => clock);
  fakeBridge.answer('get_user_info', { email: 'a@b.c' });
  fakeBridge.answer('fetch_and_save_subscription', { email: 'a@b.c' });
});
afterEach(() => {
  stopPolling();
  vi.useRealTimers();
});

describe('the order poller', () => {
  it.each([
    [0, 'continue'],
    [1, 'paid'],
    [2, 'cancelled'],
    [3, 'paid'],
    [4, 'continue'],
    [undefined, 'continue'],
  ])('status %s means %s', (status, verdict) => expect(pollVerdict(status as number | undefined)).toBe(verdict));

  it('checks at once and every 5 s; paid (or completed) stops it and refreshes user and subscription', async () => {
    let status = 0;
    fakeBridge.answer('get_order_detail', () => ({ trade_no: 'T1', status }));
    const paid = vi.fn();
    const user = vi.fn();
    const nodes = vi.fn();
    const off = subscriptionEvents.subscribe(nodes);
    startPolling('T1', { onPaymentSuccess: paid, onUserUpdated: user });
    await flush();
    expect(fakeBridge.callsOf('get_order_detail')).toEqual([{ tradeNo: 'T1' }]);
    await tick();
    expect(fakeBridge.callsOf('get_order_detail')).toHaveLength(2);
    status = 3;
    await tick();
    expect(paid).toHaveBeenCalledWith({ trade_no: 'T1', status: 3 });
    expect(user).toHaveBeenCalledWith({ email: 'a@b.c' });
    expect(nodes).toHaveBeenCalledTimes(1);
    expect(currentTradeNo()).toBeNull();
    await tick(POLL_INTERVAL_MS * 3);
    expect(fakeBridge.callsOf('get_order_detail')).toHaveLength(3);
    off();
  });

  it('a cancelled order stops it without success; failures and redeemed answers keep it going', async () => {
    const answers: unknown[] = [new Error('net'), { status: 4 }, { status: 2 }];
    fakeBridge.answer('get_order_detail', (_a: unknown, n: number) => {
      const a = answers[n - 1];
      if (a instanceof Error) throw JSON.stringify({ code: 'E4003', category: 'network', message: 'x' });
      return a;
    });
    const paid = vi.fn();
    startPolling('T2', { onPaymentSuccess: paid });
    await flush();
    await tick();
    expect(currentTradeNo()).toBe('T2');
    await tick();
    expect(currentTradeNo()).toBeNull();
    expect(paid).not.toHaveBeenCalled();
    expect(fakeBridge.callsOf('get_user_info')).toHaveLength(0);
  });

  it('gives up silently after 15 minutes', async () => {
    fakeBridge.answer('get_order_detail', { status: 0 });
    startPolling('T3');
    await flush();
    for (let i = 0; i < 180; i++) await tick();
    expect(currentTradeNo()).toBe('T3');
    await tick();
    expect(currentTradeNo()).toBeNull();
    expect(fakeBridge.callsOf('get_order_detail')).toHaveLength(181);
  });

  it('one order at a time: another trade number replaces the watch, the same one keeps it', async () => {
    fakeBridge.answer('get_order_detail', { status: 0 });
    const stopped = vi.fn();
    startPolling('A', { onStopped: stopped });
    startPolling('A');
    await flush();
    expect(fakeBridge.callsOf('get_order_detail')).toHaveLength(1);
    startPolling('B');
    await flush();
    expect(stopped).toHaveBeenCalledTimes(1);
    expect(currentTradeNo()).toBe('B');
    await tick();
    expect(fakeBridge.callsOf('get_order_detail').map((a) => a.tradeNo)).toEqual(['A', 'B', 'B']);
  });
});
