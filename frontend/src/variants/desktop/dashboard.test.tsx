import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
vi.mock('../../bridge', () => import('../../bridge.fake'));
vi.mock('../../map/MapVisualization', () => ({ default: () => <div data-testid="world-map" /> }));
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { fakeBridge } from '../../bridge.fake';
import { LanguageProvider } from '../../i18n/LanguageProvider';
import { OssConfigProvider } from '../../init/OssConfigProvider';
import { SubscriptionProvider } from '../../init/subscription';
import { resetDelayStoreForTests } from '../../nodes/useDelayTest';
import { ThemeProvider } from '../../theme/ThemeProvider';
import { ToastProvider } from '../../shell/toast';
import type { User } from '../../init/types';
import { Dashboard, nextView, RECONNECT_GIVE_UP_MS } from './Dashboard';
import { SHORTCUT_HINTS, sidebarShortcut } from './NodeSidebar';
import { isCoreMissing } from './ConnectErrorDialog';
import type { ParsedError } from '../../init/errors';

const NODES = {
  countries: [{ code: 'JP', name: '日本', flag: '' }, { code: 'US', name: '美国', flag: '' }],
  nodesByCountry: {
    JP: [{ name: 'jp1', protocol: 'vless', countryCode: 'JP' }, { name: 'jp2', protocol: 'trojan', countryCode: 'JP' }],
    US: [{ name: 'us1', protocol: 'ss', countryCode: 'US' }],
  },
  totalCount: 3,
  protocolStats: [{ protocol: 'vless', count: 1 }, { protocol: 'trojan', count: 1 }, { protocol: 'ss', count: 1 }],
};
const GROUPS = [{ name: 'Proxy', type: 'Selector', all: ['jp1', 'jp2', 'us1'], now: 'jp1' }];

function script(coreRunning: boolean) {
  fakeBridge.answer('get_nodes_grouped_by_country', NODES);
  fakeBridge.answer('get_real_ip', { ip: '203.0.113.9', country: 'China', countryCode: 'CN', isp: 'Example Telecom' });
  fakeBridge.answer('get_core_status', { running: coreRunning });
  for (const cmd of ['start_core', 'wait_api_ready', 'reload_config', 'select_proxy', 'enable_system_proxy', 'disable_system_proxy', 'clear_ip_cache', 'start_traffic_events', 'stop_traffic_events', 'set_proxy_mode'] as const) {
    fakeBridge.answer(cmd, null);
  }
  fakeBridge.answer('get_proxy_groups', GROUPS);
  fakeBridge.answer('verify_proxy_ready', true);
  fakeBridge.answer('get_proxy_ip', { ip: '198.51.100.7', country: 'Japan', countryCode: 'JP' });
  fakeBridge.answer('test_all_delay', { results: [{ name: 'jp2', delay: 40 }, { name: 'jp1', delay: 90 }, { name: 'us1', delay: -1 }] });
  fakeBridge.answer('get_platform_info', { platform: 'desktop', os: 'linux' });
}

// As the app mounts it; `translated` adds the texts of the stored language (otherwise the keys show).
const renderDashboard = ({ user = { email: 'ada@example.test' } as User | null, translated = false } = {}) => {
  const page = (
    <OssConfigProvider>
      <SubscriptionProvider>
        <ToastProvider>
          <Dashboard user={user} onLogout={() => {}} />
        </ToastProvider>
      </SubscriptionProvider>
    </OssConfigProvider>
  );
  return render(<ThemeProvider>{translated ? <LanguageProvider>{page}</LanguageProvider> : page}</ThemeProvider>);
};
const state = () => screen.getByTestId('main-view').getAttribute('data-connection');
const stripStatus = () => ({
  text: screen.getByTestId('strip-status').textContent,
  protectedFlag: screen.getByTestId('bottom-strip').getAttribute('data-protected'),
  clock: screen.queryByTestId('connection-time') !== null,
});

beforeEach(() => {
  fakeBridge.reset();
  resetDelayStoreForTests();
  vi.stubGlobal('ResizeObserver', class { observe() {} unobserve() {} disconnect() {} });
});
afterEach(cleanup);

