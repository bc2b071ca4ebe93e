import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { PLATFORM, USER, signedIn, ok } from './fixtures';
import { ARTIFACTS, servedChromium, ipcCalls, openPage, type Script } from './harness';

const served = servedChromium();

// A television's pairing service on loopback: it takes one code and records what it was sent.
let tv: Server;
let tvPort = 0;
const authorizations: unknown[] = [];
const TV_CODE = '482913';

beforeAll(async () => {
  tv = createServer((req, res) => {
    const cors = { 'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Methods': 'POST, OPTIONS', 'Access-Control-Allow-Headers': 'Content-Type' };
    if (req.method === 'OPTIONS') return void res.writeHead(204, cors).end();
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => {
      const sent = JSON.parse(body) as { code: string };
      authorizations.push(sent);
      const answer = sent.code === TV_CODE ? { success: true, message: 'ok' } : { success: false, message: '配对码错误' };
      res.writeHead(200, { ...cors, 'Content-Type': 'application/json' }).end(JSON.stringify(answer));
    });
  });
  await new Promise<void>((r) => tv.listen(0, '127.0.0.1', r));
  tvPort = (tv.address() as AddressInfo).port;
});
afterAll(async () => {
  tv?.close();
});

const PHONE = { ...PLATFORM, platform: 'mobile', os: 'android', isMobile: true, isDesktop: false };
const NOW = Math.floor(Date.now() / 1000);
const panels: Script = {
  fetch_orders: { value: [{ trade_no: 'T1', status: 3, period: 'month_price', total_amount: 1000, created_at: NOW - 3600, plan: { name: 'Pro monthly', transfer_enable: 100, month_price: 1000 } }] },
  get_invite_info: { value: { stat: { commission_rate: 10, registered_users: 1 }, codes: [{ code: 'INVITE42', status: 1 }] } },
  get_notices: { value: [] },
  get_traffic_log: { value: [{ record_at: NOW - 86400, u: 1000, d: 5000 }] },
  fetch_plans: { value: [{ id: 1, name: 'Pro plan', show: 1, transfer_enable: 100, month_price: 1000 }] },
  get_payment_methods: { value: [] },
  set_proxy_mode: ok,
  export_diagnostic_logs: { value: '/tmp/valdorin-diagnostics.zip' },
  'plugin:vpn|openFileInExplorer': ok,
  'plugin:opener|reveal_item_in_dir': ok,
  check_session: { value: USER },
  scan_for_tv: { value: null },
  invalidate_cache: ok,
};

const shot = (page: Page, name: string) => page.screenshot({ path: join(ARTIFACTS, `${name}.png`) });
const emit = (page: Page, event: string, payload: unknown) =>
  page.evaluate(([e, p]) => (window as unknown as { __corvessa_emit: (e: string, p: string) => void }).__corvessa_emit(e, p), [event, JSON.stringify(payload)] as const);
const setScript = (page: Page, cmd: string, answer: unknown) =>
  page.evaluate(([c, a]) => ((window as unknown as { __ipcScript: Record<string, unknown> }).__ipcScript[c] = { value: a }), [cmd, answer] as const);
const layout = (page: Page) => page.getByTestId('mobile-layout');

