import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { PLATFORM, afterSignIn, ok, signedIn, signedOut } from './fixtures';
import { ARTIFACTS, servedChromium, ipcCalls, openPage, type Script } from './harness';

const served = servedChromium();

const TV: Script = { get_platform_info: { value: { ...PLATFORM, platform: 'tv', os: 'android-tv', isTv: true, isDesktop: false } } };
const SESSION = { code: '305118', port: 53317, addresses: [] as string[], validSeconds: 300, paired: false };
const pairing: Script = {
  start_pairing_service: { value: SESSION },
  poll_pairing_result: { value: SESSION },
  stop_pairing_service: ok,
  check_session: { value: true },
};

const shot = (page: Page, name: string) => page.screenshot({ path: join(ARTIFACTS, `${name}.png`) });
const focusKey = (page: Page) => page.evaluate(() => document.activeElement?.getAttribute('data-focus-key') ?? document.activeElement?.id ?? null);
const press = async (page: Page, ...keys: string[]) => {
  for (const key of keys) await page.keyboard.press(key);
};
const setScript = (page: Page, cmd: string, answer: unknown) =>
  page.evaluate(([c, a]) => ((window as unknown as { __ipcScript: Record<string, unknown> }).__ipcScript[c] = { value: a }), [cmd, answer] as const);

