import { afterEach, describe, expect, it } from 'vitest';
import { act, cleanup, renderHook } from '@testing-library/react';
import type { User } from '../init/types';
import { computeAlerts, useUserAlerts } from './useUserAlerts';

const NOW = Date.UTC(2025, 0, 10, 12);
const DAY = 86400;
const user = (used: number, total: number | undefined, expiresIn: number | null): User => ({
  email: 'a@b.test',
  transfer_enable: total,
  upload_traffic: used / 2,
  download_traffic: used / 2,
  expired_at: expiresIn === null ? null : NOW / 1000 + expiresIn,
});

afterEach(cleanup);

describe('usage alerts', () => {
  it.each<[string, User | null, string[]]>([
    ['nothing to say', user(10, 100, 30 * DAY), []],
    ['exactly 90 %', user(90, 100, null), ['traffic_90:流量已使用 90%，即将用尽']],
    ['rounds the figure', user(94.6, 100, null), ['traffic_90:流量已使用 95%，即将用尽']],
    ['exactly 100 % is only exhausted', user(100, 100, null), ['traffic_exhausted:流量已用尽，请充值或购买套餐']],
    ['no transfer_enable never warns about traffic', user(1e12, undefined, null), []],
    ['zero transfer_enable never warns', user(5, 0, null), []],
    ['3 days and some hours ahead', user(0, 100, 3 * DAY + 5 * 3600), ['expiring_soon:订阅将在 3 天后到期']],
    ['a few hours ahead is 0 days', user(0, 100, 5 * 3600), ['expiring_soon:订阅将在 0 天后到期']],
    ['4 days ahead is quiet', user(0, 100, 4 * DAY), []],
    ['a few hours ago', user(0, 100, -3 * 3600), ['expired:订阅已到期，请续费']],
    ['traffic first, then expiry', user(100, 100, -DAY), ['traffic_exhausted:流量已用尽，请充值或购买套餐', 'expired:订阅已到期，请续费']],
    ['expired_at 0 means no expiry', { ...user(0, 100, null), expired_at: 0 }, []],
    ['no user', null, []],
  ])('%s', (_name, u, expected) => {
    expect(computeAlerts(u, NOW).map((a) => `${a.type}:${a.message}`)).toEqual(expected);
  });

  it('a dismissed type stays hidden across refreshed records; a new type shows', () => {
    const { result, rerender } = renderHook(({ u }) => useUserAlerts(u), { initialProps: { u: user(0.9e11, 1e11, null) } });
    expect(result.current.alerts.map((a) => [a.type, a.dismissed])).toEqual([['traffic_90', false]]);
    act(() => result.current.dismissAlert('traffic_90'));
    expect(result.current.alerts[0].dismissed).toBe(true);
    rerender({ u: user(0.95e11, 1e11, null) });
    expect(result.current.alerts.map((a) => [a.type, a.dismissed])).toEqual([['traffic_90', true]]);
    rerender({ u: user(1e11, 1e11, null) });
    expect(result.current.alerts.map((a) => [a.type, a.dismissed])).toEqual([['traffic_exhausted', false]]);
    act(() => result.current.clearAlerts());
    expect(result.current.alerts).toEqual([]);
  });
});
