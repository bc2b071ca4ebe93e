/**
 * The page's 20 colour themes. Colours are HSL components ("H S% L%") written to
 * style variables; the gradients are hex colours.
 */
export type ThemeType = 'dark' | 'light';

export interface ThemeColors {
  background: string;
  foreground: string;
  card: string;
  cardForeground: string;
  popover: string;
  popoverForeground: string;
  primary: string;
  primaryForeground: string;
  secondary: string;
  secondaryForeground: string;
  muted: string;
  mutedForeground: string;
  accent: string;
  accentForeground: string;
  destructive: string;
  destructiveForeground: string;
  border: string;
  input: string;
  ring: string;
  warning: string;
  gradientPrimary: string;
  gradientAccent: string;
}

export interface Theme {
  id: string;
  name: string;
  type: ThemeType;
  description: string;
  colors: ThemeColors;
}

/** Style variable of each colour key. */
export const COLOR_VARIABLES: Record<keyof ThemeColors, string> = {
  background: '--background',
  foreground: '--foreground',
  card: '--card',
  cardForeground: '--card-foreground',
  popover: '--popover',
  popoverForeground: '--popover-foreground',
  primary: '--primary',
  primaryForeground: '--primary-foreground',
  secondary: '--secondary',
  secondaryForeground: '--secondary-foreground',
  muted: '--muted',
  mutedForeground: '--muted-foreground',
  accent: '--accent',
  accentForeground: '--accent-foreground',
  destructive: '--destructive',
  destructiveForeground: '--destructive-foreground',
  border: '--border',
  input: '--input',
  ring: '--ring',
  warning: '--warning',
  gradientPrimary: '--gradient-primary',
  gradientAccent: '--gradient-accent',
};

/** The colours a theme chooses; the others follow from them. */
interface Palette {
  background: string;
  foreground: string;
  card: string;
  primary: string;
  primaryForeground?: string;
  secondary: string;
  mutedForeground: string;
  accent: string;
  accentForeground?: string;
  destructive: string;
  destructiveForeground?: string;
  border: string;
  warning: string;
  gradientPrimary: string;
  gradientAccent: string;
}

const WHITE = '0 0% 100%';

/** "H S% L%" with the lightness raised by `points`. */
function lighter(hsl: string, points: number): string {
  const [h, s, l] = hsl.split(' ');
  return `${h} ${s} ${parseFloat(l) + points}%`;
}

function theme(id: string, name: string, type: ThemeType, description: string, p: Palette): Theme {
  return {
    id,
    name,
    type,
    description,
    colors: {
      background: p.background,
      foreground: p.foreground,
      card: p.card,
      cardForeground: p.foreground,
      // Light themes lift floating surfaces slightly off the cards beneath them.
      popover: type === 'dark' ? p.card : lighter(p.card, 2),
      popoverForeground: p.foreground,
      primary: p.primary,
      primaryForeground: p.primaryForeground ?? WHITE,
      secondary: p.secondary,
      secondaryForeground: p.foreground,
      muted: p.secondary,
      mutedForeground: p.mutedForeground,
      accent: p.accent,
      accentForeground: p.accentForeground ?? WHITE,
      destructive: p.destructive,
      destructiveForeground: p.destructiveForeground ?? WHITE,
      border: p.border,
      input: p.border,
      ring: p.primary,
      warning: p.warning,
      gradientPrimary: p.gradientPrimary,
      gradientAccent: p.gradientAccent,
    },
  };
}

const SNOW = '210 40% 98%';

