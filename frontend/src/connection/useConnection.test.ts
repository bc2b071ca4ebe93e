import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
vi.mock('../bridge', () => import('../bridge.fake'));
import { act, cleanup, renderHook } from '@testing-library/react';
import { fakeBridge } from '../bridge.fake';
import { PROXY_IP_RETRY_MS, useConnection } from './useConnection';

const GROUPS = [
  { name: 'GLOBAL', type: 'Selector', all: ['Proxy'], now: 'Proxy' },
  { name: 'Proxy', type: 'Selector', all: ['Auto', 'jp1'], now: 'Auto' },
  { name: 'Auto', type: 'URLTest', all: ['jp1'], now: 'jp1' },
];
const PROXY_IP = { ip: '198.51.100.7', country: 'Japan', countryCode: 'JP', city: 'Tokyo', isp: 'X' };
const JP = { id: 'JP', country: '日本', flagCode: 'JP' };
const NODE = { name: 'jp1', protocol: 'vless', countryCode: 'JP' };

/** A command answer the test settles by hand. */
function deferred() {
  let resolve!: (v: unknown) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

async function settle() {
  for (let i = 0; i < 15; i++) await act(() => vi.advanceTimersByTimeAsync(0));
}

function scriptHappyPath(coreRunning: boolean) {
  fakeBridge.answer('get_real_ip', { ip: '203.0.113.9', country: 'China', countryCode: 'CN' });
  fakeBridge.answer('get_core_status', { running: coreRunning });
  for (const cmd of ['start_core', 'wait_api_ready', 'reload_config', 'select_proxy', 'enable_system_proxy', 'disable_system_proxy', 'clear_ip_cache'] as const) {
    fakeBridge.answer(cmd, null);
  }
  fakeBridge.answer('get_proxy_groups', GROUPS);
  fakeBridge.answer('verify_proxy_ready', true);
  fakeBridge.answer('get_proxy_ip', PROXY_IP);
}

const flow = () => fakeBridge.calls.map((c) => c.cmd).filter((c) => !['get_real_ip', 'clear_ip_cache', 'get_proxy_ip'].includes(c));

beforeEach(() => {
  fakeBridge.reset();
  vi.useFakeTimers();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('desktop connect', () => {
  it.each([
    [false, ['get_core_status', 'start_core', 'wait_api_ready', 'reload_config', 'get_proxy_groups', 'select_proxy', 'verify_proxy_ready', 'enable_system_proxy']],
    [true, ['get_core_status', 'get_proxy_groups', 'select_proxy', 'verify_proxy_ready', 'enable_system_proxy']],
  ])('core running %s: runs the steps in order and ends connected', async (running, expected) => {
    scriptHappyPath(running);
    const { result } = renderHook(() => useConnection({ platform: 'desktop' }));
    await settle();
    expect(result.current.realIp?.ip).toBe('203.0.113.9');
    let done!: Promise<void>;
    act(() => void (done = result.current.handleConnect()));
    expect(result.current.connectionState).toBe('connecting');
    expect(result.current.activeLocation).toEqual({ id: 'auto', country: 'Auto', flagCode: '⚡' });
    await settle();
    await done;
    expect(flow()).toEqual(expected);
    if (!running) expect(fakeBridge.callsOf('wait_api_ready')).toEqual([{ timeoutMs: 5000 }]);
    expect(fakeBridge.callsOf('verify_proxy_ready')).toEqual([{ timeoutMs: 15000 }]);
    // No node named: the automatic group inside the user's selector is chosen.
    expect(fakeBridge.callsOf('select_proxy')).toEqual([{ group: 'Proxy', proxy: 'Auto' }]);
    expect(result.current.connectionState).toBe('connected');
    expect(result.current.proxyIp).toEqual(PROXY_IP);
    await act(() => vi.advanceTimersByTimeAsync(3000));
    expect(result.current.connectionTime).toBe(3);
  });

  it('a named node is selected as given and kept as the active node', async () => {
    scriptHappyPath(true);
    const { result } = renderHook(() => useConnection());
    await act(() => result.current.handleConnect(JP, NODE));
    await settle();
    expect(fakeBridge.callsOf('select_proxy')).toEqual([{ group: 'Proxy', proxy: 'jp1' }]);
    expect(result.current.activeLocation).toEqual(JP);
    expect(result.current.activeNode).toEqual(NODE);
  });

  type Failure = [string, () => void];
  const failures: Failure[] = [
    ['verify rejects', () => fakeBridge.reject('verify_proxy_ready', JSON.stringify({ code: 'E3003', category: 'runtime', message: 'socks refused' }))],
    ['verify answers false', () => fakeBridge.answer('verify_proxy_ready', false)],
    ['selection fails', () => fakeBridge.answer('get_proxy_groups', [])],
    ['start_core fails', () => fakeBridge.reject('start_core', 'mihomo missing')],
    ['wait_api_ready fails', () => fakeBridge.reject('wait_api_ready', 'timeout')],
    ['status fails', () => fakeBridge.reject('get_core_status', 'x')],
  ];
  it.each(failures)('%s: disconnected, location cleared, system proxy untouched', async (_name, breakIt) => {
    scriptHappyPath(false);
    breakIt();
    const { result } = renderHook(() => useConnection());
    await act(() => result.current.handleConnect(JP, NODE));
    await settle();
    expect(result.current.connectionState).toBe('disconnected');
    expect(result.current.activeLocation).toBeNull();
    expect(result.current.activeNode).toBeNull();
    expect(fakeBridge.callsOf('enable_system_proxy')).toEqual([]);
    // The guard is released: the next connect runs.
    scriptHappyPath(true);
    await act(() => result.current.handleConnect());
    expect(result.current.connectionState).toBe('connected');
  });

  it.each(['handleCancel', 'handleDisconnect'] as const)(
    '%s while verifying stops the sequence: the system proxy is never switched on',
    async (action) => {
      scriptHappyPath(true);
      const verify = deferred();
      fakeBridge.answer('verify_proxy_ready', () => verify.promise);
      const { result } = renderHook(() => useConnection());
      act(() => void result.current.handleConnect(JP, NODE));
      await settle();
      expect(fakeBridge.callsOf('verify_proxy_ready')).toHaveLength(1);
      await act(() => result.current[action]());
      expect(result.current.connectionState).toBe('disconnected');
      expect(fakeBridge.callsOf('disable_system_proxy')).toHaveLength(1);
      verify.resolve(true);
      await settle();
      expect(fakeBridge.callsOf('enable_system_proxy')).toEqual([]);
      expect(result.current.connectionState).toBe('disconnected');
      expect(result.current.activeLocation).toBeNull();
      // The stopped sequence gave the guard back.
      await act(() => result.current.handleConnect());
      expect(result.current.connectionState).toBe('connected');
    },
  );

  it('a cancel while the proxy is being switched on switches it off again afterwards', async () => {
    scriptHappyPath(true);
    const enable = deferred();
    fakeBridge.answer('enable_system_proxy', () => enable.promise);
    const { result } = renderHook(() => useConnection());
    act(() => void result.current.handleConnect());
    await settle();
    expect(fakeBridge.callsOf('enable_system_proxy')).toHaveLength(1);
    await act(() => result.current.handleCancel());
    enable.resolve(null);
    await settle();
    const order = fakeBridge.calls.map((c) => c.cmd).filter((c) => c.endsWith('system_proxy'));
    expect(order).toEqual(['enable_system_proxy', 'disable_system_proxy', 'disable_system_proxy']);
    expect(result.current.connectionState).toBe('disconnected');
  });

  it('a second connect while one runs is ignored; resetState releases it', async () => {
    scriptHappyPath(true);
    const status = deferred();
    fakeBridge.answer('get_core_status', () => status.promise);
    const { result } = renderHook(() => useConnection());
    act(() => void result.current.handleConnect());
    act(() => void result.current.handleConnect(JP, NODE));
    await settle();
    expect(fakeBridge.callsOf('get_core_status')).toHaveLength(1);
    expect(result.current.activeLocation?.id).toBe('auto');
    act(() => result.current.resetState());
    expect(result.current.connectionState).toBe('disconnected');
    fakeBridge.answer('get_core_status', { running: true });
    await act(() => result.current.handleConnect(JP, NODE));
    expect(result.current.connectionState).toBe('connected');
    // The first sequence, answered late, changes nothing.
    status.resolve({ running: true });
    await settle();
    expect(fakeBridge.callsOf('enable_system_proxy')).toHaveLength(1);
    expect(result.current.activeNode).toEqual(NODE);
  });
});

describe('timers and address lookups', () => {
  it('retries a failed proxy lookup every 10 s without clearing the cache again, until it answers', async () => {
    scriptHappyPath(true);
    fakeBridge.answer('get_proxy_ip', (_args: unknown, n: number) => {
      if (n <= 3) throw 'lookup failed';
      return PROXY_IP;
    });
    const { result } = renderHook(() => useConnection());
    await act(() => result.current.handleConnect());
    await settle();
    expect(fakeBridge.callsOf('get_proxy_ip')).toHaveLength(1);
    for (const expected of [2, 3, 4]) {
      await act(() => vi.advanceTimersByTimeAsync(PROXY_IP_RETRY_MS - 1));
      expect(fakeBridge.callsOf('get_proxy_ip')).toHaveLength(expected - 1);
      await act(() => vi.advanceTimersByTimeAsync(1));
      expect(fakeBridge.callsOf('get_proxy_ip')).toHaveLength(expected);
    }
    await settle();
    expect(result.current.proxyIp).toEqual(PROXY_IP);
    expect(fakeBridge.callsOf('clear_ip_cache')).toHaveLength(1);
    await act(() => vi.advanceTimersByTimeAsync(PROXY_IP_RETRY_MS * 3));
    expect(fakeBridge.callsOf('get_proxy_ip')).toHaveLength(4);
  });

  it('leaving the connected state stops the clock, the retries and forgets the proxy address', async () => {
    scriptHappyPath(true);
    fakeBridge.reject('get_proxy_ip', 'down');
    const { result } = renderHook(() => useConnection());
    await act(() => result.current.handleConnect());
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(result.current.connectionTime).toBe(5);
    act(() => result.current.setConnectionState('reconnecting'));
    expect(result.current.connectionTime).toBe(0);
    await act(() => vi.advanceTimersByTimeAsync(PROXY_IP_RETRY_MS * 2));
    expect(fakeBridge.callsOf('get_proxy_ip')).toHaveLength(1);
    fakeBridge.answer('get_proxy_ip', PROXY_IP);
    act(() => result.current.setConnectionState('connected'));
    await settle();
    expect(result.current.proxyIp).toEqual(PROXY_IP);
    await act(() => result.current.handleDisconnect());
    expect(result.current.proxyIp).toBeNull();
    expect(result.current.connectionState).toBe('disconnected');
  });

  it('a failed direct lookup leaves the real address empty', async () => {
    fakeBridge.reject('get_real_ip', 'offline');
    const { result } = renderHook(() => useConnection());
    await settle();
    expect(result.current.realIp).toBeNull();
    expect(fakeBridge.callsOf('get_real_ip')).toHaveLength(1);
  });
});
