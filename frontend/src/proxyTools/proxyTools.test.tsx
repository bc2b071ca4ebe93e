import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
vi.mock('../bridge', () => import('../bridge.fake'));
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { fakeBridge } from '../bridge.fake';
import { LanguageProvider } from '../i18n/LanguageProvider';
import { OssConfigProvider } from '../init/OssConfigProvider';
import { ToastProvider } from '../shell/toast';
import { exportLine, listeningHost, proxyAddresses, type ProxyStatus } from './addresses';
import { COPIED_MARK_MS, ProxyToolsPanel } from './ProxyToolsPanel';

describe('addresses offered for the mixed port', () => {
  const LAN = ['192.168.1.20', '10.0.0.5'];
  // status, local addresses, expected host:port of every address and of the export line
  const CASES: [string, ProxyStatus | null, string[], string][] = [
    ['nothing loaded yet', null, [], '127.0.0.1:7890'],
    ['LAN off uses loopback even with known addresses', { mixedPort: 7897, allowLan: false }, LAN, '127.0.0.1:7897'],
    ['LAN on uses the first local address', { mixedPort: 7897, allowLan: true }, LAN, '192.168.1.20:7897'],
    ['LAN on before any address is known', { mixedPort: 7897, allowLan: true }, [], '192.168.x.x:7897'],
    ['fields missing from the status', {}, LAN, '127.0.0.1:7890'],
  ];
  it.each(CASES)('%s', (_, status, addresses, at) => {
    expect(proxyAddresses(status, addresses).map((a) => [a.tag, a.value])).toEqual([
      ['HTTP/HTTPS', `http://${at}`],
      ['SOCKS5', `socks5://${at}`],
      ['SOCKS5h', `socks5h://${at}`],
    ]);
    expect(exportLine(status, addresses)).toBe(`export http_proxy=http://${at} && export https_proxy=http://${at} && export all_proxy=socks5://${at}`);
    expect(listeningHost(status, addresses)).toBe(at.split(':')[0]);
  });
});

