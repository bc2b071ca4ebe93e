import { afterEach, beforeEach, expect, it, vi } from 'vitest';
vi.mock('./bridge', () => import('./bridge.fake'));
import { cleanup, render, screen, waitFor } from '@testing-library/react';
import entryPage from '../index.html?raw';
import { AppRoot, askPlatformEarly } from './AppRoot';
import { fakeBridge } from './bridge.fake';
import { pulseInStep } from './LoadingView';

beforeEach(() => fakeBridge.reset());
afterEach(cleanup);

it('shows the pulsing application icon on the theme background until a variant exists', () => {
  const { container } = render(<AppRoot />);
  const icon = screen.getByRole('img', { name: 'Loading' });
  expect(icon.getAttribute('src')).toBe('/app-icon.png');
  expect(icon.getAttribute('width')).toBe('48');
  expect(icon.getAttribute('height')).toBe('48');
  expect(icon.className).toContain('animate-pulse');
  const box = container.firstElementChild as HTMLElement;
  expect(box.className).toContain('bg-background');
  expect(box.className).toMatch(/h-screen/);
});

it('the entry page draws the same loading view by itself, so the hand-over to the script shows no change', () => {
  const page = new DOMParser().parseFromString(entryPage, 'text/html');
  const boot = page.querySelector('#root > .boot-view > img');
  expect(boot).not.toBeNull();
  render(<AppRoot />);
  const icon = screen.getByRole('img', { name: 'Loading' });
  for (const name of ['src', 'width', 'height', 'alt']) expect(boot!.getAttribute(name)).toBe(icon.getAttribute(name));
  // The entry page's own style sheet spells out what the view's utility classes mean:
  // a full-window centring box, a 48 px icon, and Tailwind's pulse (still under reduced motion).
  const css = page.querySelector('style')!.textContent!.replace(/\s+/g, ' ');
  expect(css).toContain('.boot-view { display: flex; width: 100vw; height: 100vh; align-items: center; justify-content: center; }');
  expect(css).toContain('width: 48px; height: 48px; animation: boot-pulse 2s cubic-bezier(0.4, 0, 0.6, 1) infinite;');
  expect(css).toContain('@keyframes boot-pulse { 50% { opacity: 0.5; } }');
  expect(css).toMatch(/@media \(prefers-reduced-motion: reduce\) \{ \.boot-view img \{ animation: none; \} \}/);
  // Nothing but the module script: the view paints before it arrives.
  expect([...page.querySelectorAll('script')].map((s) => s.getAttribute('type'))).toEqual(['module']);
});

it.each([
  [0, '-0ms'],
  [1234.4, '-1234ms'],
  [4500, '-500ms'],
  [60_999.7, '-1000ms'],
])('a loading icon created at %f ms starts its pulse in step with the page clock (%s)', (now, delay) => {
  expect(pulseInStep(now).animationDelay).toBe(delay);
});

it('the platform question asked before the first render is the one the root uses', async () => {
  let answer: (v: unknown) => void = () => {};
  fakeBridge.answer('get_platform_info', () => new Promise((resolve) => (answer = resolve)));
  fakeBridge.answer('has_credentials', false);
  fakeBridge.answer('init_oss_config', () => new Promise(() => {}));
  askPlatformEarly();
  expect(fakeBridge.callsOf('get_platform_info')).toHaveLength(1);
  render(<AppRoot />);
  answer({ platform: 'desktop', os: 'linux' });
  await waitFor(() => expect(screen.getByText('Loading...')).toBeTruthy(), { timeout: 10000 });
  expect(fakeBridge.callsOf('get_platform_info')).toHaveLength(1);
});
