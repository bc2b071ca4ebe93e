import { afterEach, expect, it, vi } from 'vitest';
vi.mock('./bridge', () => import('./bridge.fake'));
import { cleanup, render, screen } from '@testing-library/react';
import { AppRoot } from './AppRoot';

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