describe('desktop main view', () => {
  it('starts a stopped core once nodes exist, without touching the system proxy', async () => {
    script(false);
    renderDashboard();
    await waitFor(() => expect(fakeBridge.callsOf('wait_api_ready')).toEqual([{ timeoutMs: 5000 }]));
    const cmds = fakeBridge.calls.map((c) => c.cmd);
    expect(cmds.indexOf('get_core_status')).toBeLessThan(cmds.indexOf('start_core'));
    expect(cmds.filter((c) => c.endsWith('system_proxy'))).toEqual([]);
    expect(screen.getByTestId('shown-ip').textContent).toBe('203.0.***.***');
  });

  it('connects from the card, shows the connected card and strip, and disconnects', async () => {
    script(true);
    renderDashboard();
    fireEvent.click(await screen.findByTestId('connect-button'));
    await waitFor(() => expect(state()).toBe('connected'));
    // The fastest choice is shown as the country the proxy address was found in.
    await waitFor(() => expect(screen.getByTestId('card-title').textContent).toBe('Japan fastest_server'));
    expect(screen.getByTestId('bottom-strip').getAttribute('data-protected')).toBe('true');
    await waitFor(() => expect(screen.getByTestId('shown-ip').textContent).toBe('198.51.***.***'));
    expect(fakeBridge.callsOf('start_traffic_events')).toHaveLength(1);
    fireEvent.click(screen.getByTestId('disconnect-button'));
    await waitFor(() => expect(state()).toBe('disconnected'));
    await waitFor(() => expect(fakeBridge.callsOf('stop_traffic_events').length).toBeGreaterThan(0));
  });

  it('follows core status events: a running core does not end a connect still checking, a stopped core turns connected into reconnecting', async () => {
    script(true);
    let ready: (value: boolean) => void = () => {};
    fakeBridge.answer('verify_proxy_ready', () => new Promise<boolean>((resolve) => (ready = resolve)));
    renderDashboard();
    await waitFor(() => expect(fakeBridge.listenerCount('core-status-change')).toBe(1));
    fireEvent.click(await screen.findByTestId('connect-button'));
    expect(state()).toBe('connecting');
    // Nothing is protected before the connect ends: the strip says so, and no clock runs.
    expect(stripStatus()).toEqual({ text: 'connecting_text', protectedFlag: 'false', clock: false });
    act(() => void fakeBridge.emit('core-status-change', { coreRunning: true, connected: false }));
    expect(state()).toBe('connecting');
    // The core runs, but the path is still being checked and the desktop proxy is not on yet.
    await waitFor(() => expect(fakeBridge.callsOf('verify_proxy_ready')).toHaveLength(1));
    act(() => void fakeBridge.emit('core-status-change', { coreRunning: true, connected: true }));
    expect(state()).toBe('connecting');
    expect(stripStatus()).toEqual({ text: 'connecting_text', protectedFlag: 'false', clock: false });
    expect(fakeBridge.callsOf('enable_system_proxy')).toHaveLength(0);
    await act(async () => ready(true));
    await waitFor(() => expect(state()).toBe('connected'));
    expect(fakeBridge.callsOf('enable_system_proxy')).toHaveLength(1);
    expect(stripStatus()).toEqual({ text: 'protected', protectedFlag: 'true', clock: true });
    expect(screen.getByTestId('connection-time').textContent).toBe('00:00:00');
    act(() => void fakeBridge.emit('core-status-change', { coreRunning: false, connected: false }));
    expect(state()).toBe('reconnecting');
    // While reconnecting the card area is empty and the strip no longer claims protection.
    expect(screen.queryByTestId('connection-card')).toBeNull();
    expect(stripStatus()).toEqual({ text: 'connecting_text', protectedFlag: 'false', clock: false });
    act(() => void fakeBridge.emit('core-status-change', { coreRunning: true, connected: true }));
    expect(stripStatus()).toEqual({ text: 'protected', protectedFlag: 'true', clock: true });
  });

  it('connecting without a proxy core says so in the page language, with the way to copy the logs', async () => {
    script(false);
    // As start_core answers: the core's "not found" (E1002) passed on inside an internal error.
    const missing = JSON.stringify({ code: 'E3003', category: 'runtime', message: '内部错误: Proxy core is not running', details: 'Internal error', timestamp: 1 });
    fakeBridge.reject('start_core', missing);
    fakeBridge.answer('copy_recent_logs', 'line 1\nline 2');
    const writeText = vi.fn(() => Promise.resolve());
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } });
    localStorage.setItem('valdorin-language', 'de');
    renderDashboard({ user: null, translated: true });
    // The start when the node list arrives fails silently; only a connect shows the message.
    await waitFor(() => expect(fakeBridge.callsOf('start_core').length).toBeGreaterThan(0));
    expect(screen.queryByTestId('core-missing')).toBeNull();
    fireEvent.click(await screen.findByTestId('connect-button'));
    const dialog = await screen.findByTestId('core-missing');
    expect(state()).toBe('disconnected');
    expect(dialog.textContent).toContain('Proxy-Kern nicht gefunden');
    expect(dialog.textContent).toContain('neben das Programm valdorin');
    expect(dialog.textContent).toContain('build/testbed/core/mihomo');
    fireEvent.click(screen.getByText('Protokolle kopieren'));
    await waitFor(() => expect(writeText).toHaveBeenCalledWith('line 1\nline 2'));
    expect(fakeBridge.callsOf('copy_recent_logs')).toEqual([{ maxLines: 200 }]);
    await screen.findByText('Kopiert');
    fireEvent.click(screen.getByText('Verstanden'));
    await waitFor(() => expect(screen.queryByTestId('core-missing')).toBeNull());
    localStorage.removeItem('valdorin-language');
  });

  it('a core that refuses its configuration shows its own words; closing the dialog ends it', async () => {
    script(false);
    const refused = JSON.stringify({
      code: 'E3003',
      category: 'runtime',
      message: '内部错误: Process exited unexpectedly: Parse config error: rules[2] [MATCH,Nowhere] error: proxy [Nowhere] not found',
      details: 'Internal error',
      timestamp: 1,
    });
    fakeBridge.reject('start_core', refused);
    localStorage.setItem('valdorin-language', 'zh-CN');
    renderDashboard({ user: null, translated: true });
    // The automatic start when the nodes arrive stays silent; the user's connect explains.
    await waitFor(() => expect(fakeBridge.callsOf('start_core').length).toBeGreaterThan(0));
    expect(screen.queryByTestId('connect-failed')).toBeNull();
    fireEvent.click(await screen.findByTestId('connect-button'));
    const dialog = await screen.findByTestId('connect-failed');
    expect(state()).toBe('disconnected');
    expect(screen.queryByTestId('core-missing')).toBeNull();
    expect(screen.getByTestId('connect-failed-reason').textContent).toContain('proxy [Nowhere] not found');
    expect(dialog.textContent).toContain('无法建立连接');
    fireEvent.click(screen.getByText('我知道了'));
    await waitFor(() => expect(screen.queryByTestId('connect-failed')).toBeNull());
    localStorage.removeItem('valdorin-language');
  });

  it.each<[string, object, boolean]>([
    ['the core error itself', { code: 'E1002', category: 'core', message: '代理核心未运行' }, true],
    ['wrapped by start_core', { code: 'E3003', category: 'runtime', message: '内部错误: Proxy core is not running' }, true],
    ['another internal error', { code: 'E3003', category: 'runtime', message: '内部错误: Failed to create config directory' }, false],
    ['the core failed to start', { code: 'E1001', category: 'core', message: '代理核心启动失败' }, false],
    ['not an application error', { code: 'UNKNOWN', category: 'unknown', message: 'Proxy core is not running' }, false],
  ])('a missing core is recognised: %s', (_name, error, missing) => {
    expect(isCoreMissing(error as ParsedError)).toBe(missing);
  });

  it('other connect failures stay silent, as before', async () => {
    script(true);
    fakeBridge.reject('verify_proxy_ready', JSON.stringify({ code: 'E4006', category: 'network', message: 'timeout' }));
    renderDashboard();
    fireEvent.click(await screen.findByTestId('connect-button'));
    await waitFor(() => expect(fakeBridge.callsOf('verify_proxy_ready')).toHaveLength(1));
    await waitFor(() => expect(state()).toBe('disconnected'));
    expect(screen.queryByTestId('core-missing')).toBeNull();
    expect(screen.queryByTestId('connect-failed')).toBeNull();
  });

  it('a core that comes back turns reconnecting into connected; one that stays down ends in disconnected with the proxy off', async () => {
    script(true);
    renderDashboard();
    fireEvent.click(await screen.findByTestId('connect-button'));
    await waitFor(() => expect(state()).toBe('connected'));
    vi.useFakeTimers();
    try {
      // Restarted in time: connected again, the system proxy untouched.
      act(() => void fakeBridge.emit('core-status-change', { coreRunning: false, connected: false }));
      expect(state()).toBe('reconnecting');
      act(() => vi.advanceTimersByTime(RECONNECT_GIVE_UP_MS - 1000));
      act(() => void fakeBridge.emit('core-status-change', { coreRunning: true, connected: true }));
      expect(state()).toBe('connected');
      act(() => vi.advanceTimersByTime(RECONNECT_GIVE_UP_MS));
      expect(state()).toBe('connected');
      expect(fakeBridge.callsOf('disable_system_proxy')).toHaveLength(0);

      // Down for good: the view disconnects and shows the Connect button and the unprotected strip.
      act(() => void fakeBridge.emit('core-status-change', { coreRunning: false, connected: false }));
      expect(state()).toBe('reconnecting');
      await act(async () => void vi.advanceTimersByTime(RECONNECT_GIVE_UP_MS));
    } finally {
      vi.useRealTimers();
    }
    await waitFor(() => expect(state()).toBe('disconnected'));
    expect(fakeBridge.callsOf('disable_system_proxy')).toHaveLength(1);
    expect(screen.getByTestId('connect-button')).toBeTruthy();
    expect(screen.getByTestId('bottom-strip').getAttribute('data-protected')).toBe('false');
  });

  it('the sidebar tests delays, shows the fastest, and a double click connects the best node of a country', async () => {
    script(true);
    renderDashboard();
    await waitFor(() => expect(screen.getByTestId('fastest-row').textContent).toContain('40ms'), { timeout: 3000 });
    expect(fakeBridge.callsOf('test_all_delay')).toHaveLength(1);
    fireEvent.doubleClick(screen.getByText('日本'));
    await waitFor(() => expect(state()).toBe('connected'));
    expect(fakeBridge.callsOf('select_proxy')).toEqual([{ group: 'Proxy', proxy: 'jp2' }]);
    expect(screen.getByTestId('card-title').textContent).toBe('jp2');
    // Change server: the fastest other tested node.
    fireEvent.click(screen.getByText('change_server'));
    await waitFor(() => expect(fakeBridge.callsOf('select_proxy')).toHaveLength(2));
    expect(fakeBridge.callsOf('select_proxy')[1]).toEqual({ group: 'Proxy', proxy: 'jp1' });
  });

  it('filters by protocol and search text', async () => {
    script(true);
    renderDashboard();
    await screen.findByText('日本');
    fireEvent.click(screen.getByText('SS (1)'));
    expect(screen.queryByText('日本')).toBeNull();
    expect(screen.getByText('美国')).toBeTruthy();
    fireEvent.click(screen.getByText('all (3)'));
    fireEvent.change(screen.getByLabelText('search_placeholder'), { target: { value: 'jp2' } });
    fireEvent.click(screen.getByText('日本'));
    expect(screen.queryByText('jp1')).toBeNull();
    expect(screen.getByText('jp2')).toBeTruthy();
  });

  it('the advanced tab follows TUN events and switches the proxy mode', async () => {
    script(true);
    fakeBridge.answer('get_tun_status', false);
    fakeBridge.answer('toggle_tun_mode', true);
    fakeBridge.answer('get_proxy_mode', 'rule');
    renderDashboard();
    fireEvent.click(await screen.findByText('advanced_settings'));
    const tun = await screen.findByRole('switch');
    await waitFor(() => expect((tun as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(tun);
    expect(fakeBridge.callsOf('toggle_tun_mode')).toEqual([{ enable: true }]);
    // Only the event moves the switch.
    expect(tun.getAttribute('aria-checked')).toBe('false');
    act(() => void fakeBridge.emit('tun-status-changed', { enabled: true }));
    expect(tun.getAttribute('aria-checked')).toBe('true');
    fireEvent.click(screen.getByText('直连模式'));
    await waitFor(() => expect(screen.getByTestId('mode-description').textContent).toBe('不使用代理'));
    expect(fakeBridge.callsOf('set_proxy_mode')).toEqual([{ mode: 'direct' }]);
  });
});

describe('failures the user caused', () => {
  it('a refused TUN switch or mode change frees the control and says why', async () => {
    script(true);
    fakeBridge.answer('get_tun_status', false);
    fakeBridge.reject('toggle_tun_mode', JSON.stringify({ code: 'E5001', category: 'config', message: 'no TUN device', timestamp: 1 }));
    fakeBridge.answer('get_proxy_mode', 'rule');
    fakeBridge.reject('set_proxy_mode', 'core down');
    renderDashboard();
    fireEvent.click(await screen.findByText('advanced_settings'));
    const tun = await screen.findByRole('switch');
    await waitFor(() => expect((tun as HTMLButtonElement).disabled).toBe(false));

    fireEvent.click(tun);
    await waitFor(() => expect(screen.getByText('no TUN device')).toBeTruthy());
    expect((tun as HTMLButtonElement).disabled).toBe(false);
    expect(tun.getAttribute('aria-checked')).toBe('false');

    fireEvent.click(screen.getByText('直连模式'));
    await waitFor(() => expect(screen.getByText('core down')).toBeTruthy());
    expect(screen.getByTestId('mode-description').textContent).not.toBe('不使用代理');
  });
});

describe('sidebar shortcuts', () => {
  // A hint label such as "ctrl + F" read as the key press it names.
  const pressOf = (hint: string) => {
    const key = hint.split('+')[1].trim();
    return { key: key.toLowerCase(), code: /\d/.test(key) ? `Digit${key}` : `Key${key}`, ctrlKey: true };
  };

  it('every hint label names the key that does its action, with Control alone', () => {
    expect(sidebarShortcut({ ...pressOf(SHORTCUT_HINTS.search), altKey: false, metaKey: false, shiftKey: false })).toBe('search');
    expect(sidebarShortcut({ ...pressOf(SHORTCUT_HINTS.countries), altKey: false, metaKey: false, shiftKey: false })).toBe('countries');
    expect(sidebarShortcut({ ...pressOf(SHORTCUT_HINTS.advanced), altKey: false, metaKey: false, shiftKey: false })).toBe('advanced');
    const plain = { altKey: false, metaKey: false, shiftKey: false };
    // A Cyrillic layout gives another character on the F key: the physical key still counts.
    expect(sidebarShortcut({ key: 'а', code: 'KeyF', ctrlKey: true, ...plain })).toBe('search');
    expect(sidebarShortcut({ key: 'f', code: 'KeyF', ctrlKey: false, ...plain })).toBeNull();
    expect(sidebarShortcut({ key: 'F', code: 'KeyF', ctrlKey: true, ...plain, shiftKey: true })).toBeNull();
    expect(sidebarShortcut({ key: '2', code: 'Digit2', ctrlKey: true, ...plain, altKey: true })).toBeNull();
    expect(sidebarShortcut({ key: 'r', code: 'KeyR', ctrlKey: true, ...plain })).toBeNull();
  });

  it('the hints are shown, and the keys focus the search and switch the tabs', async () => {
    script(true);
    fakeBridge.answer('get_tun_status', false);
    fakeBridge.answer('get_proxy_mode', 'rule');
    renderDashboard();
    const sidebar = await screen.findByTestId('node-sidebar');
    for (const hint of Object.values(SHORTCUT_HINTS)) expect(sidebar.textContent).toContain(hint);
    const tab = () => sidebar.querySelector('[data-tab][aria-pressed="true"]')?.getAttribute('data-tab');
    expect(tab()).toBe('countries');
    fireEvent.keyDown(window, pressOf(SHORTCUT_HINTS.advanced));
    expect(tab()).toBe('advanced');
    fireEvent.keyDown(window, pressOf(SHORTCUT_HINTS.countries));
    expect(tab()).toBe('countries');
    fireEvent.keyDown(window, pressOf(SHORTCUT_HINTS.advanced));
    const search = screen.getByTestId('node-search');
    expect(document.activeElement).not.toBe(search);
    fireEvent.keyDown(window, pressOf(SHORTCUT_HINTS.search));
    expect(document.activeElement).toBe(search);
    // The search filters the country list, which comes forward with it.
    expect(tab()).toBe('countries');
  });
});

describe('view changes', () => {
  const panels = { settings: true, shop: true };
  it.each<[string, string, string]>([
    ['dashboard', 'settings', 'settings'],
    ['settings', 'settings', 'dashboard'],
    ['settings', 'shop', 'shop'],
    ['dashboard', 'rules', 'dashboard'],
    ['shop', 'rules', 'shop'],
    ['shop', 'dashboard', 'dashboard'],
  ])('%s + %s -> %s', (current, requested, expected) => {
    expect(nextView(current as never, requested, panels)).toBe(expected);
  });
});
