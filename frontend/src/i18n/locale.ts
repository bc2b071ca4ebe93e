import type { Language } from './languages';

/** The date format locale of a page language ("jp" is the page's own code). */
export function dateLocale(language: Language): string {
  return language === 'jp' ? 'ja-JP' : language === 'en' ? 'en-US' : language;
}
