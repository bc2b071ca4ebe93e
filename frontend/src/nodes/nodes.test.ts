import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
vi.mock('../bridge', () => import('../bridge.fake'));
import { act, cleanup, renderHook } from '@testing-library/react';
import { fakeBridge } from '../bridge.fake';
import type { GroupedNodes } from '../init/types';
import { filterCountries } from './filter';
import { DELAY_CACHE_TTL_MS, countryDelayTone, nodeDelayTone, resetDelayStoreForTests, testAllDelays, useDelayTest } from './useDelayTest';
import { globalTarget, useProxyMode } from './useProxyMode';

const GROUPED: GroupedNodes = {
  countries: [
    { code: 'JP', name: '日本', flag: '' },
    { code: 'US', name: '美国', flag: '' },
    { code: 'SG', name: '新加坡', flag: '' },
  ],
  nodesByCountry: {
    JP: [
      { name: 'Tokyo 01', protocol: 'vless', countryCode: 'JP', server: 'tyo.example.test' },
      { name: 'Osaka', protocol: 'trojan', countryCode: 'JP', server: 'osa.example.test' },
    ],
    US: [{ name: 'LA relay', protocol: 'VLESS', countryCode: 'US', server: 'lax.example.test' }],
    SG: [{ name: 'SG 01', protocol: 'ss', countryCode: 'SG', server: 'sin.example.test' }],
  },
  totalCount: 4,
  protocolStats: [],
};