describe('phone layout in chromium', () => {
  it('home, countries, shop and settings tabs with every overlay, on the phone platform', async () => {
    const page = await openPage(served.browser, served.origin, { ...signedIn, ...panels, get_platform_info: { value: PHONE } }, { 'valdorin-language': 'en' }, { width: 360, height: 640 });
    await layout(page).waitFor();
    expect(await page.getByTestId('phone-root').getAttribute('data-scale')).toBe('1.000');
    // Home: unprotected, the plan's traffic, the fastest choice.
    expect(await page.getByTestId('mobile-header').getAttribute('data-band')).toBe('off');
    expect(await page.getByTestId('usage-remaining').textContent()).toBe('90.34 GB');
    expect(await page.getByTestId('usage-days').textContent()).toBe('∞');
    expect(await page.getByTestId('selection-title').textContent()).toBe('Fastest server');
    await shot(page, 'phone-home-disconnected');

    await page.getByTestId('mobile-connect').click();
    await page.locator('[data-band="connected"]').waitFor();
    const flow = (await ipcCalls(page)).map((c) => c.cmd).filter((c) => ['select_proxy', 'verify_proxy_ready', 'enable_system_proxy'].includes(c));
    expect(flow).toEqual(['select_proxy', 'verify_proxy_ready', 'enable_system_proxy']);

    // Connection details: live speed from the traffic events, masked addresses.
    await page.getByTestId('usage-card').click();
    await page.getByTestId('connection-details').waitFor();
    await expect.poll(async () => (await ipcCalls(page)).some((c) => c.cmd === 'start_traffic_events')).toBe(true);
    await emit(page, 'traffic-update', { upload_speed: 512, download_speed: 1_572_864, upload_total: 0, download_total: 0, timestamp: Date.now() });
    await page.getByTestId('details-download').getByText('1.5 MB/s').waitFor();
    expect(await page.getByTestId('details-upload').textContent()).toContain('512 B/s');
    expect(await page.getByTestId('details-local-ip').textContent()).toBe('203.0.***.***');
    await page.getByTestId('details-vpn-ip').getByText('198.51.***.***').waitFor();
    await shot(page, 'phone-connection-details');
    // The native back action closes the overlay first.
    await emit(page, 'back-button', null);
    await page.getByTestId('connection-details').waitFor({ state: 'detached' });

    // Countries: search by a node's name, open a country, pick a node: it connects and goes home.
    await page.locator('[data-tab="countries"]').first().click();
    await page.getByTestId('mobile-countries').waitFor();
    await page.getByTestId('mobile-search').fill('osaka');
    expect(await page.locator('[data-country]').evaluateAll((els) => els.map((e) => e.getAttribute('data-country')))).toEqual(['JP']);
    await page.locator('[data-country="JP"]').getByTestId('country-toggle').click();
    await page.locator('[data-node="Osaka 01"]').click();
    await expect.poll(() => layout(page).getAttribute('data-tab')).toBe('home');
    await page.getByTestId('selection-node').getByText('Osaka 01').waitFor();
    const selects = (await ipcCalls(page)).filter((c) => c.cmd === 'select_proxy').map((c) => c.args);
    expect(selects.at(-1)).toEqual({ group: 'Proxy', proxy: 'Osaka 01' });
    await page.locator('[data-band="connected"]').waitFor();

    // The proxy mode switch of the countries tab.
    await page.locator('[data-tab="countries"]').first().click();
    await page.getByTestId('mobile-proxy-mode').getByText('全局').click();
    await expect.poll(async () => (await ipcCalls(page)).filter((c) => c.cmd === 'set_proxy_mode').map((c) => c.args)).toEqual([{ mode: 'global' }]);
    await shot(page, 'phone-countries');

    // Shop tab.
    await page.locator('[data-tab="shop"]').first().click();
    await page.getByText('Pro plan').first().waitFor();

    // Settings and the overlays it opens.
    await page.locator('nav [data-tab="settings"]').click();
    await page.getByTestId('mobile-settings').waitFor();
    expect(await page.getByTestId('account-card').textContent()).toContain('ada@example.test');
    // Nothing in this client blocks ads, so no row says it does.
    expect(await page.getByTestId('mobile-settings').getByText('Brelvane').count()).toBe(0);
    await shot(page, 'phone-settings');
    for (const [row, panel, shows] of [
      ['row-orders', 'orders', 'Pro monthly'],
      ['row-invite', 'invite', 'INVITE42'],
      ['row-notices', 'notices', null],
      ['row-traffic-log', 'traffic-log', null],
    ] as const) {
      await page.getByTestId(row).click();
      await page.locator(`[data-panel="${panel}"]`).waitFor();
      if (shows) await page.locator(`[data-panel="${panel}"]`).getByText(shows).first().waitFor();
      expect(await layout(page).getAttribute('data-overlay')).toBe(panel);
      await page.locator(`[data-panel="${panel}"]`).getByTestId('panel-close').click();
      await page.locator(`[data-panel="${panel}"]`).waitFor({ state: 'detached' });
      expect(await layout(page).getAttribute('data-tab')).toBe('settings');
    }
    // Advanced settings: the archive is written and shown in the phone's file manager.
    await page.getByTestId('row-advanced').click();
    await page.getByTestId('export-logs').click();
    await page.getByTestId('export-logs').getByText('Logs exported').waitFor();
    expect((await ipcCalls(page)).filter((c) => c.cmd === 'plugin:vpn|openFileInExplorer').map((c) => c.args)).toEqual([{ path: '/tmp/valdorin-diagnostics.zip' }]);
    await page.getByTestId('overlay-back').click();
    await page.getByTestId('advanced-settings').waitFor({ state: 'detached' });

    // The language sheet: a choice changes the page language at once.
    await page.getByTestId('row-language').click();
    await page.getByTestId('language-sheet').locator('[data-language="zh-CN"]').click();
    await page.locator('nav [data-tab="home"]').getByText('首页').waitFor();
    expect(await page.evaluate(() => localStorage.getItem('valdorin-language'))).toBe('zh-CN');
    await page.getByTestId('language-sheet').waitFor({ state: 'detached' });
    await shot(page, 'phone-settings-zh');
    // Back on a tab other than home returns home; on home it does nothing.
    await emit(page, 'back-button', null);
    await expect.poll(() => layout(page).getAttribute('data-tab')).toBe('home');
    await emit(page, 'back-button', null);
    expect(await layout(page).getAttribute('data-tab')).toBe('home');

    await page.getByTestId('mobile-disconnect').click();
    await page.locator('[data-band="off"]').waitFor();
    await page.context().close();
  }, 120_000);

  it('scales the page between 0.8 and 1 by the window size', async () => {
    const page = await openPage(served.browser, served.origin, { ...signedIn, ...panels, get_platform_info: { value: PHONE } }, {}, { width: 300, height: 640 });
    await layout(page).waitFor();
    expect(await page.getByTestId('phone-root').getAttribute('data-scale')).toBe((300 / 360).toFixed(3));
    await page.setViewportSize({ width: 200, height: 400 });
    await expect.poll(() => page.getByTestId('phone-root').getAttribute('data-scale')).toBe('0.800');
    await page.setViewportSize({ width: 1080, height: 1920 });
    await expect.poll(() => page.getByTestId('phone-root').getAttribute('data-scale')).toBe('1.000');
    await page.context().close();
  });

  it('signs a television in: scan, code typed and pasted, a wrong code, then the right one', async () => {
    const page = await openPage(served.browser, served.origin, { ...signedIn, ...panels, get_platform_info: { value: PHONE } }, { 'valdorin-language': 'en' }, { width: 360, height: 640 });
    await layout(page).waitFor();
    await page.locator('nav [data-tab="settings"]').click();
    // Nothing on the network first: the dialog says so and offers another search.
    await page.getByTestId('row-pair-tv').click();
    await page.getByTestId('pairing-error').waitFor();
    expect(await page.getByTestId('pairing-error-text').textContent()).toContain('Make sure TV app is open and on pairing screen');
    expect((await ipcCalls(page)).filter((c) => c.cmd === 'scan_for_tv').map((c) => c.args)).toEqual([{ timeoutMs: 200 }]);

    await setScript(page, 'scan_for_tv', { ip: '127.0.0.1', port: tvPort });
    await page.getByTestId('pairing-rescan').click();
    await page.getByTestId('tv-found').getByText(`127.0.0.1:${tvPort}`).waitFor();
    // The first box takes the focus; typing keeps digits only and moves on; the button waits for all six.
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute('data-box'))).toBe('0');
    await page.keyboard.type('12a345');
    expect(await page.locator('[data-box]').evaluateAll((els) => els.map((e) => (e as HTMLInputElement).value))).toEqual(['1', '2', '3', '4', '5', '']);
    expect(await page.getByTestId('pairing-authorize').isDisabled()).toBe(true);
    await page.keyboard.type('6');
    await page.getByTestId('pairing-authorize').click();
    await page.getByTestId('pairing-error-text').getByText('配对码错误').waitFor();
    expect(authorizations.at(-1)).toEqual({ code: '123456', token: USER.uuid, email: USER.email });

    // Searching again keeps the digits; a paste with letters fills the boxes from the first.
    await page.getByTestId('pairing-rescan').click();
    await page.locator('[data-box="0"]').waitFor();
    expect(await page.locator('[data-box]').evaluateAll((els) => els.map((e) => (e as HTMLInputElement).value).join(''))).toBe('123456');
    await page.locator('[data-box="0"]').focus();
    await page.evaluate(() => {
      const data = new DataTransfer();
      data.setData('text', 'code: 482-913-777');
      document.activeElement?.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
    });
    expect(await page.locator('[data-box]').evaluateAll((els) => els.map((e) => (e as HTMLInputElement).value).join(''))).toBe(TV_CODE);
    expect(await page.evaluate(() => document.activeElement?.getAttribute('data-box'))).toBe('5');
    await shot(page, 'phone-pairing-code');
    await page.getByTestId('pairing-authorize').click();
    await page.locator('[data-phase="success"]').waitFor();
    expect(authorizations.at(-1)).toEqual({ code: TV_CODE, token: USER.uuid, email: USER.email });
    await page.getByTestId('pairing-dialog').waitFor({ state: 'detached', timeout: 5000 });
    await page.context().close();
  }, 60_000);
});