describe('the proxy tools panel', () => {
  const writeText = vi.fn((_: string) => Promise.resolve());
  beforeEach(() => {
    fakeBridge.reset();
    writeText.mockClear();
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } });
    localStorage.setItem('valdorin-language', 'zh-CN');
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
    vi.unstubAllGlobals();
    localStorage.clear();
  });

  const open = () =>
    render(
      <LanguageProvider>
        <OssConfigProvider>
          <ToastProvider>
            <ProxyToolsPanel user={null} onClose={() => {}} onLogout={() => {}} onViewChange={() => {}} onSupport={() => {}} />
          </ToastProvider>
        </OssConfigProvider>
      </LanguageProvider>,
    );
  const values = () => [...document.querySelectorAll('[data-testid="address-value"]')].map((e) => e.textContent);
  const marked = () => [...document.querySelectorAll('[data-address]')].filter((c) => c.querySelector('[data-copied="true"]')).map((c) => c.getAttribute('data-address'));
  const copyButton = (key: string) => document.querySelector(`[data-address="${key}"] button[data-copied]`)!;
  const loaded = () => waitFor(() => expect(screen.getByTestId('proxy-tools').dataset.loading).toBe('false'));

  it('copies one entry at a time: a second copy within two seconds moves the mark, then it clears', async () => {
    fakeBridge.answer('get_proxy_status', { mixedPort: 7897, allowLan: false });
    fakeBridge.answer('get_local_ip', ['192.168.1.20']);
    open();
    await loaded();
    expect(values()).toEqual(['http://127.0.0.1:7897', 'socks5://127.0.0.1:7897', 'socks5h://127.0.0.1:7897']);
    vi.useFakeTimers({ shouldAdvanceTime: true });

    await act(async () => fireEvent.click(copyButton('http')));
    expect(writeText).toHaveBeenLastCalledWith('http://127.0.0.1:7897');
    expect(marked()).toEqual(['http']);
    expect(copyButton('http').textContent).toBe('已复制');
    expect(screen.getByText('已复制到剪贴板')).toBeTruthy();

    await act(async () => vi.advanceTimersByTime(COPIED_MARK_MS - 500));
    await act(async () => fireEvent.click(copyButton('export')));
    expect(writeText).toHaveBeenLastCalledWith('export http_proxy=http://127.0.0.1:7897 && export https_proxy=http://127.0.0.1:7897 && export all_proxy=socks5://127.0.0.1:7897');
    expect(marked()).toEqual(['export']);
    expect(copyButton('http').textContent).toBe('复制');

    // The mark lasts two seconds from the latest copy, not from the first.
    await act(async () => vi.advanceTimersByTime(COPIED_MARK_MS - 100));
    expect(marked()).toEqual(['export']);
    await act(async () => vi.advanceTimersByTime(200));
    expect(marked()).toEqual([]);
  });

  it('turning LAN access on reaches the core, shows the LAN address and reloads the addresses', async () => {
    fakeBridge.answer('get_proxy_status', { mixedPort: 7890, allowLan: false });
    fakeBridge.answer('get_local_ip', (_args: unknown, n: number) => (n === 1 ? [] : ['192.168.1.20', '10.0.0.5']));
    fakeBridge.answer('toggle_allow_lan', null);
    open();
    await loaded();
    expect(screen.getByTestId('lan-line').textContent).toBe('仅监听 127.0.0.1，本机可用');
    expect(screen.getByTestId('summary-listen').textContent).toBe('127.0.0.1');

    fireEvent.click(screen.getByTestId('lan-switch'));
    await waitFor(() => expect(screen.getByTestId('lan-switch').getAttribute('aria-checked')).toBe('true'));
    expect(fakeBridge.callsOf('toggle_allow_lan')).toEqual([{ enable: true }]);
    await waitFor(() => expect(screen.getByTestId('lan-line').textContent).toBe('局域网设备可通过 192.168.1.20:7890 连接代理'));
    expect(values()[0]).toBe('http://192.168.1.20:7890');
    expect(screen.getByTestId('summary-listen').textContent).toBe('0.0.0.0');
    expect(screen.getByTestId('summary-lan-ips').textContent).toBe('192.168.1.20, 10.0.0.5');
    expect(screen.getByText('已开启局域网访问')).toBeTruthy();
  });

  it('a failed toggle keeps the old state and says why; failed reads leave the defaults', async () => {
    fakeBridge.reject('get_proxy_status', JSON.stringify({ code: 'E1003', category: 'core', message: 'API unreachable' }));
    fakeBridge.reject('get_local_ip', 'no interfaces');
    open();
    await loaded();
    expect(values()[1]).toBe('socks5://127.0.0.1:7890');
    expect(screen.getByTestId('summary-port').textContent).toBe('7890');
    // Without a loaded status the switch does nothing.
    fireEvent.click(screen.getByTestId('lan-switch'));
    expect(fakeBridge.callsOf('toggle_allow_lan')).toEqual([]);

    fakeBridge.answer('get_proxy_status', { mixedPort: 7891, allowLan: true });
    fakeBridge.answer('get_local_ip', ['10.1.2.3']);
    fakeBridge.reject('toggle_allow_lan', JSON.stringify({ code: 'E1003', category: 'core', message: '核心未运行' }));
    fireEvent.click(screen.getByTestId('panel-refresh'));
    await waitFor(() => expect(screen.getByTestId('summary-port').textContent).toBe('7891'));
    await loaded();
    fireEvent.click(screen.getByTestId('lan-switch'));
    await screen.findByText('切换失败: 核心未运行');
    expect(fakeBridge.callsOf('toggle_allow_lan')).toEqual([{ enable: false }]);
    expect(screen.getByTestId('lan-switch').getAttribute('aria-checked')).toBe('true');
    expect(values()[2]).toBe('socks5h://10.1.2.3:7891');
  });
});
