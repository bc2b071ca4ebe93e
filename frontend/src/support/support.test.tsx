import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
vi.mock('../bridge', () => import('../bridge.fake'));
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useEffect, type ReactNode } from 'react';
import { appConfig } from '../appConfig';
import { fakeBridge } from '../bridge.fake';
import { LanguageProvider } from '../i18n/LanguageProvider';
import { OssConfigProvider, useOssConfig } from '../init/OssConfigProvider';
import type { RemoteConfig } from '../init/types';
import { MobileSettings } from '../variants/mobile/MobileSettings';
import { openSupportChat, useOpenSupport } from './openSupportChat';
import { FALLBACK_SUPPORT_URL, isEmbeddable, isWebAddress, reloadsOnShow, STALE_AFTER_MS } from './supportLink';
import { SupportPanel } from './SupportPanel';

function Seed({ config, children }: { config: RemoteConfig | null; children: ReactNode }) {
  const { setConfig } = useOssConfig();
  useEffect(() => setConfig(config), [config, setConfig]);
  return <>{children}</>;
}
const page = (config: RemoteConfig | null, children: ReactNode) => (
  <LanguageProvider>
    <OssConfigProvider>
      <Seed config={config}>{children}</Seed>
    </OssConfigProvider>
  </LanguageProvider>
);

const calls = () => fakeBridge.calls.filter((c) => c.cmd !== 'get_platform_info').map((c) => [c.cmd, c.args]);
const frames = () => [...document.querySelectorAll('iframe')];

beforeEach(() => {
  fakeBridge.reset();
  fakeBridge.answer('open_external_url', null);
  localStorage.setItem('valdorin-language', 'en');
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  localStorage.clear();
});

describe('support links', () => {
  it.each([
    ['https://chat.example.test/room?email=a%40b.c', true],
    ['https://go.crisp.chat/chat/embed/?website_id=abc', true],
    ['https://t.me/valdorin_support', false],
    ['https://TELEGRAM.me/valdorin', false],
    ['https://telegram.org/support', false],
    ['https://www.facebook.com/valdorin', false],
  ])('%s can be framed: %s', (url, embeddable) => expect(isEmbeddable(url)).toBe(embeddable));

  it('the fallback link and the build’s support link are web addresses; the fallback is never framed', () => {
    expect(isWebAddress(appConfig.supportUrl)).toBe(true);
    expect(isWebAddress(FALLBACK_SUPPORT_URL)).toBe(true);
    expect(isEmbeddable(FALLBACK_SUPPORT_URL)).toBe(false);
    for (const bad of ['javascript:alert(1)', 'file:///etc/passwd', 'https://', 'ftp://x', '']) expect(isWebAddress(bad), bad).toBe(false);
  });

  it.each([
    ['never loaded', false, 0, STALE_AFTER_MS * 2, false],
    ['never shown before', true, null, STALE_AFTER_MS * 2, false],
    ['shown again within the stale time', true, 0, STALE_AFTER_MS, false],
    ['shown again after it', true, 0, STALE_AFTER_MS + 1, true],
  ] as const)('reload on showing, %s: %s', (_, loaded, last, now, reloads) => expect(reloadsOnShow(loaded, last, now)).toBe(reloads));
});

describe('opening the support chat', () => {
  const CHAT = 'https://chat.example.test/room?email=ada%40example.test';
  const DESKTOP = { platform: 'desktop', os: 'linux' };
  const PHONE = { platform: 'mobile', os: 'android' };
  // chat address, platform answer, open_browser answer, the calls made
  const CASES: [string, string | null, object | Error, 'ok' | 'fails', [string, object][]][] = [
    ['no chat address: the build’s support link, outside', null, DESKTOP, 'ok', [['open_external_url', { url: appConfig.supportUrl }]]],
    ['desktop: the app’s browser', CHAT, DESKTOP, 'ok', [['open_browser', { url: CHAT }]]],
    ['desktop, browser window refused: the system browser', CHAT, DESKTOP, 'fails', [['open_browser', { url: CHAT }], ['open_external_url', { url: CHAT }]]],
    ['platform unknown counts as desktop', CHAT, new Error('no platform'), 'fails', [['open_browser', { url: CHAT }], ['open_external_url', { url: CHAT }]]],
    ['phone: the system browser', CHAT, PHONE, 'ok', [['open_external_url', { url: CHAT }]]],
  ];
  it.each(CASES)('%s', async (_, chatUrl, platform, browser, expected) => {
    if (platform instanceof Error) fakeBridge.reject('get_platform_info', platform.message);
    else fakeBridge.answer('get_platform_info', platform);
    if (browser === 'ok') fakeBridge.answer('open_browser', null);
    else fakeBridge.reject('open_browser', 'command open_browser not found');
    await openSupportChat({ chatUrl });
    expect(calls()).toEqual(expected);
  });

  it('the support action builds the chat address from the user and the remote configuration', async () => {
    fakeBridge.answer('get_platform_info', DESKTOP);
    fakeBridge.answer('open_browser', null);
    function Action() {
      const open = useOpenSupport({ email: 'ada@example.test', uuid: 'u-1' });
      return <button onClick={open}>support</button>;
    }
    render(page({ crispId: 'site-42' }, <Action />));
    fireEvent.click(screen.getByText('support'));
    await waitFor(() => expect(calls()).toEqual([['open_browser', { url: 'https://go.crisp.chat/chat/embed/?website_id=site-42&user_email=ada%40example.test&user_nickname=u-1' }]]));
  });
});

