import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
vi.mock('../bridge', () => import('../bridge.fake'));
import { act, cleanup, renderHook } from '@testing-library/react';
import { fakeBridge, type InvokeArgs } from '../bridge.fake';
import { useConnections } from './useConnections';

// A core whose connections grow by 4,000 bytes down and 400 up per poll, and close on request.
let open: Map<string, { upload: number; download: number }>;
function answer() {
  for (const c of open.values()) {
    c.upload += 400;
    c.download += 4000;
  }
  const connections = [...open.entries()].map(([id, c]) => ({ id, host: `${id}.test`, destinationIp: '127.0.0.1', network: 'tcp', connType: 'HTTP', chains: ['DIRECT'], ...c }));
  return { connections: connections.length ? connections : null, uploadTotal: 1, downloadTotal: 2 };
}

beforeEach(() => {
  vi.useFakeTimers();
  fakeBridge.reset();
  open = new Map([
    ['a', { upload: 0, download: 0 }],
    ['b', { upload: 0, download: 0 }],
  ]);
  fakeBridge.answer('get_connections', () => answer());
  fakeBridge.answer('close_connection', (args: InvokeArgs) => {
    open.delete(args.id as string);
    return null;
  });
  fakeBridge.answer('close_all_connections', () => {
    open.clear();
    return 0;
  });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const tick = () => act(async () => void (await vi.advanceTimersByTimeAsync(2000)));

describe('useConnections', () => {
  it('polls every 2 s with speeds from the growth, closes one and all, and forgets the speeds when polling stops', async () => {
    const { result } = renderHook(() => useConnections());
    await act(async () => result.current.startPolling());
    expect(result.current.activeConnections.map((c) => c.curDownload)).toEqual([0, 0]);
    await tick();
    expect(result.current.activeConnections[0]).toMatchObject({ curDownload: 2000, curUpload: 200, moving: true });

    await act(() => result.current.closeConnection('a'));
    expect(fakeBridge.callsOf('close_connection')).toEqual([{ id: 'a' }]);
    expect(result.current.activeConnections.map((c) => c.id)).toEqual(['b']);
    expect(result.current.closedConnections.map((c) => c.id)).toEqual(['a']);

    act(() => result.current.stopPolling());
    const calls = fakeBridge.callsOf('get_connections').length;
    await tick();
    expect(fakeBridge.callsOf('get_connections')).toHaveLength(calls);
    await act(async () => result.current.startPolling());
    expect(result.current.activeConnections[0].curDownload).toBe(0);

    await act(() => result.current.closeAllConnections());
    expect(result.current.activeConnections).toEqual([]);
    expect(result.current.closedConnections.map((c) => c.id)).toEqual(['a', 'b']);
    act(() => result.current.clearClosedConnections());
    expect(result.current.closedConnections).toEqual([]);
  });

  it('keeps what it shows while the core does not answer, and says so', async () => {
    const { result } = renderHook(() => useConnections());
    await act(async () => result.current.startPolling());
    fakeBridge.reject('get_connections', '{"code":"E3003","message":"connection refused"}');
    await tick();
    expect(result.current.coreDown).toBe(true);
    expect(result.current.activeConnections.map((c) => c.id)).toEqual(['a', 'b']);
    expect(result.current.closedConnections).toEqual([]);
    fakeBridge.answer('get_connections', () => answer());
    await tick();
    expect(result.current.coreDown).toBe(false);
  });
});
