import { mkdirSync } from 'node:fs';
import type { Server } from 'node:http';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ARTIFACTS, ipcCalls, launchChromium, openPage, serveDist, type Script } from './harness';

let server: Server;
let origin: string;
let browser: Browser;
let closeBrowser: () => Promise<void>;

beforeAll(async () => {
  mkdirSync(ARTIFACTS, { recursive: true });
  ({ server, origin } = await serveDist());
  ({ browser, close: closeBrowser } = await launchChromium());
});
afterAll(async () => {
  await closeBrowser?.();
  server?.close();
});

const USER = { email: 'ada@example.test', uuid: 'u-1', transfer_enable: 1e11, upload_traffic: 1e9, download_traffic: 2e9, expired_at: null };
const CONFIG = { bestApi: 'https://api.example.test', appDescription: 'Fast, private access wherever you are' };
const node = (name: string, protocol: string, countryCode: string) => ({ name, protocol, countryCode, server: `${name.toLowerCase().replace(/\s/g, '')}.example.test` });
const NODES = {
  countries: [
    { code: 'HK', name: '香港', flag: '🇭🇰' },
    { code: 'JP', name: '日本', flag: '🇯🇵' },
    { code: 'SG', name: '新加坡', flag: '🇸🇬' },
    { code: 'US', name: '美国', flag: '🇺🇸' },
    { code: 'DE', name: '德国', flag: '🇩🇪' },
    { code: 'GB', name: '英国', flag: '🇬🇧' },
  ],
  nodesByCountry: {
    HK: [node('HK 01', 'vless', 'HK'), node('HK 02', 'vless', 'HK')],
    JP: [node('Tokyo 01', 'trojan', 'JP'), node('Osaka 01', 'vless', 'JP')],
    SG: [node('SG 01', 'ss', 'SG')],
    US: [node('Los Angeles', 'ss', 'US'), node('New York', 'vless', 'US')],
    DE: [node('Frankfurt', 'trojan', 'DE')],
    GB: [node('London', 'vless', 'GB')],
  },
  totalCount: 9,
  protocolStats: [{ protocol: 'vless', count: 5 }, { protocol: 'trojan', count: 2 }, { protocol: 'ss', count: 2 }],
};
const DELAYS = {
  results: [
    { name: 'Tokyo 01', delay: 48 }, { name: 'HK 01', delay: 62 }, { name: 'HK 02', delay: 75 }, { name: 'SG 01', delay: 118 },
    { name: 'Osaka 01', delay: 140 }, { name: 'Los Angeles', delay: 236 }, { name: 'London', delay: 310 }, { name: 'Frankfurt', delay: 288 },
    { name: 'New York', delay: -1 },
  ],
  successCount: 8,
  failedCount: 1,
};
const PLATFORM = { platform: 'desktop', os: 'linux', arch: 'x86_64', version: '', isMobile: false, isTv: false, isDesktop: true };
const ok = { value: null };
const core: Script = {
  get_real_ip: { value: { ip: '203.0.113.45', country: 'China', countryCode: 'CN', city: 'Beijing', isp: 'Example Telecom' } },
  get_core_status: { value: { running: true } },
  start_core: ok,
  wait_api_ready: ok,
  reload_config: ok,
  get_proxy_groups: { value: [{ name: 'GLOBAL', type: 'Selector', all: ['Proxy'], now: 'Proxy' }, { name: 'Proxy', type: 'Selector', all: ['Auto', 'Tokyo 01'], now: 'Auto' }, { name: 'Auto', type: 'URLTest', all: ['Tokyo 01'], now: 'Tokyo 01' }] },
  select_proxy: ok,
  verify_proxy_ready: { value: true },
  enable_system_proxy: ok,
  disable_system_proxy: ok,
  clear_ip_cache: ok,
  get_proxy_ip: { value: { ip: '198.51.100.23', country: 'Japan', countryCode: 'JP', city: 'Tokyo', isp: 'Example Hosting' } },
  test_all_delay: { value: DELAYS },
  start_traffic_events: ok,
  start_status_events: ok,
  stop_traffic_events: ok,
  get_tun_status: { value: false },
  get_proxy_mode: { value: 'rule' },
};
const signedOut: Script = {
  get_platform_info: { value: PLATFORM },
  has_credentials: { value: false },
  init_oss_config: { value: CONFIG },
  get_auth_right_ui_variant: { value: 2 },
};
const afterSignIn: Script = {
  login: { value: USER },
  fetch_and_save_subscription: { value: USER },
  start_user_refresh: ok,
  preload_user_data: ok,
  get_nodes_grouped_by_country: { value: NODES },
  get_notices: { value: [] },
  ...core,
};
const signedIn: Script = { ...signedOut, ...afterSignIn, has_credentials: { value: true }, get_user_info: { value: USER } };