describe('the support panel', () => {
  const narrow = () => vi.stubGlobal('innerWidth', 390);
  beforeEach(() => fakeBridge.answer('get_platform_info', { platform: 'mobile', os: 'android' }));

  it.each([
    ['a messaging channel from the configuration', { crispId: 'https://t.me/valdorin_help' }, 'https://t.me/valdorin_help?email=ada%40example.test', 'android'],
    ['no chat configured: the fallback channel', {}, FALLBACK_SUPPORT_URL, 'android'],
    // The desktop main window refuses outside pages in frames.
    ['a framable chat on the desktop', { crispId: 'https://chat.example.test/room' }, 'https://chat.example.test/room?email=ada%40example.test', 'linux'],
  ])('%s never makes a frame and offers only the outside button', async (_, config, url, os) => {
    narrow();
    if (os === 'linux') fakeBridge.answer('get_platform_info', { platform: 'desktop', os });
    const { rerender } = render(page(config, <SupportPanel onClose={() => {}} email="ada@example.test" shown={false} />));
    rerender(page(config, <SupportPanel onClose={() => {}} email="ada@example.test" shown />));
    await screen.findByTestId('support-external');
    expect(frames()).toEqual([]);
    expect(screen.queryByTestId('panel-refresh')).toBeNull();
    expect(screen.getByTestId('support-external').textContent).toContain(url);
    fireEvent.click(screen.getByTestId('support-open-external'));
    await waitFor(() => expect(calls()).toEqual([['open_external_url', { url }]]));
  });

  it('on a phone stays mounted: the chat is made on first showing, kept within five minutes, reloaded after', async () => {
    narrow();
    vi.useFakeTimers({ toFake: ['Date'] });
    const t0 = new Date('2026-12-17T10:00:00Z').getTime();
    vi.setSystemTime(t0);
    const config = { crispId: 'https://chat.example.test/room' };
    const panel = (shown: boolean) => page(config, <SupportPanel onClose={() => {}} email="ada@example.test" uuid="u-1" shown={shown} />);
    const { rerender } = render(panel(false));
    await act(async () => {});
    expect(frames()).toEqual([]);
    expect(screen.getByTestId('support-panel').dataset.shown).toBe('false');

    rerender(panel(true));
    await waitFor(() => expect(frames()).toHaveLength(1));
    const first = frames()[0];
    expect(first.getAttribute('src')).toBe('https://chat.example.test/room?email=ada%40example.test&uuid=u-1');
    expect(first.getAttribute('sandbox')).toBe('allow-scripts allow-same-origin allow-forms allow-popups');
    expect(screen.getByTestId('support-loading')).toBeTruthy();
    fireEvent.load(first);
    expect(screen.queryByTestId('support-loading')).toBeNull();

    const showAgainAt = async (time: number) => {
      rerender(panel(false));
      vi.setSystemTime(time);
      rerender(panel(true));
      await act(async () => {});
    };
    await showAgainAt(t0 + STALE_AFTER_MS);
    expect(frames()).toEqual([first]);
    expect(screen.queryByTestId('support-loading')).toBeNull();

    // Five minutes and a second after the last showing: a new frame, loading.
    await showAgainAt(t0 + 2 * STALE_AFTER_MS + 1000);
    expect(frames()).toHaveLength(1);
    expect(frames()[0]).not.toBe(first);
    expect(frames()[0].dataset.generation).toBe('1');
    expect(screen.getByTestId('support-loading')).toBeTruthy();
  });

  it('a failed load shows the failure with retry and the way out; retry loads again', async () => {
    const config = { crispId: 'https://chat.example.test/room' };
    render(page(config, <SupportPanel onClose={() => {}} email="ada@example.test" />));
    // On a wide window the frame is made at once.
    await waitFor(() => expect(frames()).toHaveLength(1));
    // The frame's error listener is attached by an effect that runs after the frame is on the page.
    await act(async () => {});
    fireEvent.error(frames()[0]);
    const failure = screen.getByTestId('support-failed');
    expect(failure.textContent).toContain('Failed to load');
    expect(screen.queryByTestId('support-loading')).toBeNull();
    fireEvent.click(screen.getByText('Open in browser', { selector: '[data-testid="support-failed"] button' }));
    await waitFor(() => expect(calls()).toEqual([['open_external_url', { url: 'https://chat.example.test/room?email=ada%40example.test' }]]));
    fireEvent.click(screen.getByTestId('support-retry'));
    expect(screen.queryByTestId('support-failed')).toBeNull();
    expect(screen.getByTestId('support-loading')).toBeTruthy();
    fireEvent.load(frames()[0]);
    expect(screen.queryByTestId('support-loading')).toBeNull();
  });
});

describe('the phone settings support row', () => {
  it.each([
    ['shown by default', {}, true],
    ['hidden when the remote configuration turns support off', { uiControl: { showSupport: false } }, false],
  ])('%s', async (_, config, present) => {
    const onNavigate = vi.fn();
    render(page(config, <MobileSettings user={null} onLogout={() => {}} onNavigate={onNavigate} onPairTv={() => {}} />));
    await act(async () => {});
    const row = screen.queryByTestId('row-support');
    expect(!!row).toBe(present);
    if (row) {
      fireEvent.click(row);
      expect(onNavigate).toHaveBeenCalledWith('support');
    }
  });
});