export const THEMES: readonly Theme[] = [
  theme('quorin-purple', 'Quorin Purple', 'dark', '深邃紫黑，专业VPN风格', {
    background: '252 20% 11%', foreground: SNOW, card: '252 20% 14%',
    primary: '255 60% 65%', primaryForeground: SNOW, secondary: '252 16% 20%', mutedForeground: '252 12% 62%',
    accent: '150 80% 40%', accentForeground: SNOW, destructive: '0 72% 56%', destructiveForeground: SNOW,
    border: '252 16% 24%', warning: '38 92% 55%', gradientPrimary: '#8b5cf6', gradientAccent: '#10b981',
  }),
  theme('cyberpunk', 'Cyberpunk', 'dark', '霓虹粉紫，未来科技感', {
    background: '270 30% 8%', foreground: '300 30% 96%', card: '270 30% 11%',
    primary: '320 100% 60%', secondary: '270 25% 18%', mutedForeground: '280 20% 62%',
    accent: '180 100% 50%', accentForeground: '270 30% 8%', destructive: '350 90% 58%',
    border: '280 30% 24%', warning: '50 100% 55%', gradientPrimary: '#ff0080', gradientAccent: '#00ffff',
  }),
  theme('ocean-deep', 'Ocean Deep', 'dark', '深海蓝调，沉稳专业', {
    background: '220 35% 10%', foreground: '210 30% 96%', card: '220 32% 13%',
    primary: '200 100% 50%', secondary: '220 28% 19%', mutedForeground: '215 20% 60%',
    accent: '160 84% 45%', destructive: '0 75% 58%',
    border: '220 26% 24%', warning: '40 95% 55%', gradientPrimary: '#0099ff', gradientAccent: '#00d9a5',
  }),
  theme('forest-night', 'Forest Night', 'dark', '森林暗绿，自然宁静', {
    background: '150 20% 10%', foreground: '140 20% 95%', card: '150 20% 13%',
    primary: '140 70% 45%', secondary: '150 16% 19%', mutedForeground: '145 12% 58%',
    accent: '80 75% 50%', accentForeground: '150 20% 10%', destructive: '0 70% 56%',
    border: '150 15% 24%', warning: '42 92% 55%', gradientPrimary: '#22c55e', gradientAccent: '#a3e635',
  }),
  theme('volcanic', 'Volcanic', 'dark', '熔岩红橙，热情活力', {
    background: '15 25% 9%', foreground: '25 30% 95%', card: '15 25% 12%',
    primary: '15 100% 55%', secondary: '15 20% 18%', mutedForeground: '20 15% 58%',
    accent: '45 100% 55%', accentForeground: '15 25% 9%', destructive: '355 85% 55%',
    border: '15 20% 23%', warning: '38 100% 55%', gradientPrimary: '#f97316', gradientAccent: '#fbbf24',
  }),
  theme('midnight-gold', 'Midnight Gold', 'dark', '奢华金黑，高端商务', {
    background: '40 15% 8%', foreground: '45 30% 94%', card: '40 15% 11%',
    primary: '45 90% 55%', primaryForeground: '40 15% 8%', secondary: '40 12% 17%', mutedForeground: '40 10% 58%',
    accent: '35 100% 50%', accentForeground: '40 15% 8%', destructive: '0 72% 55%',
    border: '40 14% 22%', warning: '30 95% 55%', gradientPrimary: '#eab308', gradientAccent: '#f59e0b',
  }),
  theme('starry-indigo', 'Starry Indigo', 'dark', '星空靛蓝，神秘优雅', {
    background: '235 30% 10%', foreground: '230 40% 96%', card: '235 28% 13%',
    primary: '235 85% 65%', secondary: '235 24% 20%', mutedForeground: '232 18% 62%',
    accent: '280 85% 65%', destructive: '350 80% 60%',
    border: '235 22% 25%', warning: '40 92% 58%', gradientPrimary: '#6366f1', gradientAccent: '#a855f7',
  }),
  theme('rose-gold', 'Rose Gold', 'dark', '玫瑰金粉，温柔典雅', {
    background: '340 20% 10%', foreground: '340 20% 96%', card: '340 20% 12%',
    primary: '340 80% 65%', secondary: '340 15% 20%', mutedForeground: '340 15% 55%',
    accent: '25 80% 55%', destructive: '0 70% 55%',
    border: '340 15% 25%', warning: '38 90% 55%', gradientPrimary: '#f472b6', gradientAccent: '#fb923c',
  }),
  theme('aurora-green', 'Aurora Green', 'dark', '极光绿幻，梦幻科技', {
    background: '180 25% 8%', foreground: '170 30% 95%', card: '180 24% 11%',
    primary: '165 85% 45%', primaryForeground: '180 25% 8%', secondary: '180 20% 17%', mutedForeground: '175 14% 58%',
    accent: '195 95% 50%', destructive: '0 75% 58%',
    border: '180 18% 22%', warning: '42 95% 55%', gradientPrimary: '#14b8a6', gradientAccent: '#0ea5e9',
  }),
  theme('night-violet', 'Night Violet', 'dark', '深紫幽暗，神秘高贵', {
    background: '280 30% 9%', foreground: '285 30% 96%', card: '280 28% 12%',
    primary: '280 85% 60%', secondary: '280 22% 19%', mutedForeground: '282 15% 60%',
    accent: '200 90% 55%', destructive: '350 80% 58%',
    border: '280 20% 24%', warning: '40 92% 56%', gradientPrimary: '#a855f7', gradientAccent: '#3b82f6',
  }),
  theme('pure-white', 'Pure White', 'light', '纯净白底，清爽简约', {
    background: '220 12% 96%', foreground: '240 10% 15%', card: '220 10% 88%',
    primary: '255 60% 55%', secondary: '220 10% 84%', mutedForeground: '240 5% 40%',
    accent: '150 80% 35%', destructive: '0 85% 55%',
    border: '220 12% 78%', warning: '38 92% 50%', gradientPrimary: '#8b5cf6', gradientAccent: '#10b981',
  }),
  theme('mint-fresh', 'Mint Fresh', 'light', '薄荷清新，活力健康', {
    background: '150 20% 96%', foreground: '160 25% 14%', card: '150 18% 89%',
    primary: '160 85% 40%', secondary: '150 15% 85%', mutedForeground: '160 10% 38%',
    accent: '200 80% 50%', destructive: '0 80% 52%',
    border: '150 14% 78%', warning: '36 92% 48%', gradientPrimary: '#10b981', gradientAccent: '#0ea5e9',
  }),
  theme('warm-orange', 'Warm Orange', 'light', '暖阳橙调，温暖活力', {
    background: '40 28% 96%', foreground: '20 25% 15%', card: '38 25% 89%',
    primary: '25 95% 55%', secondary: '38 20% 85%', mutedForeground: '25 12% 40%',
    accent: '45 100% 50%', accentForeground: '20 25% 15%', destructive: '0 80% 52%',
    border: '36 18% 78%', warning: '30 95% 48%', gradientPrimary: '#f97316', gradientAccent: '#eab308',
  }),
  theme('sky-blue', 'Sky Blue', 'light', '天空湛蓝，开阔明朗', {
    background: '200 20% 96%', foreground: '210 30% 15%', card: '200 18% 89%',
    primary: '200 95% 50%', secondary: '200 15% 85%', mutedForeground: '205 12% 40%',
    accent: '160 80% 40%', destructive: '0 82% 54%',
    border: '200 14% 78%', warning: '38 92% 48%', gradientPrimary: '#0ea5e9', gradientAccent: '#14b8a6',
  }),
  theme('sakura-pink', 'Sakura Pink', 'light', '樱花粉嫩，甜美可爱', {
    background: '340 20% 96%', foreground: '335 25% 16%', card: '340 20% 90%',
    primary: '340 85% 60%', secondary: '340 16% 86%', mutedForeground: '335 10% 42%',
    accent: '280 75% 60%', destructive: '0 80% 54%',
    border: '340 14% 80%', warning: '36 92% 48%', gradientPrimary: '#ec4899', gradientAccent: '#a855f7',
  }),
  theme('lavender', 'Lavender', 'light', '薰衣草紫，优雅浪漫', {
    background: '260 18% 96%', foreground: '260 25% 16%', card: '260 16% 90%',
    primary: '260 80% 60%', secondary: '260 14% 86%', mutedForeground: '260 10% 42%',
    accent: '200 85% 55%', destructive: '0 80% 54%',
    border: '260 12% 80%', warning: '38 92% 48%', gradientPrimary: '#8b5cf6', gradientAccent: '#0ea5e9',
  }),
  theme('coffee-brown', 'Coffee Brown', 'light', '咖啡棕调，沉稳内敛', {
    background: '30 18% 96%', foreground: '25 30% 14%', card: '30 16% 89%',
    primary: '25 60% 45%', secondary: '30 14% 85%', mutedForeground: '25 12% 38%',
    accent: '45 85% 50%', accentForeground: '25 30% 14%', destructive: '0 72% 50%',
    border: '30 12% 77%', warning: '35 90% 46%', gradientPrimary: '#a16207', gradientAccent: '#ca8a04',
  }),
  theme('lemon-yellow', 'Lemon Yellow', 'light', '柠檬黄绿，活力清新', {
    background: '60 25% 96%', foreground: '80 25% 14%', card: '60 22% 89%',
    primary: '80 75% 45%', secondary: '60 18% 85%', mutedForeground: '75 10% 38%',
    accent: '160 75% 40%', destructive: '0 78% 52%',
    border: '60 16% 77%', warning: '36 92% 46%', gradientPrimary: '#84cc16', gradientAccent: '#22c55e',
  }),
  theme('minimal-gray', 'Minimal Gray', 'light', '极简灰调，专注高效', {
    background: '220 8% 96%', foreground: '220 10% 12%', card: '220 8% 89%',
    primary: '0 0% 20%', secondary: '220 6% 85%', mutedForeground: '220 5% 40%',
    accent: '210 75% 55%', destructive: '0 75% 52%',
    border: '220 6% 78%', warning: '38 90% 48%', gradientPrimary: '#374151', gradientAccent: '#3b82f6',
  }),
  theme('oled-black', 'OLED Black', 'dark', 'OLED纯黑，省电护眼', {
    background: '0 0% 0%', foreground: '0 0% 95%', card: '0 0% 6%',
    primary: '210 100% 55%', secondary: '0 0% 12%', mutedForeground: '0 0% 55%',
    accent: '150 85% 45%', destructive: '0 80% 55%',
    border: '0 0% 16%', warning: '40 95% 55%', gradientPrimary: '#3b82f6', gradientAccent: '#22c55e',
  }),
];

