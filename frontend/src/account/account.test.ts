import { describe, expect, it, vi } from 'vitest';
vi.mock('../bridge', () => import('../bridge.fake'));
import { getErrorInfo } from './errorInfo';
import { applyCoupon, daysLeft, formatBytes, formatGb, formatPrice, getAvailablePeriods, parsePlanContent, planCounts, type Plan } from './format';
import { inviteLink } from './invite';
import { noticePreview } from './notices';
import { groupTrafficDays } from './traffic';

const t = (key: string) => `<${key}>`;

describe('money, traffic and time formats', () => {
  it.each([
    [0, '¥0.00'],
    [1999, '¥19.99'],
    [5, '¥0.05'],
    [null, '¥0.00'],
  ])('formatPrice(%s) is %s', (cents, text) => expect(formatPrice(cents)).toBe(text));

  it.each([
    [50, '50 GB'],
    [1023, '1023 GB'],
    [1024, '1.00 TB'],
    [1536, '1.50 TB'],
  ])('formatGb(%s) is %s', (gb, text) => expect(formatGb(gb)).toBe(text));

  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.00 KB'],
    [1024 ** 2 * 1.5, '1.50 MB'],
    [1024 ** 3 - 1, '1024.00 MB'],
    [1024 ** 3, '1.00 GB'],
    [1024 ** 4 * 2, '2.00 TB'],
  ])('formatBytes(%s) is %s', (bytes, text) => expect(formatBytes(bytes)).toBe(text));

  it('counts whole days left, with never and expired', () => {
    const now = 1_800_000_000_000;
    expect(daysLeft(null, now)).toEqual({ kind: 'never' });
    expect(daysLeft(now / 1000 - 1, now)).toEqual({ kind: 'expired' });
    expect(daysLeft(now / 1000 + 86399, now)).toEqual({ kind: 'days', days: 0 });
    expect(daysLeft(now / 1000 + 3 * 86400 + 5, now)).toEqual({ kind: 'days', days: 3 });
  });
});

describe('coupon and plan arithmetic', () => {
  it.each([
    [1999, 2, 15, 1699], // floor(1999 x 85 / 100)
    [1999, 2, 100, 0],
    [1000, 1, 300, 700],
    [1000, 1, 5000, 0], // a fixed coupon larger than the price
    [999, 3, 10, 899], // any type but 1 is a percentage
  ])('applyCoupon(%s, type %s, %s) = %s', (price, type, value, result) => expect(applyCoupon(price, type, value)).toBe(result));

  const plan = (prices: Partial<Plan>): Plan => ({ id: 1, name: 'p', ...prices });
  it('offers the periods that have a price, in the fixed order, per plan type', () => {
    const p = plan({ year_price: 9000, month_price: 1000, quarter_price: null, onetime_price: 500 });
    expect(getAvailablePeriods(p, 'periodic')).toEqual(['month_price', 'year_price']);
    expect(getAvailablePeriods(p, 'onetime')).toEqual(['onetime_price']);
    expect(getAvailablePeriods(plan({ month_price: 0 }), 'periodic')).toEqual(['month_price']); // free is offered
  });

  it('counts a one-time-only plan only as one-time and a plan without prices nowhere', () => {
    expect(planCounts([plan({ onetime_price: 4900 }), plan({}), plan({ month_price: 1, onetime_price: 2 })])).toEqual({ periodic: 1, onetime: 2 });
  });

  it('reads plan descriptions as JSON features, HTML or lines', () => {
    expect(parsePlanContent('  ')).toEqual({ type: 'text', features: [] });
    expect(parsePlanContent('["Fast", {"feature": "No ads", "support": false}, {"text": ""}]')).toEqual({
      type: 'json',
      features: [{ text: 'Fast', support: true }, { text: 'No ads', support: false }],
    });
    expect(parsePlanContent('{"items": [{"text": "A", "support": null}]}').features).toEqual([{ text: 'A', support: true }]);
    expect(parsePlanContent('<p>Hi</p>')).toEqual({ type: 'html', features: [{ text: '<p>Hi</p>', support: true }] });
    expect(parsePlanContent('a < b and c > d').type).toBe('text'); // "<" not followed by a letter
    expect(parsePlanContent('[broken').features).toEqual([{ text: '[broken', support: true }]);
    expect(parsePlanContent(' One\r\n\nTwo \n').features.map((f) => f.text)).toEqual(['One', 'Two']);
    expect(parsePlanContent('One<br/>Two').type).toBe('html'); // a line break tag is markup
  });
});

describe('getErrorInfo', () => {
  const err = (code: string, category: string, message: string) => JSON.stringify({ code, category, message, details: 'd', timestamp: 1 });
  it('gives every code the native side sends for the account commands a title, with the panel’s words', () => {
    expect(getErrorInfo(err('E3003', 'runtime', '订单不存在或已支付'), t)).toEqual({ title: '<err_request_failed>', description: '订单不存在或已支付' });
    expect(getErrorInfo(err('E4003', 'network', '已达到创建数量上限'), t)).toEqual({ title: '<err_request_failed>', description: '已达到创建数量上限' });
    expect(getErrorInfo(err('E4005', 'network', 'x'), t)).toEqual({ title: '<err_session_expired>', description: '<err_sign_in_again>' });
    expect(getErrorInfo(err('E4006', 'network', 'x'), t).title).toBe('<err_timeout>');
    expect(getErrorInfo(err('E4002', 'network', 'x'), t).title).toBe('<err_network>');
  });
  it('falls back by category, and reads plain texts as unknown', () => {
    expect(getErrorInfo(err('E7001', 'browser', 'm'), t)).toEqual({ title: '<err_operation_failed>', description: 'm' });
    expect(getErrorInfo(err('E9999', 'network', 'm'), t).title).toBe('<err_network>');
    expect(getErrorInfo('Invalid args for command save_order: missing key planId', t)).toEqual({
      title: '<err_operation_failed>',
      description: 'Invalid args for command save_order: missing key planId',
    });
  });
});

describe('invitations, notices and the traffic log', () => {
  it('builds the invite link from the service address, else the page origin', () => {
    expect(inviteLink('AB C', 'https://shop.example.com/path?x=1', 'app://localhost')).toBe('https://shop.example.com/#/register?code=AB%20C');
    expect(inviteLink('ABC', null, 'app://localhost')).toBe('app://localhost/#/register?code=ABC');
    expect(inviteLink('ABC', 'not a url', 'app://localhost')).toBe('app://localhost/#/register?code=ABC');
  });

  it('previews HTML without tags and always with an ellipsis; plain text only when cut', () => {
    expect(noticePreview('<b>Short</b> news')).toBe('Short news...');
    expect(noticePreview('plain')).toBe('plain');
    expect(noticePreview('x'.repeat(120))).toBe(`${'x'.repeat(100)}...`);
  });

  it('sums entries per UTC day, newest day first', () => {
    const day1 = Date.UTC(2026, 11, 1, 1) / 1000;
    const day2 = Date.UTC(2026, 11, 2, 23) / 1000;
    const days = groupTrafficDays([
      { record_at: day1, u: 10, d: 20 },
      { record_at: day2, u: 1, d: 2 },
      { record_at: day1 + 3600, u: 5, d: 5 },
    ]);
    expect(days.map((d) => [d.key, d.upload, d.download, d.total])).toEqual([
      ['2026-12-02', 1, 2, 3],
      ['2026-12-01', 15, 25, 40],
    ]);
    expect(groupTrafficDays([])).toEqual([]);
  });
});
