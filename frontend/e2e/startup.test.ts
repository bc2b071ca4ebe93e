import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { ARTIFACTS, servedChromium, ipcCalls, openPage, type Script } from './harness';

const served = servedChromium();

const USER = { email: 'ada@example.test', uuid: 'u-1', transfer_enable: 1e11, upload_traffic: 1e9, download_traffic: 2e9 };
const CONFIG = { bestApi: 'https://api.example.test', appDescription: 'Fast, private access wherever you are' };
const NODES = {
  countries: [
    { code: 'HK', name: '香港', flag: '🇭🇰' },
    { code: 'JP', name: '日本', flag: '🇯🇵' },
    { code: 'US', name: '美国', flag: '🇺🇸' },
    { code: 'DE', name: '德国', flag: '🇩🇪' },
    { code: 'OTHER', name: '其他', flag: '🌐' },
  ],
  nodesByCountry: {
    HK: [{ name: 'HK 01', protocol: 'vless', countryCode: 'HK' }, { name: 'HK 02', protocol: 'vless', countryCode: 'HK' }],
    JP: [{ name: 'Tokyo 01', protocol: 'trojan', countryCode: 'JP' }],
    US: [{ name: 'US 01', protocol: 'ss', countryCode: 'US' }],
    DE: [{ name: 'Frankfurt', protocol: 'ss', countryCode: 'DE' }],
    OTHER: [{ name: 'Relay', protocol: 'ss', countryCode: 'OTHER' }],
  },
  totalCount: 6,
  protocolStats: [],
};
const signedOut: Script = {
  get_platform_info: { value: { platform: 'desktop', os: 'linux', arch: 'x86_64', version: '', isMobile: false, isTv: false, isDesktop: true } },
  has_credentials: { value: false },
  init_oss_config: { value: CONFIG },
  start_status_events: { value: null },
  // Answered as the native side does when there is nothing to tell (an unanswered one is logged).
  take_settings_recovery: { value: null },
  get_auth_right_ui_variant: { value: 3 },
};
const signedIn: Script = {
  ...signedOut,
  has_credentials: { value: true },
  get_user_info: { value: USER },
  fetch_and_save_subscription: { value: USER },
  start_user_refresh: { value: null },
  preload_user_data: { value: null },
  get_nodes_grouped_by_country: { value: NODES },
  get_notices: { value: [] },
};

const shot = (page: Page, name: string) => page.screenshot({ path: join(ARTIFACTS, `${name}.png`) });
const bodyBackground = (page: Page) => page.evaluate(() => getComputedStyle(document.body).backgroundColor);

