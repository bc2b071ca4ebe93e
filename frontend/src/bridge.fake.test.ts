import { beforeEach, describe, expect, it, vi } from 'vitest';
// Screens' tests swap the real bridge out exactly like this.
vi.mock('./bridge', () => import('./bridge.fake'));
import { appWindow, invoke, listen, openUrl } from './bridge';
import { fakeBridge } from './bridge.fake';

beforeEach(() => fakeBridge.reset());

describe('fake bridge', () => {
  it('stands in for the real module and records calls as sent', async () => {
    fakeBridge.answer('get_version', '2.5.1');
    fakeBridge.answer('plugin:window|set_size', null);
    fakeBridge.answer('plugin:opener|open_url', undefined);

    await expect(invoke('get_version')).resolves.toBe('2.5.1');
    await appWindow.setSize(990, 648);
    await openUrl('https://example.invalid/');
    await invoke('cmd_with_args', { keep: 1, dropped: undefined }).catch(() => {});

    expect(fakeBridge.calls).toEqual([
      { cmd: 'get_version', args: {} },
      { cmd: 'plugin:window|set_size', args: { width: 990, height: 648 } },
      { cmd: 'plugin:opener|open_url', args: { url: 'https://example.invalid/' } },
      { cmd: 'cmd_with_args', args: { keep: 1 } },
    ]);
    expect(fakeBridge.callsOf('plugin:window|set_size')).toEqual([{ width: 990, height: 648 }]);
  });

  it('answers from values, functions and rejections', async () => {
    fakeBridge.answer('fetch_and_save_subscription', (_args: unknown, n: number) => {
      if (n < 3) throw `{"code":"E4003","message":"attempt ${n}"}`;
      return { email: 'a@b.c' };
    });
    fakeBridge.answer('echo', async (args: Record<string, unknown>) => ({ got: args }));
    fakeBridge.reject('get_user_info', '{"code":"E4005"}');

    await expect(invoke('fetch_and_save_subscription')).rejects.toBe('{"code":"E4003","message":"attempt 1"}');
    await expect(invoke('fetch_and_save_subscription')).rejects.toBe('{"code":"E4003","message":"attempt 2"}');
    await expect(invoke('fetch_and_save_subscription')).resolves.toEqual({ email: 'a@b.c' });
    await expect(invoke('echo', { x: [1] })).resolves.toEqual({ got: { x: [1] } });
    await expect(invoke('get_user_info')).rejects.toBe('{"code":"E4005"}');
    await expect(invoke('unscripted')).rejects.toBe('command unscripted not found');
  });

  it('pushes events to current listeners only', async () => {
    const seen: unknown[] = [];
    const stop = await listen<{ visible: boolean }>('window-visibility', (e) => seen.push(e.payload.visible));
    const stopScale = await appWindow.onScaleChanged((c) => seen.push(c.scaleFactor));

    expect(fakeBridge.emit('window-visibility', { visible: false })).toBe(1);
    expect(fakeBridge.emit('window-scale-changed', { scaleFactor: 1.5 })).toBe(1);
    stop();
    stopScale();
    expect(fakeBridge.emit('window-visibility', { visible: true })).toBe(0);
    expect(fakeBridge.listenerCount('window-visibility')).toBe(0);
    expect(seen).toEqual([false, 1.5]);
  });
});
