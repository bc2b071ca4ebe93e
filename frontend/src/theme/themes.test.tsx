import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
vi.mock('../bridge', () => import('../bridge.fake'));
import { act, renderHook, waitFor } from '@testing-library/react';
import { fakeBridge } from '../bridge.fake';
import { ThemeProvider, useThemeContext } from './ThemeProvider';
import { COLOR_VARIABLES, THEMES, applyTheme, hslTripleToHex, parseThemeIndex } from './themes';

beforeEach(() => localStorage.clear());
afterEach(() => {
  document.documentElement.removeAttribute('style');
  document.body.className = '';
});

const HSL = /^\d{1,3} \d{1,3}% \d{1,3}%$/;
const lightness = (hsl: string) => Number(hsl.split(' ')[2].replace('%', ''));
const withoutLightness = (hsl: string) => hsl.split(' ').slice(0, 2).join(' ');

describe('theme table', () => {
  const defining: Array<[number, string, string, string, string, string, string, string, string]> = [
    [0, 'quorin-purple', 'Quorin Purple', 'dark', '252 20% 11%', '255 60% 65%', '150 80% 40%', '#8b5cf6', '#10b981'],
    [1, 'cyberpunk', 'Cyberpunk', 'dark', '270 30% 8%', '320 100% 60%', '180 100% 50%', '#ff0080', '#00ffff'],
    [2, 'ocean-deep', 'Ocean Deep', 'dark', '220 35% 10%', '200 100% 50%', '160 84% 45%', '#0099ff', '#00d9a5'],
    [3, 'forest-night', 'Forest Night', 'dark', '150 20% 10%', '140 70% 45%', '80 75% 50%', '#22c55e', '#a3e635'],
    [4, 'volcanic', 'Volcanic', 'dark', '15 25% 9%', '15 100% 55%', '45 100% 55%', '#f97316', '#fbbf24'],
    [5, 'midnight-gold', 'Midnight Gold', 'dark', '40 15% 8%', '45 90% 55%', '35 100% 50%', '#eab308', '#f59e0b'],
    [6, 'starry-indigo', 'Starry Indigo', 'dark', '235 30% 10%', '235 85% 65%', '280 85% 65%', '#6366f1', '#a855f7'],
    [7, 'rose-gold', 'Rose Gold', 'dark', '340 20% 10%', '340 80% 65%', '25 80% 55%', '#f472b6', '#fb923c'],
    [8, 'aurora-green', 'Aurora Green', 'dark', '180 25% 8%', '165 85% 45%', '195 95% 50%', '#14b8a6', '#0ea5e9'],
    [9, 'night-violet', 'Night Violet', 'dark', '280 30% 9%', '280 85% 60%', '200 90% 55%', '#a855f7', '#3b82f6'],
    [10, 'pure-white', 'Pure White', 'light', '220 12% 96%', '255 60% 55%', '150 80% 35%', '#8b5cf6', '#10b981'],
    [11, 'mint-fresh', 'Mint Fresh', 'light', '150 20% 96%', '160 85% 40%', '200 80% 50%', '#10b981', '#0ea5e9'],
    [12, 'warm-orange', 'Warm Orange', 'light', '40 28% 96%', '25 95% 55%', '45 100% 50%', '#f97316', '#eab308'],
    [13, 'sky-blue', 'Sky Blue', 'light', '200 20% 96%', '200 95% 50%', '160 80% 40%', '#0ea5e9', '#14b8a6'],
    [14, 'sakura-pink', 'Sakura Pink', 'light', '340 20% 96%', '340 85% 60%', '280 75% 60%', '#ec4899', '#a855f7'],
    [15, 'lavender', 'Lavender', 'light', '260 18% 96%', '260 80% 60%', '200 85% 55%', '#8b5cf6', '#0ea5e9'],
    [16, 'coffee-brown', 'Coffee Brown', 'light', '30 18% 96%', '25 60% 45%', '45 85% 50%', '#a16207', '#ca8a04'],
    [17, 'lemon-yellow', 'Lemon Yellow', 'light', '60 25% 96%', '80 75% 45%', '160 75% 40%', '#84cc16', '#22c55e'],
    [18, 'minimal-gray', 'Minimal Gray', 'light', '220 8% 96%', '0 0% 20%', '210 75% 55%', '#374151', '#3b82f6'],
    [19, 'oled-black', 'OLED Black', 'dark', '0 0% 0%', '210 100% 55%', '150 85% 45%', '#3b82f6', '#22c55e'],
  ];

  it('has the 20 themes in order with their defining colours', () => {
    expect(THEMES).toHaveLength(20);
    for (const [i, id, name, type, background, primary, accent, gp, ga] of defining) {
      const t = THEMES[i];
      expect([t.id, t.name, t.type], id).toEqual([id, name, type]);
      expect([t.colors.background, t.colors.primary, t.colors.accent, t.colors.gradientPrimary, t.colors.gradientAccent], id).toEqual([background, primary, accent, gp, ga]);
      expect(t.description.length, id).toBeGreaterThan(0);
    }
  });

  it.each(THEMES.map((t, i) => [i, t.id, t] as const))('theme %i (%s) keeps the colour rules', (index, _id, theme) => {
    const c = theme.colors;
    expect(Object.keys(c).sort()).toEqual(Object.keys(COLOR_VARIABLES).sort());
    for (const [key, value] of Object.entries(c)) {
      if (key.startsWith('gradient')) expect(value, key).toMatch(/^#[0-9a-f]{6}$/);
      else expect(value, key).toMatch(HSL);
    }
    expect(c.cardForeground).toBe(c.foreground);
    expect(c.popoverForeground).toBe(c.foreground);
    expect(c.secondaryForeground).toBe(c.foreground);
    expect(c.input).toBe(c.border);
    expect(c.ring).toBe(c.primary);
    expect(c.muted).toBe(c.secondary);
    if (theme.type === 'dark') {
      expect(c.popover).toBe(c.card);
    } else {
      expect(withoutLightness(c.popover)).toBe(withoutLightness(c.card));
      expect(lightness(c.popover)).toBe(lightness(c.card) + 2);
    }
    if (index === 0) {
      for (const key of ['foreground', 'primaryForeground', 'accentForeground', 'destructiveForeground'] as const) expect(c[key]).toBe('210 40% 98%');
    } else {
      expect(c.destructiveForeground).toBe('0 0% 100%');
    }
    // Text stays readable: dark themes have light text and the other way round.
    if (theme.type === 'dark') expect(lightness(c.foreground) - lightness(c.background)).toBeGreaterThan(60);
    else expect(lightness(c.background) - lightness(c.foreground)).toBeGreaterThan(60);
  });

  it('holds the two complete records exactly', () => {
    expect(THEMES[7].colors).toEqual({
      background: '340 20% 10%', foreground: '340 20% 96%', card: '340 20% 12%', cardForeground: '340 20% 96%',
      popover: '340 20% 12%', popoverForeground: '340 20% 96%', primary: '340 80% 65%', primaryForeground: '0 0% 100%',
      secondary: '340 15% 20%', secondaryForeground: '340 20% 96%', muted: '340 15% 20%', mutedForeground: '340 15% 55%',
      accent: '25 80% 55%', accentForeground: '0 0% 100%', destructive: '0 70% 55%', destructiveForeground: '0 0% 100%',
      border: '340 15% 25%', input: '340 15% 25%', ring: '340 80% 65%', warning: '38 90% 55%',
      gradientPrimary: '#f472b6', gradientAccent: '#fb923c',
    });
    expect(THEMES[10].colors).toEqual({
      background: '220 12% 96%', foreground: '240 10% 15%', card: '220 10% 88%', cardForeground: '240 10% 15%',
      popover: '220 10% 90%', popoverForeground: '240 10% 15%', primary: '255 60% 55%', primaryForeground: '0 0% 100%',
      secondary: '220 10% 84%', secondaryForeground: '240 10% 15%', muted: '220 10% 84%', mutedForeground: '240 5% 40%',
      accent: '150 80% 35%', accentForeground: '0 0% 100%', destructive: '0 85% 55%', destructiveForeground: '0 0% 100%',
      border: '220 12% 78%', input: '220 12% 78%', ring: '255 60% 55%', warning: '38 92% 50%',
      gradientPrimary: '#8b5cf6', gradientAccent: '#10b981',
    });
  });
});

describe('theme choice', () => {
  it.each([['19', 19], ['7.9', 7], ['0', 0], ['20', 7], ['-1', 7], ['abc', 7], [null, 7]] as const)(
    'stored %s reads as %i',
    (stored, index) => expect(parseThemeIndex(stored)).toBe(index),
  );

  it('writes the 22 variables and the body class', () => {
    applyTheme(THEMES[10]);
    const style = document.documentElement.style;
    expect(style.getPropertyValue('--background')).toBe('220 12% 96%');
    expect(style.getPropertyValue('--gradient-accent')).toBe('#10b981');
    expect(Object.values(COLOR_VARIABLES).filter((v) => style.getPropertyValue(v) !== '')).toHaveLength(22);
    expect(document.body.classList.contains('theme-light')).toBe(true);
    applyTheme(THEMES[19]);
    expect(document.body.className).toBe('theme-dark');
  });

  it('steps, wraps, clamps, finds by id and stores', () => {
    localStorage.setItem('valdorin-theme-index', '0');
    const { result } = renderHook(() => useThemeContext(), { wrapper: ThemeProvider });
    expect(result.current.themeIndex).toBe(0);
    act(() => result.current.prevTheme());
    expect(result.current.themeIndex).toBe(19);
    expect(localStorage.getItem('valdorin-theme-index')).toBe('19');
    act(() => result.current.nextTheme());
    expect(result.current.themeIndex).toBe(0);
    act(() => result.current.setThemeIndex(25));
    expect(localStorage.getItem('valdorin-theme-index')).toBe('19');
    act(() => result.current.setThemeById('pure-white'));
    expect(result.current.themeIndex).toBe(10);
    expect(result.current.isDark).toBe(false);
    expect(document.documentElement.style.getPropertyValue('--primary')).toBe('255 60% 55%');
    act(() => result.current.setThemeById('no-such-theme'));
    expect(result.current.themeIndex).toBe(10);
    expect(() => renderHook(() => useThemeContext())).toThrow('useThemeContext must be used within a ThemeProvider');
  });

  it.each<[string, string]>([
    ['340 20% 10%', '#1f1418'],
    ['220 12% 96%', '#f4f4f6'],
    ['0 0% 0%', '#000000'],
    ['0 0% 100%', '#ffffff'],
    ['120 100% 50%', '#00ff00'],
    ['240 100% 25%', '#000080'],
  ])('the background %s is %s for the native window', (triple, hex) => {
    expect(hslTripleToHex(triple)).toBe(hex);
  });

  it('tells the native side the background of the current theme, at start and on every change', async () => {
    fakeBridge.reset();
    fakeBridge.answer('plugin:window|set_background_color', null);
    localStorage.setItem('valdorin-theme-index', '19');
    const { result } = renderHook(() => useThemeContext(), { wrapper: ThemeProvider });
    await waitFor(() => expect(fakeBridge.callsOf('plugin:window|set_background_color')).toEqual([{ color: '#000000' }]));
    act(() => result.current.setThemeById('pure-white'));
    await waitFor(() => expect(fakeBridge.callsOf('plugin:window|set_background_color')).toHaveLength(2));
    expect(fakeBridge.callsOf('plugin:window|set_background_color')[1]).toEqual({ color: '#f4f4f6' });
    // A failing report changes nothing on the page.
    fakeBridge.reject('plugin:window|set_background_color', 'no window');
    act(() => result.current.setThemeIndex(7));
    expect(result.current.theme.id).toBe('rose-gold');
  });
});