beforeEach(() => {
  fakeBridge.reset();
  resetDelayStoreForTests();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('sidebar filter', () => {
  const listed = (search: string, protocol: string | null) =>
    filterCountries(GROUPED, search, protocol).map((l) => `${l.country.code}:${l.nodes.map((n) => n.name).join('|')}`);
  it.each<[string, string, string | null, string[]]>([
    ['nothing set lists everything', '', null, ['JP:Tokyo 01|Osaka', 'US:LA relay', 'SG:SG 01']],
    ['a country name lists all its nodes', '日本', null, ['JP:Tokyo 01|Osaka']],
    ['a code, case ignored', 'sg', null, ['SG:SG 01']],
    ['a node name lists just that node', 'osaka', null, ['JP:Osaka']],
    ['a server address matches too', 'lax.', null, ['US:LA relay']],
    ['protocol filter, case ignored', '', 'vless', ['JP:Tokyo 01', 'US:LA relay']],
    ['country match within the filter', 'jp', 'trojan', ['JP:Osaka']],
    ['country match without nodes of the protocol is left out', 'us', 'ss', []],
    ['no match', 'zz', null, []],
  ])('%s', (_name, search, protocol, expected) => {
    expect(listed(search, protocol)).toEqual(expected);
  });
  it('a missing list gives nothing', () => expect(filterCountries(null, '', null)).toEqual([]));
});

describe('delay cache', () => {
  const RESULTS = { results: [{ name: 'Tokyo 01', delay: 80 }, { name: 'Osaka', delay: 0 }, { name: 'LA relay', delay: -1 }, { name: 'SG 01', delay: 420 }] };

  it('concurrent callers share one run; zero is left out, -1 reads 超时; colours by threshold', async () => {
    let release!: () => void;
    fakeBridge.answer('test_all_delay', () => new Promise((r) => (release = () => r(RESULTS))));
    const { result } = renderHook(() => useDelayTest());
    let first!: Promise<void> | undefined;
    act(() => void (first = result.current.testAllDelays(true)));
    const second = result.current.testAllDelays(true);
    expect(second).toBe(first);
    expect(result.current.testing).toBe(true);
    await act(async () => {
      release();
      await first;
    });
    expect(fakeBridge.callsOf('test_all_delay')).toEqual([{ timeout: 5000 }]);
    expect(result.current.testing).toBe(false);
    expect(result.current.getDelay('Osaka')).toBeUndefined();
    expect(result.current.getDelayDisplay('Osaka')).toBeUndefined();
    expect(result.current.getDelayDisplay('LA relay')).toEqual({ text: '超时', tone: 'destructive' });
    expect(result.current.getDelayDisplay('Tokyo 01')).toEqual({ text: '80ms', tone: 'accent' });
    expect(result.current.getCountryBestDelay(GROUPED.nodesByCountry.JP)).toBe(80);
    expect(result.current.getCountryBestNode(GROUPED.nodesByCountry.US)?.name).toBe('LA relay');
    expect(result.current.getFastestDelay(Object.values(GROUPED.nodesByCountry).flat())).toBe(80);
    expect(result.current.getTopNLowestLatency(Object.values(GROUPED.nodesByCountry).flat(), 3).map((n) => n.name)).toEqual(['Tokyo 01', 'SG 01']);
    expect(result.current.isCacheValid).toBe(true);
  });

  it('the fastest delay counts listed nodes only: DIRECT, REJECT and groups the core measured are left out', async () => {
    const nodes = Object.values(GROUPED.nodesByCountry).flat();
    fakeBridge.answer('test_all_delay', {
      results: [
        { name: 'DIRECT', delay: 3 },
        { name: 'Auto', delay: 12 },
        { name: 'SG 01', delay: 150 },
        { name: 'Tokyo 01', delay: 90 },
        { name: 'REJECT', delay: -1 },
      ],
    });
    const { result } = renderHook(() => useDelayTest());
    await act(async () => void (await result.current.testAllDelays(true)));
    expect(result.current.getFastestDelay(nodes)).toBe(90);
    // Only DIRECT and a group answered: no node delay is known, so there is no figure.
    fakeBridge.answer('test_all_delay', { results: [{ name: 'DIRECT', delay: 3 }, { name: 'Auto', delay: 12 }, { name: 'Tokyo 01', delay: -1 }] });
    await act(async () => void (await result.current.testAllDelays(true)));
    expect(result.current.getFastestDelay(nodes)).toBeUndefined();
    expect(result.current.getFastestDelay([])).toBeUndefined();
  });

  it('a valid cache is reused unless forced, expires after 300 s, and survives a failed run', async () => {
    vi.useFakeTimers();
    fakeBridge.answer('test_all_delay', RESULTS);
    await testAllDelays();
    expect(testAllDelays()).toBeUndefined();
    vi.advanceTimersByTime(DELAY_CACHE_TTL_MS - 1);
    expect(testAllDelays()).toBeUndefined();
    vi.advanceTimersByTime(1);
    fakeBridge.reject('test_all_delay', 'core down');
    await testAllDelays();
    const { result } = renderHook(() => useDelayTest());
    expect(result.current.getDelay('Tokyo 01')).toBe(80);
    expect(result.current.isCacheValid).toBe(false);
    expect(fakeBridge.callsOf('test_all_delay')).toHaveLength(2);
  });

  it.each([
    [99, 'accent', 'accent'], [100, 'primary', 'accent'], [199, 'primary', 'accent'], [200, 'primary', 'primary'],
    [299, 'primary', 'primary'], [300, 'yellow', 'primary'], [499, 'yellow', 'primary'], [500, 'destructive', 'warning'],
  ])('%i ms: node %s, country %s', (delay, node, country) => {
    expect(nodeDelayTone(delay)).toBe(node);
    expect(countryDelayTone(delay)).toBe(country);
  });
});

describe('proxy mode', () => {
  const sel = (name: string, all: string[], now?: string) => ({ name, type: 'Selector', all, now: now ?? all[0] });
  it.each<[string, ReturnType<typeof sel>[], string | null]>([
    ['points GLOBAL at the first user selector', [sel('GLOBAL', ['DIRECT', 'Proxy', 'n1']), sel('Proxy', ['n1'])], 'Proxy'],
    ['leaves it when already there', [sel('GLOBAL', ['Proxy', 'n1'], 'Proxy'), sel('Proxy', ['n1'])], null],
    ['the selector is not a member: first allowed member', [sel('GLOBAL', ['REJECT', 'direct', 'n1']), sel('Other', ['n1'])], 'n1'],
    ['no GLOBAL group', [sel('Proxy', ['n1'])], null],
    ['only reserved members', [sel('GLOBAL', ['DIRECT', 'REJECT'])], null],
  ])('%s', (_name, groups, expected) => expect(globalTarget(groups)).toBe(expected));

  it('switches to global without a GLOBAL group, ignores a switch to the same mode, keeps the mode on failure', async () => {
    fakeBridge.answer('get_proxy_mode', 'rule');
    fakeBridge.answer('get_proxy_groups', []);
    fakeBridge.answer('set_proxy_mode', null);
    const { result } = renderHook(() => useProxyMode());
    await act(async () => {});
    expect(result.current.loading).toBe(false);
    await act(() => result.current.setMode('rule'));
    expect(fakeBridge.callsOf('set_proxy_mode')).toEqual([]);
    await act(() => result.current.setMode('global'));
    expect(result.current.mode).toBe('global');
    expect(fakeBridge.callsOf('select_proxy')).toEqual([]);
    fakeBridge.reject('set_proxy_mode', 'core down');
    await act(() => result.current.setMode('direct').catch(() => {}));
    expect(result.current.mode).toBe('global');
    expect(result.current.switching).toBe(false);
    expect(fakeBridge.callsOf('set_proxy_mode')).toEqual([{ mode: 'global' }, { mode: 'direct' }]);
  });

  it('selects the GLOBAL member before switching to global', async () => {
    fakeBridge.answer('get_proxy_mode', 'direct');
    fakeBridge.answer('get_proxy_groups', [sel('GLOBAL', ['DIRECT', 'Proxy']), sel('Proxy', ['n1'])]);
    fakeBridge.answer('select_proxy', null);
    fakeBridge.answer('set_proxy_mode', null);
    const { result } = renderHook(() => useProxyMode());
    await act(async () => {});
    expect(result.current.mode).toBe('direct');
    await act(() => result.current.setMode('global'));
    expect(fakeBridge.calls.map((c) => c.cmd)).toEqual(['get_proxy_mode', 'get_proxy_groups', 'select_proxy', 'set_proxy_mode']);
    expect(fakeBridge.callsOf('select_proxy')).toEqual([{ group: 'GLOBAL', proxy: 'Proxy' }]);
  });
});