describe('the built page in chromium', () => {
  it('without stored credentials asks the native side and shows the sign-in view', async () => {
    const page = await openPage(served.browser, served.origin, signedOut);
    await page.getByTestId('sign-in-view').waitFor();
    await page.getByText('Welcome back').waitFor();
    expect(await page.getByText(CONFIG.appDescription).isVisible()).toBe(true);
    const calls = (await ipcCalls(page)).map((c) => c.cmd).filter((c) => !c.startsWith('plugin:'));
    // The entry script asks for the platform and for a stored sign-in at once, and for the
    // remote configuration once the sign-in question is answered.
    expect(calls.slice(0, 2)).toEqual(['get_platform_info', 'has_credentials']);
    expect(calls.indexOf('init_oss_config')).toBeGreaterThan(calls.indexOf('has_credentials'));
    expect(calls.filter((c) => c === 'has_credentials' || c === 'init_oss_config')).toEqual(['has_credentials', 'init_oss_config']);
    // The title bar asks for the platform on its own, the layout for its background, the page
    // for a pending settings-recovery notice, and the native status events start with the page;
    // nothing else is called.
    expect([...new Set(calls)].sort()).toEqual(['get_auth_right_ui_variant', 'get_platform_info', 'has_credentials', 'init_oss_config', 'start_status_events', 'take_settings_recovery']);
    expect(await page.title()).toBe('Valdorin');
    expect(await page.evaluate(() => document.documentElement.className)).toContain('platform-linux');
    // The footer link switches to registration.
    await page.getByRole('button', { name: 'Create account' }).click();
    await page.locator('[data-view="register"]').waitFor();
    await page.getByRole('button', { name: 'Sign in' }).click();
    await page.locator('[data-view="login"]').waitFor();
    await page.context().close();
  });

  it('with stored credentials shows the main view with the node list and its flags', async () => {
    const page = await openPage(served.browser, served.origin, signedIn);
    await page.getByTestId('main-view').waitFor();
    await page.getByText('日本').first().waitFor();
    const flags = page.locator('[data-testid="country-list"] img');
    await expect.poll(() => flags.evaluateAll((imgs) => imgs.every((i) => (i as HTMLImageElement).naturalWidth > 0))).toBe(true);
    expect(await flags.count()).toBe(4);
    expect(await page.locator('[data-testid="country-list"] [data-flag="globe"]').count()).toBe(1);
    const cmds = (await ipcCalls(page)).map((c) => c.cmd);
    for (const cmd of ['get_user_info', 'fetch_and_save_subscription', 'start_user_refresh', 'preload_user_data', 'get_nodes_grouped_by_country']) {
      expect(cmds).toContain(cmd);
    }
    // The 1920 x 1080 monitor gives the 90 % interface scale.
    const zoom = (await ipcCalls(page)).filter((c) => c.cmd === 'plugin:window|set_zoom');
    expect(zoom[0].args).toEqual({ factor: 0.9 });

    // A native event through the page's entry point: the session ended.
    await page.evaluate(() => (window as unknown as { __corvessa_emit: (e: string, p: string) => void }).__corvessa_emit('session_expired', 'null'));
    await page.getByTestId('sign-in-view').waitFor();
    await page.context().close();
  });

  it('without credentials and without configuration shows the start-up error, and Retry starts again', async () => {
    const page = await openPage(served.browser, served.origin, {
      ...signedOut,
      init_oss_config: { reject: JSON.stringify({ code: 'E4007', category: 'network', message: '无法获取远程配置' }) },
    });
    await page.getByTestId('init-error-view').waitFor();
    // The view speaks the page's language; the native side's own words are shown as they are.
    expect(await page.getByText('Initialization Failed').isVisible()).toBe(true);
    expect(await page.getByText('无法获取远程配置').isVisible()).toBe(true);
    await page.waitForTimeout(300);
    await shot(page, 'init-error');
    await page.getByRole('button', { name: 'Retry' }).click();
    await expect.poll(async () => (await ipcCalls(page)).filter((c) => c.cmd === 'has_credentials').length).toBe(2);
    await page.context().close();
  });

  it('paints the stored theme from the first frame and switches on a new choice', async () => {
    const page = await openPage(served.browser, served.origin, signedOut, { 'valdorin-theme-index': '10' });
    await page.getByTestId('sign-in-view').waitFor();
    expect(await bodyBackground(page)).toBe('rgb(244, 244, 246)');
    expect(await page.evaluate(() => document.body.classList.contains('theme-light'))).toBe(true);
    await page.waitForTimeout(300);
    await shot(page, 'sign-in-light');
    await page.evaluate(() => localStorage.setItem('valdorin-theme-index', 'abc'));
    await page.reload();
    await page.getByTestId('sign-in-view').waitFor();
    // An unreadable index gives the default dark rose theme.
    expect(await page.evaluate(() => document.documentElement.style.getPropertyValue('--background'))).toBe('340 20% 10%');
    expect(await page.evaluate(() => document.body.classList.contains('theme-dark'))).toBe(true);
    await page.context().close();
  });

  it('blocks reload keys and the context menu', async () => {
    const page = await openPage(served.browser, served.origin, signedOut);
    await page.getByTestId('sign-in-view').waitFor();
    await page.evaluate(() => ((window as unknown as { marker: number }).marker = 1));
    await page.keyboard.press('F5');
    await page.keyboard.press('Control+r');
    await page.waitForTimeout(300);
    expect(await page.evaluate(() => (window as unknown as { marker?: number }).marker)).toBe(1);
    const prevented = await page.evaluate(() => {
      const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
      document.body.dispatchEvent(e);
      return e.defaultPrevented;
    });
    expect(prevented).toBe(true);
    await page.context().close();
  });
});
