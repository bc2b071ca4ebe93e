/** The page's languages, in order ("jp" is the page's own code for Japanese). */
export const LANGUAGES = ['en', 'zh-CN', 'zh-TW', 'jp', 'nl', 'de', 'fr', 'es', 'pt', 'ru'] as const;
export type Language = (typeof LANGUAGES)[number];

export function isLanguage(value: unknown): value is Language {
  return typeof value === 'string' && (LANGUAGES as readonly string[]).includes(value);
}

/** Maps a browser language tag to one of the page's languages. */
export function languageFromTag(tag: string | null | undefined): Language {
  const lower = (tag || 'en').toLowerCase();
  if (lower === 'zh-tw' || lower.includes('hant') || lower === 'zh-hk' || lower === 'zh-mo') return 'zh-TW';
  if (lower.startsWith('zh')) return 'zh-CN';
  if (lower.startsWith('ja')) return 'jp';
  for (const code of ['nl', 'de', 'fr', 'es', 'pt', 'ru'] as const) {
    if (lower.startsWith(code)) return code;
  }
  return 'en';
}

/** The browser's preferred language, by the rule above. */
export function browserLanguage(nav: Navigator = navigator): Language {
  const legacy = (nav as Navigator & { userLanguage?: string }).userLanguage;
  return languageFromTag(nav.language || legacy || 'en');
}
