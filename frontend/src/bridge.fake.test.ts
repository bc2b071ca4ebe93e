import { beforeEach, describe, expect, it, vi } from 'vitest';
// Screens' tests swap the real bridge out exactly like this.
vi.mock('./bridge', () => import('./bridge.fake'));
import { appWindow, invoke, listen, openUrl } from './bridge';
import { fakeBridge } from './bridge.fake';

beforeEach(() => fakeBridge.reset());

describe('fake bridge', () => {
  it('stands in for the real module and records calls as sent', async () => {
    fakeBridge.answer('copy_recent_logs', 'line 1\nline 2');
    fakeBridge.answer('plugin:window|set_size', null);
    fakeBridge.answer('plugin:opener|open_url', undefined);

    await expect(invoke('copy_recent_logs', { maxLines: 200 })).resolves.toBe('line 1\nline 2');
    await appWindow.setSize(990, 648);
    await openUrl('https://example.invalid/');
    await expect(invoke('check_app_update', { localVersion: '2.5.1', versions: undefined })).rejects.toBe(
      'command check_app_update not found',
    );

    expect(fakeBridge.calls).toEqual([
      { cmd: 'copy_recent_logs', args: { maxLines: 200 } },
      { cmd: 'plugin:window|set_size', args: { width: 990, height: 648 } },
      { cmd: 'plugin:opener|open_url', args: { url: 'https://example.invalid/' } },
      { cmd: 'check_app_update', args: { localVersion: '2.5.1' } },
    ]);
    expect(fakeBridge.callsOf('plugin:window|set_size')).toEqual([{ width: 990, height: 648 }]);
  });

  it('answers from values, functions and rejections', async () => {
    fakeBridge.answer('fetch_and_save_subscription', (_args: unknown, n: number) => {
      if (n < 3) throw `{"code":"E4003","message":"attempt ${n}"}`;
      return { email: 'a@b.c' };
    });
    fakeBridge.answer('check_coupon', async (args: Record<string, unknown>) => ({ got: args }));
    fakeBridge.reject('get_user_info', '{"code":"E4005"}');

    await expect(invoke('fetch_and_save_subscription')).rejects.toBe('{"code":"E4003","message":"attempt 1"}');
    await expect(invoke('fetch_and_save_subscription')).rejects.toBe('{"code":"E4003","message":"attempt 2"}');
    await expect(invoke('fetch_and_save_subscription')).resolves.toEqual({ email: 'a@b.c' });
    await expect(invoke('check_coupon', { planId: 1, code: 'X' })).resolves.toEqual({ got: { planId: 1, code: 'X' } });
    await expect(invoke('get_user_info')).rejects.toBe('{"code":"E4005"}');
    await expect(invoke('get_notices')).rejects.toBe('command get_notices not found');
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

  it('runs the bridge\'s own answer reading and event delivery', async () => {
    const refusal = { code: 'E4003', message: 'no' };
    fakeBridge.reject('login', refusal);
    const rejection = await invoke('login', { email: 'a@b.c', password: 'p' }).catch((e: unknown) => e);
    // Through JSON, as over the real transport: equal, but not the object that was scripted.
    expect(rejection).toEqual(refusal);
    expect(rejection).not.toBe(refusal);

    const seen: unknown[] = [];
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    await listen('user_info_updated', () => {
      throw new Error('handler broke');
    });
    await listen<{ email: string }>('user_info_updated', (e) => seen.push(e.payload.email));
    expect(fakeBridge.emit('user_info_updated', { email: 'a@b.c' })).toBe(2);
    expect(seen).toEqual(['a@b.c']);
    expect(errors).toHaveBeenCalledTimes(1);
  });
});
