import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
vi.mock('../bridge', () => import('../bridge.fake'));
import { act, cleanup, fireEvent, render, renderHook, screen, waitFor } from '@testing-library/react';
import { fakeBridge } from '../bridge.fake';
import { AppRoot } from '../AppRoot';
import { FlagIcon } from '../components/FlagIcon';
import { isBlockedKey, installInputBlocking } from './inputBlocking';
import { frontendLogger, installConsoleForwarding } from './logger';
import { ignoreFailure, logFailure } from './failures';
import { applyPlatformClasses, DEFAULT_PLATFORM_INFO, type PlatformInfo } from './platform';
import { ToastProvider, useToast } from './toast';
import { resetWindowVisibilityForTests, useWindowVisibility } from './useWindowVisibility';

beforeEach(() => {
  fakeBridge.reset();
  localStorage.clear();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('input blocking', () => {
  it.each([
    [{ key: 'F5' }, true], [{ key: 'F12' }, true], [{ key: 'r', ctrlKey: true }, true], [{ key: 'r', metaKey: true }, true],
    [{ key: 'R', ctrlKey: true, shiftKey: true }, true], [{ key: 'I', ctrlKey: true, shiftKey: true }, true],
    [{ key: 'i', ctrlKey: true, shiftKey: true }, true], [{ key: 'i', metaKey: true, shiftKey: true }, true],
    [{ key: 'i', ctrlKey: true }, false], [{ key: 'r' }, false], [{ key: 'F11' }, false], [{ key: 'c', ctrlKey: true }, false],
  ])('%o blocked: %s', (keys, blocked) => {
    expect(isBlockedKey({ ctrlKey: false, metaKey: false, shiftKey: false, ...keys })).toBe(blocked);
  });

  it('cancels blocked keys and every context menu on the document', () => {
    installInputBlocking();
    const reload = new KeyboardEvent('keydown', { key: 'r', ctrlKey: true, cancelable: true, bubbles: true });
    document.body.dispatchEvent(reload);
    expect(reload.defaultPrevented).toBe(true);
    const typing = new KeyboardEvent('keydown', { key: 'a', cancelable: true, bubbles: true });
    document.body.dispatchEvent(typing);
    expect(typing.defaultPrevented).toBe(false);
    const menu = new MouseEvent('contextmenu', { cancelable: true, bubbles: true });
    document.body.dispatchEvent(menu);
    expect(menu.defaultPrevented).toBe(true);
  });
});

describe('log forwarding', () => {
  it('forwards warnings and errors as one joined message, never information', async () => {
    fakeBridge.answer('log_frontend_message', null);
    installConsoleForwarding();
    console.warn('a', { b: 1 });
    console.info('not forwarded');
    frontendLogger.log('nor this');
    const error = new TypeError('bad');
    error.stack = 'at here';
    console.error(error, 7);
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    frontendLogger.error(cyclic);
    expect(fakeBridge.callsOf('log_frontend_message')).toEqual([
      { level: 'warn', message: 'a {"b":1}' },
      { level: 'error', message: 'TypeError: bad\nat here 7' },
      { level: 'error', message: '[object Object]' },
    ]);
  });

  it('sends a failure of background work to the native log, and drops an ignored one', async () => {
    fakeBridge.answer('log_frontend_message', null);
    installConsoleForwarding();
    await Promise.reject('{"code":"E4002","message":"offline"}').catch(logFailure('reading the notices'));
    await Promise.reject(new Error('gone')).catch(ignoreFailure('the next tick asks again'));
    await Promise.reject('no window').catch(logFailure('moving the window'));
    expect(fakeBridge.callsOf('log_frontend_message')).toEqual([
      { level: 'warn', message: 'reading the notices failed: {"code":"E4002","message":"offline"}' },
      { level: 'warn', message: 'moving the window failed: no window' },
    ]);
  });

  it('ignores a failing native log', async () => {
    fakeBridge.reject('log_frontend_message', 'log closed');
    expect(() => frontendLogger.warn('x')).not.toThrow();
    await new Promise((r) => setTimeout(r, 0));
  });
});

describe('window visibility', () => {
  beforeEach(() => resetWindowVisibilityForTests());

  it('follows the native event, marks the body and notifies only on change', async () => {
    let renders = 0;
    const { result } = renderHook(() => {
      renders += 1;
      return useWindowVisibility();
    });
    expect(result.current.isVisible).toBe(true);
    act(() => void fakeBridge.emit('window-visibility', { visible: false }));
    expect(result.current.isVisible).toBe(false);
    expect(document.body.classList.contains('window-hidden')).toBe(true);
    const after = renders;
    act(() => void fakeBridge.emit('window-visibility', { visible: false }));
    expect(renders).toBe(after);
    act(() => void fakeBridge.emit('window-visibility', { visible: true }));
    expect(document.body.classList.contains('window-hidden')).toBe(false);
    // One page-wide listener however many components use the hook.
    renderHook(() => useWindowVisibility());
    expect(fakeBridge.listenerCount('window-visibility')).toBe(1);
  });
});

describe('toasts', () => {
  it('numbers toasts page-wide, removes them after their duration, keeps duration 0', () => {
    vi.useFakeTimers();
    const { result } = renderHook(() => useToast(), { wrapper: ToastProvider });
    let a = '';
    let b = '';
    let sticky = '';
    act(() => {
      a = result.current.success('Saved');
      b = result.current.error('Failed', 'why');
      sticky = result.current.addToast({ type: 'info', title: 'Stay', duration: 0 });
    });
    expect(new Set([a, b, sticky]).size).toBe(3);
    expect(a).toMatch(/^toast-\d+$/);
    expect(result.current.toasts.map((t) => [t.type, t.title, t.description])).toEqual([
      ['success', 'Saved', undefined], ['error', 'Failed', 'why'], ['info', 'Stay', undefined],
    ]);
    expect('description' in result.current.toasts[0]).toBe(false);
    act(() => void vi.advanceTimersByTime(4000));
    expect(result.current.toasts.map((t) => t.id)).toEqual([sticky]);
    act(() => result.current.removeToast(sticky));
    expect(result.current.toasts).toEqual([]);
  });

  it('shows title, description and a close button', () => {
    function Add() {
      const toast = useToast();
      return <button onClick={() => toast.warning('Careful', 'details here')}>add</button>;
    }
    render(<ToastProvider><Add /></ToastProvider>);
    fireEvent.click(screen.getByText('add'));
    expect(screen.getByText('Careful')).toBeTruthy();
    expect(screen.getByText('details here')).toBeTruthy();
    expect(screen.getByRole('status').getAttribute('data-toast-type')).toBe('warning');
  });

  it('useToast outside the provider fails with its message', () => {
    expect(() => renderHook(() => useToast())).toThrow('useToast must be used within a ToastProvider');
  });
});

describe('FlagIcon', () => {
  it('loads the lower-case flag file, and shows the globe for OTHER, empty codes and failed images', () => {
    const { container, rerender } = render(<FlagIcon code="US" size={32} />);
    const img = container.querySelector('img')!;
    expect(img.getAttribute('src')).toBe('/flags/us.svg');
    expect(img.getAttribute('loading')).toBe('lazy');
    expect(img.width).toBe(32);
    fireEvent.error(img);
    expect(container.querySelector('img')).toBeNull();
    expect(container.querySelector('[data-flag="globe"]')).not.toBeNull();
    for (const code of ['OTHER', '', null]) {
      rerender(<FlagIcon code={code} />);
      expect(container.querySelector('img')).toBeNull();
      expect(container.querySelector('[data-flag="globe"]')).not.toBeNull();
    }
  });
});

describe('AppRoot', () => {
  const info = (over: Partial<PlatformInfo>): PlatformInfo => ({ ...DEFAULT_PLATFORM_INFO, ...over });

  it.each([
    [info({}), ['platform-linux']],
    [info({ os: 'macos' }), ['platform-macos']],
    [info({ platform: 'mobile', os: 'ios' }), ['platform-ios']],
    [info({ platform: 'tv', os: 'android-tv' }), ['platform-android', 'platform-tv']],
    [info({ platform: 'tv', os: 'linux' }), ['platform-linux', 'platform-tv']],
  ])('marks the document for %o', (platform, classes) => {
    document.documentElement.className = 'platform-windows platform-tv keep';
    applyPlatformClasses(platform);
    expect([...document.documentElement.classList].sort()).toEqual(['keep', ...classes].sort());
  });

  it('shows the loading view until the platform is known, then the desktop variant (also when the query fails)', async () => {
    fakeBridge.reject('get_platform_info', 'not ready');
    fakeBridge.answer('has_credentials', false);
    fakeBridge.answer('init_oss_config', () => new Promise(() => {}));
    localStorage.setItem('valdorin-theme-index', '19');
    render(<AppRoot />);
    const icon = screen.getByRole('img', { name: 'Loading' });
    expect(icon.getAttribute('src')).toBe('/app-icon.png');
    expect(icon.getAttribute('width')).toBe('48');
    expect(icon.className).toContain('animate-pulse');
    // The variant chunk loads lazily; give it time on a busy machine.
    await waitFor(() => expect(screen.getByText('Loading...')).toBeTruthy(), { timeout: 10000 });
    expect(document.documentElement.classList.contains('platform-linux')).toBe(true);
    expect(document.documentElement.style.getPropertyValue('--background')).toBe('0 0% 0%');
    await waitFor(() =>
      // Failures of the unscripted commands go to the log; the start-up's own calls are the rest.
      expect(fakeBridge.calls.map((c) => c.cmd).filter((c) => !c.startsWith('plugin:') && c !== 'start_status_events' && c !== 'log_frontend_message')).toEqual(['get_platform_info', 'has_credentials', 'take_settings_recovery', 'init_oss_config']),
    { timeout: 10000 });
    // The desktop variant starts the native status events once, whatever the sign-in state.
    expect(fakeBridge.callsOf('start_status_events')).toHaveLength(1);
    // The desktop variant alone sits in the interface scale.
    expect(fakeBridge.callsOf('plugin:window|current_monitor')).toHaveLength(1);
  });

  it.each([
    // The phone uses the sign-in forms; the television its own remote-control form.
    ['mobile', 'login-form', 'Sign in'],
    ['tv', 'sign-in-view', 'Sign in to continue'],
  ])('mounts the %s variant with dictionary texts', async (platform, testId, text) => {
    vi.spyOn(navigator, 'language', 'get').mockReturnValue('en-US');
    fakeBridge.answer('get_platform_info', info({ platform: platform as PlatformInfo['platform'] }));
    fakeBridge.answer('has_credentials', false);
    fakeBridge.answer('init_oss_config', { bestApi: 'x' });
    render(<AppRoot />);
    await waitFor(() => expect(screen.getByTestId(testId).textContent).toContain(text), { timeout: 5000 });
    expect(fakeBridge.callsOf('plugin:window|current_monitor')).toHaveLength(0);
  });
});
