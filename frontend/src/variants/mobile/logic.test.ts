import { describe, expect, it } from 'vitest';
import { afterBack, PHONE_START } from './MobileLayout';
import { formatDuration, formatSpeed, formatUsageBytes, phoneCountries, phoneLanguageRow, phoneScale, pushSample, emptySamples, usageOf, usageTone } from './logic';
import { phoneScreenOfView, viewOfPhoneScreen } from '../desktop/narrowView';

describe('phone page arithmetic', () => {
  it.each([
    [360, 640, 1],
    [300, 640, 300 / 360],
    [200, 400, 0.8],
    [1080, 1920, 1],
    [360, 560, 560 / 640],
    [0, 0, 0.8],
  ])('a %d x %d window scales the page by %f', (w, h, s) => {
    expect(phoneScale(w, h)).toBeCloseTo(s, 6);
  });

  it.each([
    [0, '0 B'],
    [-5, '0 B'],
    [1, '1.00 B'],
    [1023, '1023.00 B'],
    [1024, '1.00 KB'],
    [3 * 1024 ** 3, '3.00 GB'],
    [5 * 1024 ** 5, '5120.00 TB'],
  ])('%d bytes read %s', (bytes, text) => {
    expect(formatUsageBytes(bytes)).toBe(text);
  });

  it('usage: remaining never below zero, share capped, days rounded up, no expiry is endless', () => {
    const now = Date.UTC(2026, 0, 1);
    expect(usageOf({ email: 'a', upload_traffic: 40, download_traffic: 80, transfer_enable: 100, expired_at: now / 1000 + 86400 * 1.2 }, now)).toEqual({
      used: 120,
      total: 100,
      remaining: 0,
      percent: 100,
      daysLeft: 2,
    });
    expect(usageOf({ email: 'a', transfer_enable: 0, expired_at: null }, now)).toMatchObject({ percent: 0, daysLeft: null });
    expect(usageOf({ email: 'a', expired_at: now / 1000 - 10 }, now).daysLeft).toBe(0);
    expect([usageTone(95), usageTone(90), usageTone(71), usageTone(70)]).toEqual(['red', 'yellow', 'yellow', 'normal']);
  });

  it.each([
    [0, '0 B/s'],
    [1023.4, '1023 B/s'],
    [1024, '1.0 kB/s'],
    [1_048_575, '1024.0 kB/s'],
    [1_048_576, '1.0 MB/s'],
  ])('%d bytes per second read %s', (speed, text) => {
    expect(formatSpeed(speed)).toBe(text);
  });

  it('durations: hours and minutes from an hour on, else minutes and seconds', () => {
    const t = (k: string) => `<${k}>`;
    expect(formatDuration(3599, t)).toBe('59 <minutes> 59 <seconds>');
    expect(formatDuration(3600 + 5 * 60 + 9, t)).toBe('1 <hours> 5 <minutes>');
  });

  it('the speed chart keeps sixty samples in KB/s', () => {
    const next = pushSample(emptySamples(), 2048, 4096, 99);
    expect(next).toHaveLength(60);
    expect(next.at(-1)).toEqual({ time: 99, upload: 2, download: 4 });
  });

  it('the language row: an offered language is checked, another shows English unchecked', () => {
    expect(phoneLanguageRow('de')).toMatchObject({ entry: { label: 'Deutsch' }, offered: true });
    expect(phoneLanguageRow('nl')).toMatchObject({ entry: { code: 'en' }, offered: false });
    expect(phoneLanguageRow('pt').offered).toBe(false);
  });

  it('the country search matches names, codes and node names, ignoring case', () => {
    const grouped = {
      countries: [
        { code: 'JP', name: '日本', flag: '' },
        { code: 'US', name: 'United States', flag: '' },
      ],
      nodesByCountry: { JP: [{ name: 'Osaka 01', protocol: 'ss', countryCode: 'JP' }], US: [{ name: 'Dallas', protocol: 'ss', countryCode: 'US' }] },
      totalCount: 2,
      protocolStats: [],
    };
    const codes = (search: string) => phoneCountries(grouped, search).map((c) => c.country.code);
    expect(codes('')).toEqual(['JP', 'US']);
    expect(codes('osaka')).toEqual(['JP']);
    expect(codes('us')).toEqual(['US']);
    expect(codes('states')).toEqual(['US']);
    expect(codes('nowhere')).toEqual([]);
  });
});

describe('phone screens', () => {
  it('the back action closes an overlay, then returns home, then does nothing', () => {
    const open = { tab: 'settings', overlay: 'orders' } as const;
    expect(afterBack(open)).toEqual({ tab: 'settings', overlay: null });
    expect(afterBack({ tab: 'settings', overlay: null })).toEqual({ tab: 'home', overlay: null });
    expect(afterBack(PHONE_START)).toBe(PHONE_START);
  });

  it.each([
    // wide view, phone screen before, phone screen after
    ['orders', { tab: 'settings', overlay: null }, { tab: 'settings', overlay: 'orders' }],
    ['shop', { tab: 'home', overlay: null }, { tab: 'shop', overlay: null }],
    ['settings', { tab: 'countries', overlay: null }, { tab: 'settings', overlay: null }],
    ['dashboard', { tab: 'settings', overlay: 'orders' }, { tab: 'settings', overlay: null }],
    ['dashboard', { tab: 'shop', overlay: null }, { tab: 'home', overlay: null }],
    ['dashboard', { tab: 'home', overlay: 'connection-details' }, { tab: 'home', overlay: 'connection-details' }],
    ['rules', { tab: 'countries', overlay: null }, { tab: 'countries', overlay: null }],
  ] as const)('the wide view %s shows on the phone as its screen', (view, before, after) => {
    expect(phoneScreenOfView(view, before)).toEqual(after);
  });

  it.each([
    [{ tab: 'settings', overlay: 'invite' }, 'invite'],
    [{ tab: 'home', overlay: 'advanced-settings' }, 'dashboard'],
    [{ tab: 'shop', overlay: null }, 'shop'],
    [{ tab: 'settings', overlay: null }, 'settings'],
    [{ tab: 'countries', overlay: null }, 'dashboard'],
  ] as const)('the phone screen %o is the wide view %s', (screen, view) => {
    expect(viewOfPhoneScreen(screen)).toBe(view);
  });
});