export const THEME_COUNT = THEMES.length;
export const DEFAULT_THEME_INDEX = 7;

/** The stored index when it parses as an integer in range ("7.9" reads as 7), else the default. */
export function parseThemeIndex(stored: string | null | undefined): number {
  if (stored == null) return DEFAULT_THEME_INDEX;
  const index = parseInt(stored, 10);
  return Number.isInteger(index) && index >= 0 && index < THEME_COUNT ? index : DEFAULT_THEME_INDEX;
}

export function clampThemeIndex(index: number): number {
  if (!Number.isFinite(index)) return DEFAULT_THEME_INDEX;
  return Math.min(THEME_COUNT - 1, Math.max(0, Math.trunc(index)));
}

/** Writes a theme's variables on the root element and marks the body dark or light. */
export function applyTheme(theme: Theme, root: HTMLElement = document.documentElement): void {
  for (const [key, variable] of Object.entries(COLOR_VARIABLES)) {
    root.style.setProperty(variable, theme.colors[key as keyof ThemeColors]);
  }
  if (document.body) {
    document.body.classList.remove('theme-light', 'theme-dark');
    document.body.classList.add(`theme-${theme.type}`);
  }
}

/** An "H S% L%" triple as "#rrggbb". */
export function hslTripleToHex(triple: string): string {
  const [h, s, l] = triple.split(' ').map((part) => parseFloat(part));
  const sat = s / 100;
  const light = l / 100;
  const chroma = (1 - Math.abs(2 * light - 1)) * sat;
  const channel = (n: number) => {
    const k = (n + h / 30) % 12;
    const value = light - chroma / 2 * Math.max(-1, Math.min(k - 3, 9 - k, 1));
    return Math.round(value * 255).toString(16).padStart(2, '0');
  };
  return `#${channel(0)}${channel(8)}${channel(4)}`;
}
