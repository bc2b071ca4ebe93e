import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
vi.mock('../bridge', () => import('../bridge.fake'));
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { fakeBridge } from '../bridge.fake';
import { LanguageProvider } from '../i18n/LanguageProvider';
import { NoticesPanel } from './NoticesPanel';
import { sanitizeHtml } from './sanitize';

declare global {
  interface Window {
    __pwned?: number;
  }
}

const HOSTILE = [
  '<p>Maintenance <b>tonight</b></p>',
  '<img src="x" onerror="window.__pwned = 1">',
  '<script>window.__pwned = 2</script>',
  '<a href="javascript:window.__pwned=3">click</a>',
  '<a href="https://status.example.com/">status</a>',
  '<iframe src="https://evil.example.com"></iframe><style>body{display:none}</style>',
  '<svg><script>window.__pwned = 4</script></svg>',
].join('');

beforeEach(() => {
  fakeBridge.reset();
  delete window.__pwned;
});
afterEach(cleanup);

describe('operator HTML', () => {
  it('keeps formatting and links, drops scripts, handlers, script URLs, frames and styles', () => {
    const clean = sanitizeHtml(HOSTILE);
    expect(clean).toContain('<b>tonight</b>');
    expect(clean).toContain('href="https://status.example.com/"');
    for (const bad of ['onerror', '<script', 'javascript:', '<iframe', '<style', '<svg']) expect(clean).not.toContain(bad);
  });

  it('a notice with <img onerror> and <script> runs nothing when shown, and its links open outside', async () => {
    fakeBridge.answer('get_notices', [{ id: 7, title: 'Hostile', content: HOSTILE, show: true, created_at: 1_800_000_000 }]);
    fakeBridge.answer('open_external_url', null);
    render(
      <LanguageProvider>
        <NoticesPanel user={null} onClose={() => {}} onLogout={() => {}} onViewChange={() => {}} onSupport={() => {}} />
      </LanguageProvider>,
    );
    const body = await screen.findByText('tonight');
    await new Promise((r) => setTimeout(r, 50)); // give an injected image's error event time to fire
    expect(window.__pwned).toBeUndefined();
    const root = body.closest('[data-testid="notice-body"]') as HTMLElement;
    expect(root.querySelector('img')?.getAttribute('onerror')).toBeNull();
    expect(root.querySelector('script, iframe, style')).toBeNull();
    fireEvent.click(screen.getByText('click'));
    fireEvent.click(screen.getByText('status'));
    await waitFor(() => expect(fakeBridge.callsOf('open_external_url')).toEqual([{ url: 'https://status.example.com/' }]));
    expect(window.__pwned).toBeUndefined();
  });

  it('shows only notices marked to show, and none as empty', async () => {
    fakeBridge.answer('get_notices', [{ id: 1, title: 'Hidden', content: 'x', show: false }]);
    render(
      <LanguageProvider>
        <NoticesPanel user={null} onClose={() => {}} onLogout={() => {}} onViewChange={() => {}} onSupport={() => {}} />
      </LanguageProvider>,
    );
    await waitFor(() => expect(screen.queryByTestId('panel-skeleton')).toBeNull());
    expect(screen.queryByText('Hidden')).toBeNull();
  });
});
