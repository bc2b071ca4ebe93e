import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import { appWindow } from '../bridge';
import { STORAGE_KEYS, readLocal, writeLocal } from '../shell/storage';
import { THEMES, THEME_COUNT, applyTheme, clampThemeIndex, hslTripleToHex, parseThemeIndex, type Theme } from './themes';
import { logFailure } from '../shell/failures';

export interface ThemeContextValue {
  theme: Theme;
  themeIndex: number;
  setThemeIndex: (index: number) => void;
  setThemeById: (id: string) => void;
  nextTheme: () => void;
  prevTheme: () => void;
  themes: readonly Theme[];
  isDark: boolean;
}

const ThemeContext = createContext<ThemeContextValue | null>(null);

/** The theme stored by the user, or the default. */
export function storedThemeIndex(): number {
  return parseThemeIndex(readLocal(STORAGE_KEYS.themeIndex));
}

export function ThemeProvider({ children }: { children: ReactNode }) {
  const [themeIndex, setIndex] = useState(storedThemeIndex);
  const theme = THEMES[themeIndex];

  useEffect(() => {
    applyTheme(theme);
    // The native side keeps the colour, so that the next start paints it before the page does.
    appWindow.setBackgroundColor(hslTripleToHex(theme.colors.background)).catch(logFailure('keeping the window colour'));
  }, [theme]);

  const setThemeIndex = useCallback((index: number) => {
    const next = clampThemeIndex(index);
    writeLocal(STORAGE_KEYS.themeIndex, String(next));
    setIndex(next);
  }, []);

  const value = useMemo<ThemeContextValue>(
    () => ({
      theme,
      themeIndex,
      setThemeIndex,
      setThemeById: (id) => {
        const index = THEMES.findIndex((t) => t.id === id);
        if (index >= 0) setThemeIndex(index);
      },
      nextTheme: () => setThemeIndex((themeIndex + 1) % THEME_COUNT),
      prevTheme: () => setThemeIndex((themeIndex + THEME_COUNT - 1) % THEME_COUNT),
      themes: THEMES,
      isDark: theme.type === 'dark',
    }),
    [theme, themeIndex, setThemeIndex],
  );

  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

export function useThemeContext(): ThemeContextValue {
  const value = useContext(ThemeContext);
  if (!value) throw new Error('useThemeContext must be used within a ThemeProvider');
  return value;
}
