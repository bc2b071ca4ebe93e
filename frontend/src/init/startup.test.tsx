import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
vi.mock('../bridge', () => import('../bridge.fake'));
import { act, cleanup, render, renderHook, screen, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';
import { fakeBridge } from '../bridge.fake';
import { OssConfigProvider, useOssConfig } from './OssConfigProvider';
import { SubscriptionProvider, subscriptionEvents, useSubscription } from './subscription';
import { askStartEarly, takeEarlyStart } from './earlyStart';
import { useAppInit } from './useAppInit';
import { useOssInit } from './useOssInit';
import { useStartupDialogs } from './useStartupDialogs';
import type { RemoteConfig } from './types';

const USER = { email: 'ada@example.test', uuid: 'u-1', transfer_enable: 100 };
const CONFIG = { bestApi: 'https://api.example.test', version: { linux: '2.6.0' }, notes: 'Faster', download: 'https://dl.example.test' };
const appError = (code: string, message: string) => JSON.stringify({ code, category: 'network', message });

beforeEach(() => {
  fakeBridge.reset();
  localStorage.clear();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function Probe() {
  const init = useAppInit();
  const { config } = useOssConfig();
  return (
    <div>
      <span data-testid="view">{init.view}</span>
      <span data-testid="user">{init.user?.email ?? ''}</span>
      <span data-testid="error">{init.initError ?? ''}</span>
      <span data-testid="api">{config?.bestApi ?? ''}</span>
      <button onClick={init.retry}>retry</button>
    </div>
  );
}

const renderProbe = () =>
  render(
    <OssConfigProvider>
      <Probe />
    </OssConfigProvider>,
  );

const commands = () => fakeBridge.calls.map((c) => c.cmd);

describe('start-up flow', () => {
  type Case = {
    credentials: boolean;
    discovery: 'ok' | 'failed';
    userAnswer: 'ok' | 'E4004' | 'E4003';
    view: string;
    calls: string[];
  };
  const signedInWork = ['fetch_and_save_subscription', 'start_user_refresh', 'preload_user_data'];
  const cases: Case[] = [];
  for (const userAnswer of ['ok', 'E4004', 'E4003'] as const) {
    cases.push(
      {
        credentials: true, discovery: 'ok', userAnswer,
        view: userAnswer === 'E4004' ? 'login' : 'app',
        calls: ['has_credentials', 'init_oss_config', 'get_user_info', ...(userAnswer === 'ok' ? signedInWork : [])],
      },
      { credentials: true, discovery: 'failed', userAnswer, view: 'app', calls: ['has_credentials', 'init_oss_config'] },
      { credentials: false, discovery: 'ok', userAnswer, view: 'login', calls: ['has_credentials', 'init_oss_config'] },
      { credentials: false, discovery: 'failed', userAnswer, view: 'init_error', calls: ['has_credentials', 'init_oss_config'] },
    );
  }

  it.each(cases)(
    'credentials $credentials, discovery $discovery, user $userAnswer -> $view',
    async ({ credentials, discovery, userAnswer, view, calls }) => {
      fakeBridge.answer('has_credentials', credentials);
      if (discovery === 'ok') fakeBridge.answer('init_oss_config', CONFIG);
      else fakeBridge.reject('init_oss_config', appError('E4007', '远程配置获取失败'));
      if (userAnswer === 'ok') fakeBridge.answer('get_user_info', USER);
      else fakeBridge.reject('get_user_info', appError(userAnswer, 'panel says no'));
      fakeBridge.answer('fetch_and_save_subscription', USER);
      fakeBridge.answer('start_user_refresh', null);
      fakeBridge.answer('preload_user_data', null);

      renderProbe();
      await waitFor(() => expect(commands()).toEqual(calls));
      await waitFor(() => expect(screen.getByTestId('view').textContent).toBe(view));
      expect(screen.getByTestId('user').textContent).toBe(userAnswer === 'ok' && credentials && discovery === 'ok' ? USER.email : '');
      expect(screen.getByTestId('error').textContent).toBe(discovery === 'failed' ? '远程配置获取失败' : '');
      expect(screen.getByTestId('api').textContent).toBe(discovery === 'ok' ? CONFIG.bestApi : '');
    },
  );

  describe('asked early by the entry script', () => {
    afterEach(() => void takeEarlyStart());

    it('asks for the configuration only once the credential question is answered, and the flow asks neither again', async () => {
      let answerCredentials: (v: boolean) => void = () => {};
      fakeBridge.answer('has_credentials', () => new Promise<boolean>((r) => (answerCredentials = r)));
      fakeBridge.answer('init_oss_config', CONFIG);
      askStartEarly();
      await new Promise((r) => setTimeout(r, 10));
      expect(commands()).toEqual(['has_credentials']);

      renderProbe();
      answerCredentials(false);
      await waitFor(() => expect(screen.getByTestId('view').textContent).toBe('login'));
      expect(commands()).toEqual(['has_credentials', 'init_oss_config']);
      expect(screen.getByTestId('api').textContent).toBe(CONFIG.bestApi);
    });

    it('a failed early credential read counts as none; a failed discovery shows the error and Retry asks anew', async () => {
      fakeBridge.reject('has_credentials', 'the store is unreadable');
      fakeBridge.reject('init_oss_config', appError('E4007', 'offline'));
      askStartEarly();
      // Answers that arrive before the flow takes them are not lost.
      await new Promise((r) => setTimeout(r, 10));
      renderProbe();
      await waitFor(() => expect(screen.getByTestId('view').textContent).toBe('init_error'));
      expect(screen.getByTestId('error').textContent).toBe('offline');

      fakeBridge.answer('has_credentials', false);
      fakeBridge.answer('init_oss_config', CONFIG);
      act(() => screen.getByText('retry').click());
      await waitFor(() => expect(screen.getByTestId('view').textContent).toBe('login'));
      expect(commands()).toEqual(['has_credentials', 'init_oss_config', 'has_credentials', 'init_oss_config']);
    });

    it.each([
      { credentials: true, discovery: 'ok', first: 'app', last: 'app' },
      { credentials: false, discovery: 'ok', first: 'login', last: 'login' },
      { credentials: false, discovery: 'failed', first: 'loading', last: 'init_error' },
    ] as const)(
      'answers already in before the first render: credentials $credentials, discovery $discovery start at $first',
      async ({ credentials, discovery, first, last }) => {
        fakeBridge.answer('has_credentials', credentials);
        if (discovery === 'ok') fakeBridge.answer('init_oss_config', CONFIG);
        else fakeBridge.reject('init_oss_config', appError('E4007', 'offline'));
        // The account stays unanswered: this is about the views before it.
        fakeBridge.answer('get_user_info', () => new Promise(() => {}));
        askStartEarly();
        await new Promise((r) => setTimeout(r, 10));
        renderProbe();
        // The first render already shows the view the flow settles on (no loading frame), with
        // the configuration when the sign-in view needs it.
        expect(screen.getByTestId('view').textContent).toBe(first);
        if (first === 'login') expect(screen.getByTestId('api').textContent).toBe(CONFIG.bestApi);
        await waitFor(() => expect(screen.getByTestId('view').textContent).toBe(last));
        await waitFor(() => expect(commands().filter((c) => c === 'init_oss_config')).toHaveLength(1));
        expect(commands().filter((c) => c === 'has_credentials')).toHaveLength(1);
      },
    );

    it('answers taken by a first run are not reused by a later mount', async () => {
      fakeBridge.answer('has_credentials', false);
      fakeBridge.answer('init_oss_config', CONFIG);
      askStartEarly();
      await new Promise((r) => setTimeout(r, 10));
      renderProbe();
      await waitFor(() => expect(commands()).toEqual(['has_credentials', 'init_oss_config']));
      cleanup();
      fakeBridge.answer('has_credentials', () => new Promise(() => {}));
      renderProbe();
      expect(screen.getByTestId('view').textContent).toBe('loading');
      expect(screen.getByTestId('api').textContent).toBe('');
    });
  });

  it('shows the main view as soon as credentials are known, before discovery answers', async () => {
    fakeBridge.answer('has_credentials', true);
    fakeBridge.answer('init_oss_config', () => new Promise(() => {}));
    renderProbe();
    await waitFor(() => expect(screen.getByTestId('view').textContent).toBe('app'));
  });

  it('signs out on the panel texts for a missing or expired sign-in', async () => {
    for (const rejection of [appError('E3003', '用户未登录'), appError('E4003', '登录已过期'), appError('E4005', 'x')]) {
      fakeBridge.reset();
      fakeBridge.answer('has_credentials', true);
      fakeBridge.answer('init_oss_config', CONFIG);
      fakeBridge.reject('get_user_info', rejection);
      renderProbe();
      await waitFor(() => expect(screen.getByTestId('view').textContent).toBe('login'));
      cleanup();
    }
  });

  it('with credentials and failed discovery, going online runs the whole flow again', async () => {
    fakeBridge.answer('has_credentials', true);
    fakeBridge.reject('init_oss_config', appError('E4007', 'offline'));
    renderProbe();
    await waitFor(() => expect(screen.getByTestId('error').textContent).toBe('offline'));

    fakeBridge.answer('init_oss_config', CONFIG);
    fakeBridge.answer('get_user_info', USER);
    fakeBridge.answer('fetch_and_save_subscription', USER);
    fakeBridge.answer('start_user_refresh', null);
    fakeBridge.answer('preload_user_data', null);
    act(() => void window.dispatchEvent(new Event('online')));
    await waitFor(() => expect(screen.getByTestId('user').textContent).toBe(USER.email));
    expect(commands().slice(2, 5)).toEqual(['has_credentials', 'init_oss_config', 'get_user_info']);
    expect(screen.getByTestId('error').textContent).toBe('');
    // The listener fired once and is gone: another online event starts nothing.
    const before = fakeBridge.calls.length;
    act(() => void window.dispatchEvent(new Event('online')));
    await new Promise((r) => setTimeout(r, 20));
    expect(fakeBridge.calls.length).toBe(before);
  });

  it('a panel outage keeps the main view and asks for the user again once online', async () => {
    fakeBridge.answer('has_credentials', true);
    fakeBridge.answer('init_oss_config', CONFIG);
    fakeBridge.reject('get_user_info', appError('E4003', 'bad gateway'));
    fakeBridge.answer('fetch_and_save_subscription', USER);
    fakeBridge.answer('start_user_refresh', null);
    fakeBridge.answer('preload_user_data', null);
    renderProbe();
    await waitFor(() => expect(fakeBridge.callsOf('get_user_info')).toHaveLength(1));
    fakeBridge.answer('get_user_info', USER);
    act(() => void window.dispatchEvent(new Event('online')));
    await waitFor(() => expect(screen.getByTestId('user').textContent).toBe(USER.email));
    expect(commands().slice(3)).toEqual(['get_user_info', 'fetch_and_save_subscription', 'start_user_refresh', 'preload_user_data']);
  });

  it('retry from the error view goes through loading and starts again', async () => {
    fakeBridge.answer('has_credentials', false);
    fakeBridge.reject('init_oss_config', 'plain failure');
    renderProbe();
    await waitFor(() => expect(screen.getByTestId('view').textContent).toBe('init_error'));
    fakeBridge.answer('init_oss_config', () => new Promise(() => {}));
    act(() => screen.getByText('retry').click());
    expect(screen.getByTestId('view').textContent).toBe('loading');
    expect(screen.getByTestId('error').textContent).toBe('');
    await waitFor(() => expect(fakeBridge.callsOf('has_credentials')).toHaveLength(2));
  });
});

describe('signed-in events and handlers', () => {
  function wrapper({ children }: { children: ReactNode }) {
    return <OssConfigProvider>{children}</OssConfigProvider>;
  }

  it('follows user updates, session expiry, sign-in and sign-out', async () => {
    fakeBridge.answer('has_credentials', false);
    fakeBridge.answer('init_oss_config', CONFIG);
    fakeBridge.answer('fetch_and_save_subscription', USER);
    fakeBridge.answer('start_user_refresh', null);
    fakeBridge.answer('preload_user_data', null);
    fakeBridge.reject('logout', 'already gone');
    const onLoginSuccess = vi.fn();
    const onLogout = vi.fn();
    const signals = vi.fn();
    const off = subscriptionEvents.subscribe(signals);
    const { result } = renderHook(() => useAppInit({ onLoginSuccess, onLogout }), { wrapper });
    await waitFor(() => expect(result.current.view).toBe('login'));
    await waitFor(() => expect(fakeBridge.listenerCount('session_expired')).toBe(1));

    act(() => result.current.handleLoginSuccess(USER));
    expect(result.current.view).toBe('app');
    expect(onLoginSuccess).toHaveBeenCalledWith(USER);
    await waitFor(() => expect(commands().slice(-3)).toEqual(['fetch_and_save_subscription', 'start_user_refresh', 'preload_user_data']));
    await waitFor(() => expect(signals).toHaveBeenCalledTimes(1));

    act(() => void fakeBridge.emit('user_info_updated', { ...USER, email: 'new@example.test' }));
    expect(result.current.user?.email).toBe('new@example.test');
    expect(signals).toHaveBeenCalledTimes(2);

    // An ended session also drops the stored sign-in (a failing logout changes nothing here).
    expect(fakeBridge.callsOf('logout')).toHaveLength(0);
    act(() => void fakeBridge.emit('session_expired'));
    expect(result.current.view).toBe('login');
    expect(result.current.user).toBeNull();
    await waitFor(() => expect(fakeBridge.callsOf('logout')).toHaveLength(1));

    act(() => result.current.handleLoginSuccess(USER));
    await act(() => result.current.handleLogout());
    expect(result.current.view).toBe('login');
    expect(onLogout).toHaveBeenCalledTimes(1);
    off();
  });

  it('tries the subscription download three times, 2 s apart, then gives up quietly', async () => {
    vi.useFakeTimers();
    fakeBridge.answer('has_credentials', false);
    fakeBridge.answer('init_oss_config', CONFIG);
    fakeBridge.reject('fetch_and_save_subscription', appError('E4003', 'down'));
    const { result } = renderHook(() => useAppInit(), { wrapper });
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(result.current.view).toBe('login');

    let finished = false;
    void result.current.fetchSubscription().then(() => (finished = true));
    // A second request while the first runs starts nothing.
    void result.current.fetchSubscription();
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(fakeBridge.callsOf('fetch_and_save_subscription')).toHaveLength(1);
    await act(() => vi.advanceTimersByTimeAsync(1999));
    expect(fakeBridge.callsOf('fetch_and_save_subscription')).toHaveLength(1);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(fakeBridge.callsOf('fetch_and_save_subscription')).toHaveLength(2);
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(fakeBridge.callsOf('fetch_and_save_subscription')).toHaveLength(3);
    expect(finished).toBe(true);
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(fakeBridge.callsOf('fetch_and_save_subscription')).toHaveLength(3);
  });

  it('a download that succeeds on the second attempt stores the user and reloads the node list', async () => {
    vi.useFakeTimers();
    fakeBridge.answer('has_credentials', false);
    fakeBridge.answer('init_oss_config', CONFIG);
    fakeBridge.answer('fetch_and_save_subscription', (_a: unknown, n: number) => {
      if (n === 1) throw 'first fails';
      return USER;
    });
    const signals = vi.fn();
    const off = subscriptionEvents.subscribe(signals);
    const { result } = renderHook(() => useAppInit(), { wrapper });
    await act(() => vi.advanceTimersByTimeAsync(0));
    void result.current.fetchSubscription();
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(result.current.user).toEqual(USER);
    expect(signals).toHaveBeenCalledTimes(1);
    off();
  });
});

describe('remote configuration readiness', () => {
  it('shares one init_oss_config call between users and arms a retry for when the network returns', async () => {
    let release: (v: RemoteConfig | null) => void = () => {};
    fakeBridge.answer('init_oss_config', () => new Promise((r) => (release = r)));
    function Two() {
      const a = useOssInit();
      const b = useOssInit();
      return <span data-testid="ready">{String(a.apiReady && b.apiReady)}</span>;
    }
    render(
      <OssConfigProvider>
        <Two />
      </OssConfigProvider>,
    );
    await waitFor(() => expect(fakeBridge.callsOf('init_oss_config')).toHaveLength(1));
    await act(async () => release(null));
    expect(screen.getByTestId('ready').textContent).toBe('false');

    fakeBridge.answer('init_oss_config', CONFIG);
    act(() => void window.dispatchEvent(new Event('online')));
    await waitFor(() => expect(screen.getByTestId('ready').textContent).toBe('true'));
    expect(fakeBridge.callsOf('init_oss_config').length).toBeLessThanOrEqual(3);
    const calls = fakeBridge.callsOf('init_oss_config').length;
    act(() => void window.dispatchEvent(new Event('online')));
    await new Promise((r) => setTimeout(r, 10));
    expect(fakeBridge.callsOf('init_oss_config')).toHaveLength(calls);
  });
});

describe('node list provider', () => {
  function Nodes() {
    const s = useSubscription();
    return (
      <span data-testid="nodes">
        {s.loading ? 'loading' : `${s.groupedNodes?.totalCount ?? 'none'}|${s.error ?? ''}|${s.hasNodes}`}
      </span>
    );
  }
  const renderNodes = () =>
    render(
      <SubscriptionProvider>
        <Nodes />
      </SubscriptionProvider>,
    );
  const grouped = (totalCount: number) => ({ countries: [], nodesByCountry: {}, totalCount, protocolStats: [] });

  it('loads on mount, reloads on the change signal and hides the no-subscription error', async () => {
    fakeBridge.reject('get_nodes_grouped_by_country', appError('E3003', '订阅文件不存在，请先登录'));
    renderNodes();
    await waitFor(() => expect(screen.getByTestId('nodes').textContent).toBe('none||false'));

    fakeBridge.answer('get_nodes_grouped_by_country', grouped(4));
    act(() => subscriptionEvents.emit());
    await waitFor(() => expect(screen.getByTestId('nodes').textContent).toBe('4||true'));

    fakeBridge.reject('get_nodes_grouped_by_country', appError('E3003', '订阅解析失败'));
    act(() => subscriptionEvents.emit());
    await waitFor(() => expect(screen.getByTestId('nodes').textContent).toBe('none|订阅解析失败|false'));
    cleanup();
    const before = fakeBridge.callsOf('get_nodes_grouped_by_country').length;
    subscriptionEvents.emit();
    expect(fakeBridge.callsOf('get_nodes_grouped_by_country')).toHaveLength(before);
  });

  it('useSubscription outside the provider fails with its message', () => {
    expect(() => renderHook(() => useSubscription())).toThrow('useSubscription must be used within a SubscriptionProvider');
    expect(() => renderHook(() => useOssConfig())).toThrow('useOssConfig must be used within an OssConfigProvider');
  });
});

describe('notice and update step', () => {
  const notices = [
    { id: 1, title: 'Maintenance' },
    { id: 7, title: '【重要】服务调整', content: 'details' },
  ];

  function mount(config: RemoteConfig | null = CONFIG) {
    return renderHook(({ view, cfg }) => useStartupDialogs(view, cfg), {
      initialProps: { view: 'app' as const, cfg: config },
    });
  }

  it('shows an important notice at most every 12 hours', async () => {
    vi.useFakeTimers();
    fakeBridge.answer('get_notices', notices);
    fakeBridge.answer('check_app_update', { hasUpdate: false });
    const at = (h: number, m: number, s = 0) => new Date(2025, 2, 3, h, m, s).getTime();
    const shownAt = async (time: number) => {
      vi.setSystemTime(time);
      const hook = mount();
      await act(() => vi.advanceTimersByTimeAsync(999));
      expect(hook.result.current.notice).toBeNull();
      await act(() => vi.advanceTimersByTimeAsync(1));
      const shown = hook.result.current.notice?.id === 7;
      hook.unmount();
      return shown;
    };
    expect(await shownAt(at(10, 0))).toBe(true);
    expect(localStorage.getItem('important_notice_shown_7')).toBe(String(at(10, 0) + 1000));
    expect(await shownAt(at(21, 59))).toBe(false);
    expect(await shownAt(at(22, 0, 1))).toBe(true);
  });

  it('offers the update only after the notice is closed, with the configuration notes', async () => {
    vi.useFakeTimers();
    fakeBridge.answer('get_notices', notices);
    fakeBridge.answer('check_app_update', { hasUpdate: true, remoteVersion: '2.6.0' });
    const hook = mount();
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(fakeBridge.callsOf('check_app_update')).toEqual([{ localVersion: '2.5.1', versions: CONFIG.version }]);
    expect(hook.result.current.update).toEqual({ version: '2.6.0', notes: 'Faster', download: 'https://dl.example.test' });
    expect(hook.result.current.showUpdate).toBe(false);
    act(() => hook.result.current.closeNotice());
    expect(hook.result.current.showUpdate).toBe(true);
  });

  it('skips what fails or is incomplete', async () => {
    vi.useFakeTimers();
    fakeBridge.reject('get_notices', 'offline');
    fakeBridge.answer('check_app_update', { hasUpdate: true });
    const hook = mount();
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(hook.result.current.notice).toBeNull();
    expect(hook.result.current.update).toBeNull();
    hook.unmount();

    fakeBridge.reset();
    fakeBridge.answer('get_notices', []);
    const noVersion = mount({ bestApi: 'x' });
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(fakeBridge.callsOf('check_app_update')).toHaveLength(0);
    noVersion.unmount();

    // Leaving the main view before the second has passed drops the step.
    fakeBridge.reset();
    const left = renderHook(({ view }) => useStartupDialogs(view, CONFIG), { initialProps: { view: 'app' as 'app' | 'login' } });
    await act(() => vi.advanceTimersByTimeAsync(500));
    left.rerender({ view: 'login' });
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(fakeBridge.calls).toHaveLength(0);
  });
});
