import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { ARTIFACTS, servedChromium, ipcCalls, openPage } from './harness';
import { afterSignIn, signedIn, signedOut } from './fixtures';

const served = servedChromium();

const shot = (page: Page, name: string) => page.screenshot({ path: join(ARTIFACTS, `${name}.png`) });
describe('desktop road in chromium', () => {
  it('signs in through the two-step form over the flag background and lands on the main view', async () => {
    const page = await openPage(served.browser, served.origin, { ...signedOut, ...afterSignIn });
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
    const page = await openPage(served.browser, served.origin, {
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
      const page = await openPage(served.browser, served.origin, signedIn, {}, viewport);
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
