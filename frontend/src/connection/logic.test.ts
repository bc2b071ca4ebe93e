import { beforeEach, describe, expect, it, vi } from 'vitest';
vi.mock('../bridge', () => import('../bridge.fake'));
import { fakeBridge } from '../bridge.fake';
import type { GroupedNodes } from '../init/types';
import {
  chooseGroupAndMember,
  formatConnectionTime,
  maskIp,
  pickChangeServerTarget,
  resolveAutoLocation,
  selectNodeInGroup,
  stateAfterCoreStatus,
  type ConnectionState,
  type ProxyGroup,
} from './logic';

beforeEach(() => fakeBridge.reset());

const g = (name: string, type: string, all: string[] = []): ProxyGroup => ({ name, type, all, now: all[0] ?? null });

describe('group and member choice', () => {
  const cases: Array<[string, ProxyGroup[], string | undefined, string | undefined, unknown]> = [
    ['an automatic group inside the first user selector',
      [g('GLOBAL', 'Selector', ['P', 'A', 'n1']), g('P', 'Selector', ['n1', 'A', 'n2']), g('A', 'URLTest', ['n1', 'n2'])],
      undefined, undefined, { group: 'P', member: 'A' }],
    ['only GLOBAL is a selector', [g('GLOBAL', 'Selector', ['n1', 'n2']), g('A', 'URLTest', ['n1'])], undefined, undefined, { group: 'GLOBAL', member: 'n1' }],
    ['reserved names are compared in upper case', [g('global', 'selector', ['x']), g('Proxy', 'selector', ['y'])], undefined, undefined, { group: 'Proxy', member: 'y' }],
    ['members that are all groups, none automatic: the first member',
      [g('P', 'Selector', ['Q', 'R']), g('Q', 'Selector', ['n1']), g('R', 'Selector', ['n2'])], undefined, undefined, { group: 'P', member: 'Q' }],
    ['a plain node before other groups', [g('P', 'Selector', ['Q', 'n9']), g('Q', 'Selector', ['n1'])], undefined, undefined, { group: 'P', member: 'n9' }],
    ['a requested node is used without a membership check', [g('P', 'Selector', ['n1'])], 'elsewhere', undefined, { group: 'P', member: 'elsewhere' }],
    ['a requested group that exists', [g('P', 'Selector', ['n1']), g('Q', 'Fallback', ['n2'])], undefined, 'Q', { group: 'Q', member: 'n2' }],
    ['a requested group that does not exist falls back', [g('P', 'Selector', ['n1'])], undefined, 'missing', { group: 'P', member: 'n1' }],
    ['no groups', [], undefined, undefined, { error: '没有可用的代理组' }],
    ['no selector', [g('A', 'URLTest'), g('B', 'LoadBalance')], undefined, undefined, { error: '未找到可选择的代理组。可用: A (URLTest), B (LoadBalance)' }],
    ['an empty selector', [g('P', 'Selector', [])], undefined, undefined, { error: '组内没有可用节点' }],
  ];
  it.each(cases)('%s', (_name, groups, node, group, expected) => {
    expect(chooseGroupAndMember(groups, node, group)).toEqual(expected);
  });

  it('selectNodeInGroup selects on the core and never rejects', async () => {
    fakeBridge.answer('get_proxy_groups', [g('GLOBAL', 'Selector', ['P']), g('P', 'Selector', ['n1'])]);
    fakeBridge.answer('select_proxy', null);
    expect(await selectNodeInGroup({ nodeName: 'n7' })).toEqual({ success: true, groupName: 'P', proxyName: 'n7' });
    expect(fakeBridge.callsOf('select_proxy')).toEqual([{ group: 'P', proxy: 'n7' }]);
    fakeBridge.reject('select_proxy', JSON.stringify({ code: 'E1002', category: 'core', message: 'no such proxy' }));
    expect(await selectNodeInGroup()).toEqual({ success: false, groupName: '', proxyName: '', error: 'no such proxy' });
    fakeBridge.answer('get_proxy_groups', []);
    expect(await selectNodeInGroup()).toMatchObject({ success: false, error: '没有可用的代理组' });
  });
});