const shot = (page: Page, name: string) => page.screenshot({ path: join(ARTIFACTS, `${name}.png`) });
describe('desktop road in chromium', () => {
  it('signs in through the two-step form over the flag background and lands on the main view', async () => {
    const page = await openPage(browser, origin, { ...signedOut, ...afterSignIn });
    await page.getByTestId('login-form').waitFor();
    await page.getByTestId('flag-rain').waitFor();
    await page.locator('#email').fill('ada@example.test');
    await page.keyboard.press('Enter');
    await page.locator('#password').waitFor();
    expect(await page.getByTestId('email-chip').textContent()).toBe('ada@example.test');
    // Let the flags fall for a while before the picture.
    await page.waitForTimeout(2500);
    await shot(page, 'sign-in');
    await page.locator('#password').fill('correct horse');
    await page.getByRole('button', { name: 'Sign in', exact: true }).click();
    await page.getByTestId('main-view').waitFor();
    const calls = await ipcCalls(page);
    expect(calls.find((c) => c.cmd === 'login')?.args).toEqual({ email: 'ada@example.test', password: 'correct horse' });
    for (const cmd of ['fetch_and_save_subscription', 'start_user_refresh', 'preload_user_data']) expect(calls.map((c) => c.cmd)).toContain(cmd);
    await page.context().close();
  });

  it('a failed sign-in shows the panel message and stays on the password step', async () => {
    const page = await openPage(browser, origin, {
      ...signedOut,
      login: { reject: JSON.stringify({ code: 'E4003', category: 'network', message: '邮箱或密码错误' }) },
    }, {}, { width: 800, height: 600 });
    await page.locator('#email').fill('ada@example.test');
    await page.keyboard.press('Enter');
    await page.locator('#password').fill('wrong');
    await page.keyboard.press('Enter');
    await page.getByRole('alert').getByText('邮箱或密码错误').waitFor();
    // Below 1024 px there is no background pane.
    expect(await page.getByTestId('auth-background').isVisible()).toBe(false);
    await page.waitForTimeout(400);
    await shot(page, 'sign-in-error-800x600');
    await page.context().close();
  });

  for (const viewport of [{ width: 800, height: 600 }, { width: 1280, height: 800 }]) {
    const size = `${viewport.width}x${viewport.height}`;
    it(`dashboard at ${size}: disconnected, then connected with live traffic, then disconnected again`, async () => {
      const page = await openPage(browser, origin, signedIn, {}, viewport);
      await page.getByTestId('main-view').waitFor();
      await page.getByTestId('fastest-row').getByText('48ms').waitFor();
      await page.getByTestId('world-map').waitFor();
      expect(await page.getByTestId('shown-ip').textContent()).toBe('203.0.***.***');
      expect(await page.getByTestId('bottom-strip').getAttribute('data-protected')).toBe('false');
      // Expand a country to show its nodes with their delays.
      await page.locator('[data-country="HK"]').click();
      await page.waitForTimeout(900);
      await shot(page, `dashboard-disconnected-${size}`);

      await page.getByTestId('connect-button').click();
      await page.locator('[data-connection="connected"]').waitFor();
      await page.getByTestId('shown-ip').getByText('198.51.***.***').waitFor();
      await page.getByTestId('card-title').getByText('Japan').waitFor();
      const cmds = (await ipcCalls(page)).map((c) => c.cmd);
      const flow = cmds.filter((c) => ['get_proxy_groups', 'select_proxy', 'verify_proxy_ready', 'enable_system_proxy'].includes(c));
      expect(flow).toEqual(['get_proxy_groups', 'select_proxy', 'verify_proxy_ready', 'enable_system_proxy']);
      expect(cmds).toContain('start_traffic_events');
      // Thirty seconds of traffic events in one go.
      await page.evaluate(() => {
        const emitNow = (window as unknown as { __corvessa_emit: (e: string, p: string) => void }).__corvessa_emit;
        for (let i = 0; i < 30; i++) {
          const wave = Math.abs(Math.sin(i / 4));
          const payload = { upload_speed: 40_000 + 90_000 * wave, download_speed: 300_000 + 900_000 * wave * wave, upload_total: 0, download_total: 0, timestamp: Date.now() };
          emitNow('traffic-update', JSON.stringify(payload));
        }
      });
      await expect.poll(async () => page.getByTestId('download-speed').textContent()).not.toBe('0 KB/s');
      await page.waitForTimeout(1600);
      await shot(page, `dashboard-connected-${size}`);

      await page.getByTestId('disconnect-button').click();
      await page.locator('[data-connection="disconnected"]').waitFor();
      expect((await ipcCalls(page)).map((c) => c.cmd)).toContain('disable_system_proxy');
      await page.context().close();
    }, 90_000);
  }
});
