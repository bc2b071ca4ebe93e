import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import { STORAGE_KEYS, readLocal, writeLocal } from '../shell/storage';
import { DICTIONARY, type DictionaryKey, type Translate } from './dictionary';
import { browserLanguage, isLanguage, type Language } from './languages';

export interface LanguageContextValue {
  language: Language;
  setLanguage: (language: Language) => void;
  /** The text of `key` in the current language; the key itself when there is none. */
  t: Translate;
}

/** Looks a key up in one language, without falling back to another. */
export function translate(language: Language, key: DictionaryKey): string {
  const entry = (DICTIONARY as Record<string, Record<Language, string> | undefined>)[key];
  const text = entry?.[language];
  return text ? text : key;
}

const OUTSIDE: LanguageContextValue = {
  language: 'en',
  setLanguage: () => {},
  t: (key) => key,
};

const LanguageContext = createContext<LanguageContextValue>(OUTSIDE);

function storedLanguage(): Language | null {
  const stored = readLocal(STORAGE_KEYS.language);
  return isLanguage(stored) ? stored : null;
}

export function LanguageProvider({ children }: { children: ReactNode }) {
  const [language, setLanguageState] = useState<Language>(() => storedLanguage() ?? browserLanguage());

  useEffect(() => {
    // A stored choice always wins; otherwise follow the system's language.
    const onChange = () => {
      if (storedLanguage() === null) setLanguageState(browserLanguage());
    };
    window.addEventListener('languagechange', onChange);
    return () => window.removeEventListener('languagechange', onChange);
  }, []);

  const setLanguage = useCallback((next: Language) => {
    writeLocal(STORAGE_KEYS.language, next);
    setLanguageState(next);
  }, []);

  const value = useMemo<LanguageContextValue>(
    () => ({ language, setLanguage, t: (key) => translate(language, key) }),
    [language, setLanguage],
  );
  return <LanguageContext.Provider value={value}>{children}</LanguageContext.Provider>;
}

export function useLanguage(): LanguageContextValue {
  return useContext(LanguageContext);
}