describe('display helpers', () => {
  it.each([
    ['', '...'],
    ['203.0.113.45', '203.0.***.***'],
    ['2001:db8:85a3::8a2e:370:7334', '2001:db8:****:****'],
    ['fe80::1', 'fe80::****:****'],
    ['1.2.3', '1.2.3'],
    ['a.b.c.d', 'a.b.c.d'],
  ])('maskIp(%j) = %j', (input, expected) => expect(maskIp(input)).toBe(expected));

  it.each([
    [0, '00:00:00'],
    [59, '00:00:59'],
    [3661, '01:01:01'],
    [90061, '25:01:01'],
    [3600 * 120, '120:00:00'],
  ])('formatConnectionTime(%i) = %s', (s, expected) => expect(formatConnectionTime(s)).toBe(expected));

  it('resolves the fastest choice to the proxy address country', () => {
    const auto = { id: 'auto', country: 'Auto', flagCode: '⚡' };
    expect(resolveAutoLocation(auto, { ip: '1.1.1.1', country: 'Japan', countryCode: 'JP' })).toEqual({ id: 'JP', country: 'Japan', flagCode: 'JP' });
    expect(resolveAutoLocation(auto, { ip: '1.1.1.1', countryCode: 'JP' })).toEqual({ id: 'JP', country: 'JP', flagCode: 'JP' });
    expect(resolveAutoLocation(auto, { ip: '1.1.1.1' })).toBe(auto);
    const de = { id: 'DE', country: '德国', flagCode: 'DE' };
    expect(resolveAutoLocation(de, { ip: '1', countryCode: 'JP' })).toBe(de);
  });
});

describe('core status events', () => {
  const states: ConnectionState[] = ['disconnected', 'connecting', 'reconnecting', 'connected'];
  const expected: Record<string, Record<ConnectionState, [ConnectionState, boolean]>> = {
    'running+connected': { disconnected: ['disconnected', false], connecting: ['connected', true], reconnecting: ['connected', true], connected: ['connected', false] },
    stopped: { disconnected: ['disconnected', false], connecting: ['disconnected', true], reconnecting: ['reconnecting', false], connected: ['reconnecting', false] },
    'running only': { disconnected: ['disconnected', false], connecting: ['connecting', false], reconnecting: ['reconnecting', false], connected: ['connected', false] },
  };
  const payloads = { 'running+connected': { coreRunning: true, connected: true }, stopped: { coreRunning: false, connected: false }, 'running only': { coreRunning: true, connected: false } };
  for (const [name, payload] of Object.entries(payloads)) {
    it.each(states)(`${name} while %s`, (state) => {
      const [next, clearGuard] = expected[name][state];
      expect(stateAfterCoreStatus(state, payload)).toEqual({ state: next, clearGuard });
    });
  }
});

describe('change server', () => {
  const grouped: GroupedNodes = {
    countries: [{ code: 'JP', name: '日本', flag: '' }, { code: 'US', name: '美国', flag: '' }],
    nodesByCountry: {
      JP: [{ name: 'jp1', protocol: 'ss', countryCode: 'JP' }, { name: 'jp2', protocol: 'ss', countryCode: 'JP' }],
      US: [{ name: 'us1', protocol: 'ss', countryCode: 'US' }, { name: 'us2', protocol: 'ss', countryCode: 'US' }, { name: 'x', protocol: 'ss', countryCode: 'XX' }],
    },
    totalCount: 5,
    protocolStats: [],
  };
  const delays = (table: Record<string, number>) => (name: string) => table[name];

  it('picks among the three fastest positive delays, never the active node', () => {
    const table = { jp1: 40, jp2: 300, us1: 80, us2: -1, x: 120 };
    const picks = [0, 0.34, 0.99].map((r) => pickChangeServerTarget(grouped, 'jp1', delays(table), () => r)?.node.name);
    expect(picks).toEqual(['us1', 'x', 'jp2']);
    const target = pickChangeServerTarget(grouped, undefined, delays(table), () => 0);
    expect(target?.location).toEqual({ id: 'JP', country: '日本', flagCode: 'JP' });
    // A node whose country is not in the list keeps its code as the name.
    expect(pickChangeServerTarget(grouped, 'jp1', delays({ x: 5 }), () => 0)?.location).toEqual({ id: 'XX', country: 'XX', flagCode: 'XX' });
  });

  it('with fewer than three tested nodes picks among those; with none does nothing', () => {
    const seen = new Set([0, 0.5, 0.99].map((r) => pickChangeServerTarget(grouped, undefined, delays({ us2: 10, jp2: 20 }), () => r)?.node.name));
    expect([...seen].sort()).toEqual(['jp2', 'us2']);
    expect(pickChangeServerTarget(grouped, undefined, delays({ us2: -1, jp1: 0 }))).toBeNull();
    expect(pickChangeServerTarget(null, undefined, delays({}))).toBeNull();
  });
});