describe('television stage in chromium', () => {
  it('scales the 1920 x 1080 stage to the window', async () => {
    const page = await openPage(served.browser, served.origin, { ...signedOut, ...TV }, { 'valdorin-language': 'en' }, { width: 1280, height: 720 });
    await page.getByTestId('tv-login-form').waitFor();
    expect(await page.getByTestId('tv-stage').getAttribute('data-scale')).toBe((2 / 3).toFixed(4));
    await page.setViewportSize({ width: 1920, height: 1200 });
    await expect.poll(() => page.getByTestId('tv-stage').getAttribute('data-scale')).toBe('1.0000');
    await page.context().close();
  });

  it('signs in with the remote: fields change with up and down, Backspace edits, OK submits', async () => {
    const page = await openPage(served.browser, served.origin, { ...signedOut, ...TV, ...afterSignIn }, { 'valdorin-language': 'en' }, { width: 1280, height: 720 });
    await page.getByTestId('tv-login-form').waitFor();
    await expect.poll(() => focusKey(page)).toBe('tv-email');
    // The form also puts the focus on the e-mail field once more after 300 ms.
    await page.waitForTimeout(400);
    await page.keyboard.type('ada@example.testx');
    await press(page, 'Backspace');
    expect(await page.getByTestId('sign-in-view').getAttribute('data-tv-auth')).toBe('login');
    await press(page, 'ArrowDown');
    expect(await focusKey(page)).toBe('tv-password');
    await page.keyboard.type('correct horse');
    await press(page, 'ArrowDown');
    expect(await focusKey(page)).toBe('sign-in');
    await shot(page, 'tv-sign-in');
    await press(page, 'Enter');
    await page.getByTestId('main-view').waitFor();
    expect((await ipcCalls(page)).find((c) => c.cmd === 'login')?.args).toEqual({ email: 'ada@example.test', password: 'correct horse' });
    await page.context().close();
  });

  it('home, countries and settings driven by arrow keys, OK and Back', async () => {
    const page = await openPage(served.browser, served.origin, { ...signedIn, ...TV, set_proxy_mode: ok }, { 'valdorin-language': 'en' }, { width: 1280, height: 720 });
    await page.getByTestId('main-view').waitFor();
    await expect.poll(() => focusKey(page)).toBe('connection-btn');
    expect(await page.getByText('Press OK to connect').count()).toBe(1);
    await shot(page, 'tv-home');
    await press(page, 'Enter');
    await page.locator('[data-connection="connected"]').waitFor();
    expect((await ipcCalls(page)).map((c) => c.cmd)).toContain('enable_system_proxy');

    // Left reaches the menu; down and OK open the countries with the focus on the first card.
    await press(page, 'ArrowLeft');
    expect(await focusKey(page)).toMatch(/^nav-/);
    await page.locator('[data-focus-key="nav-home"]').focus();
    await press(page, 'ArrowDown');
    expect(await focusKey(page)).toBe('nav-countries');
    await press(page, 'Enter');
    await page.getByTestId('tv-countries').waitFor();
    await expect.poll(() => focusKey(page)).toBe('auto-connect');
    // The grid: auto, HK, JP, SG on the first row; US, DE, GB on the second. No wrap at the end of a row.
    await press(page, 'ArrowRight');
    expect(await focusKey(page)).toBe('country-HK');
    await press(page, 'ArrowRight', 'ArrowRight');
    expect(await focusKey(page)).toBe('country-SG');
    await press(page, 'ArrowRight');
    expect(await focusKey(page)).toBe('country-SG');
    await press(page, 'ArrowDown');
    expect(await focusKey(page)).toBe('country-GB');
    await press(page, 'ArrowLeft');
    expect(await focusKey(page)).toBe('country-DE');
    await page.getByTestId('tv-countries').getByText('48ms').waitFor();
    await shot(page, 'tv-countries');
    // A country with one node connects at once and returns home.
    await press(page, 'Enter');
    await expect.poll(() => page.getByTestId('main-view').getAttribute('data-tv-view')).toBe('home');
    await page.getByTestId('tv-card-title').getByText('Frankfurt').waitFor();
    expect((await ipcCalls(page)).filter((c) => c.cmd === 'select_proxy').at(-1)?.args).toEqual({ group: 'Proxy', proxy: 'Frankfurt' });

    // A country with several nodes opens its nodes; Back goes home.
    await page.locator('[data-focus-key="nav-countries"]').focus();
    await press(page, 'Enter');
    await expect.poll(() => focusKey(page)).toBe('auto-connect');
    await press(page, 'ArrowRight', 'Enter');
    await page.locator('[data-focus-key="node-HK 01"]').waitFor();
    await expect.poll(() => focusKey(page)).toBe('node-HK 01');
    await press(page, 'ArrowRight');
    expect(await focusKey(page)).toBe('node-HK 02');
    await press(page, 'ArrowUp');
    expect(await focusKey(page)).toBe('back');
    await press(page, 'Escape');
    await expect.poll(() => page.getByTestId('main-view').getAttribute('data-tv-view')).toBe('home');

    // Settings: the language switch goes to Chinese and back.
    await page.locator('[data-focus-key="nav-settings"]').focus();
    await press(page, 'Enter');
    await page.getByTestId('tv-settings').waitFor();
    await page.locator('[data-focus-key="language"]').focus();
    await press(page, 'Enter');
    await page.locator('[data-value="language"]').getByText('中文').waitFor();
    await page.getByText('刷新订阅').waitFor();
    await shot(page, 'tv-settings-zh');
    await press(page, 'Enter');
    await page.locator('[data-value="language"]').getByText('English').waitFor();
    await press(page, 'Backspace');
    await expect.poll(() => page.getByTestId('main-view').getAttribute('data-tv-view')).toBe('home');
    await page.context().close();
  }, 60_000);

  it('signs in by pairing: code, QR and countdown, then the phone’s account on success', async () => {
    // The session check answers only true here, and the subscription download does not answer
    // yet: the stage starts with the paired account itself.
    const page = await openPage(
      served.browser,
      served.origin,
      { ...signedOut, ...TV, ...afterSignIn, ...pairing, fetch_and_save_subscription: { value: { __pending: true } } },
      { 'valdorin-language': 'en' },
      { width: 1280, height: 720 },
    );
    await page.getByTestId('tv-login-form').waitFor({ timeout: 8000 });
    await page.locator('[data-focus-key="pair-with-phone"]').click();
    await page.locator('[data-testid="tv-pairing"][data-phase="ready"]').waitFor({ timeout: 8000 });
    expect(await page.getByTestId('pairing-code').getAttribute('data-code')).toBe('305118');
    expect(await page.getByTestId('pairing-qr').getAttribute('data-qr')).toBe('corvessa://pair?ip=unknown&port=53317&code=305118');
    expect((await page.getByTestId('pairing-addresses').textContent())?.trim()).toBe('IP:');
    expect(await page.getByTestId('pairing-countdown').textContent()).toMatch(/^[45]:\d\d$/);
    await shot(page, 'tv-pairing');
    // Back returns to the password form and stops the service; pairing again starts a new one.
    await press(page, 'Escape');
    await page.getByTestId('tv-login-form').waitFor({ timeout: 8000 });
    expect((await ipcCalls(page)).map((c) => c.cmd)).toContain('stop_pairing_service');
    await page.locator('[data-focus-key="pair-with-phone"]').click();
    await page.locator('[data-testid="tv-pairing"][data-phase="ready"]').waitFor({ timeout: 8000 });
    expect((await ipcCalls(page)).filter((c) => c.cmd === 'start_pairing_service').length).toBe(2);

    // A phone authorises: the next poll reports it, and the stage signs in with that account.
    await setScript(page, 'poll_pairing_result', { ...SESSION, paired: true, token: 'tok-9', email: 'tv@example.test' });
    await page.locator('[data-testid="tv-pairing"][data-phase="success"]').waitFor({ timeout: 8000 });
    await page.getByTestId('main-view').waitFor({ timeout: 8000 });
    await page.getByTestId('tv-user-panel').getByText('tv@example.test').waitFor({ timeout: 8000 });
    await page.context().close();
  });

  it('counts the code down to the time-out view even when no poll answers', async () => {
    const page = await openPage(
      served.browser,
      served.origin,
      { ...signedOut, ...TV, ...pairing, start_pairing_service: { value: { ...SESSION, addresses: ['127.0.0.1'], validSeconds: 2 } }, poll_pairing_result: { value: { __pending: true } } },
      { 'valdorin-language': 'en' },
      { width: 1280, height: 720 },
    );
    await page.locator('[data-focus-key="pair-with-phone"]').click();
    await page.getByTestId('pairing-addresses').getByText('IP: 127.0.0.1').waitFor();
    await page.locator('[data-testid="tv-pairing"][data-phase="timeout"]').waitFor({ timeout: 5000 });
    await expect.poll(() => focusKey(page)).toBe('pairing-again');
    await page.context().close();
  });

});