describe('narrow desktop window in chromium', () => {
  it('switches to the phone layout below 768 px and back, keeping the connection, the node and an open panel', async () => {
    const page = await openPage(served.browser, served.origin, { ...signedIn, ...panels }, { 'valdorin-language': 'en' }, { width: 1100, height: 720 });
    const main = page.getByTestId('main-view');
    await main.waitFor();
    expect(await main.getAttribute('data-layout')).toBe('wide');
    // Connect to a chosen node on the wide layout, then open the orders panel.
    await page.locator('[data-country="JP"]').click();
    await page.locator('[data-node="Osaka 01"]').first().dblclick();
    await page.locator('[data-connection="connected"]').waitFor();
    await page.getByTestId('card-title').getByText('Osaka 01').waitFor();

    await page.setViewportSize({ width: 600, height: 720 });
    await expect.poll(() => main.getAttribute('data-layout')).toBe('narrow');
    expect(await main.getAttribute('data-connection')).toBe('connected');
    expect(await page.getByTestId('mobile-header').getAttribute('data-band')).toBe('connected');
    expect(await page.getByTestId('selection-node').textContent()).toBe('Osaka 01');
    await shot(page, 'narrow-connected');

    // Open the orders from the phone's settings, then widen: the same panel stays open with its data.
    await page.locator('nav [data-tab="settings"]').click();
    await page.getByTestId('row-orders').click();
    await page.locator('[data-panel="orders"]').getByText('Pro monthly').first().waitFor();
    const ordersFetches = (await ipcCalls(page)).filter((c) => c.cmd === 'fetch_orders').length;
    await page.setViewportSize({ width: 1100, height: 720 });
    await expect.poll(() => main.getAttribute('data-layout')).toBe('wide');
    await page.locator('[data-panel="orders"]').getByText('Pro monthly').first().waitFor();
    expect((await ipcCalls(page)).filter((c) => c.cmd === 'fetch_orders').length).toBe(ordersFetches);
    expect(await main.getAttribute('data-connection')).toBe('connected');
    await page.locator('[data-panel="orders"]').getByTestId('panel-close').click();
    await page.getByTestId('card-title').getByText('Osaka 01').waitFor();

    // Narrow again: disconnect from the phone layout; the wide layout then offers to connect.
    await page.setViewportSize({ width: 600, height: 720 });
    await expect.poll(() => page.getByTestId('mobile-layout').getAttribute('data-tab')).toBe('settings');
    // The shop tab shows the phone shop and leaves the tab bar in reach.
    await page.locator('nav [data-tab="shop"]').click();
    await page.getByTestId('mobile-shop').getByText('Pro plan').first().waitFor();
    await page.locator('nav [data-tab="home"]').click();
    await page.getByTestId('mobile-disconnect').click();
    await page.locator('[data-connection="disconnected"]').waitFor();
    await page.setViewportSize({ width: 1100, height: 720 });
    await page.getByTestId('connect-button').waitFor();
    await page.context().close();
  }, 60_000);

  it('the advanced settings of a narrow window reveal the exported archive with the opener’s path argument', async () => {
    const page = await openPage(served.browser, served.origin, { ...signedIn, ...panels }, { 'valdorin-language': 'zh-CN' }, { width: 600, height: 720 });
    await page.getByTestId('mobile-layout').waitFor();
    await page.locator('nav [data-tab="settings"]').click();
    await page.getByTestId('row-advanced').click();
    await page.getByTestId('export-logs').click();
    await page.getByTestId('export-logs').getByText('日志已导出').waitFor();
    expect((await ipcCalls(page)).filter((c) => c.cmd.startsWith('plugin:opener|') || c.cmd.startsWith('plugin:vpn|')).map((c) => [c.cmd, c.args])).toEqual([
      ['plugin:opener|reveal_item_in_dir', { path: '/tmp/valdorin-diagnostics.zip' }],
    ]);
    await page.context().close();
  });
});
