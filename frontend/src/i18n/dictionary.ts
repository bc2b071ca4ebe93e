/**
 * The page's dictionary: every key with one text per language. The texts live in
 * ./texts, grouped by screen, one row per key in the language order of LANGUAGES.
 */
import { LANGUAGES, type Language } from './languages';
import { ACCOUNT_TEXTS } from './texts/account';
import { CONNECTION_TEXTS } from './texts/connection';
import { MAIN_VIEW_TEXTS } from './texts/mainView';
import type { Row } from './texts/row';
import { SHOP_TEXTS } from './texts/shop';
import { TELEVISION_TEXTS } from './texts/television';
import { ACCOUNT_PANEL_TEXTS } from './texts/accountPanels';
import { CORE_PANEL_TEXTS } from './texts/corePanels';
import { PROXY_TOOLS_TEXTS } from './texts/proxyTools';

// Keys added after the original set follow it, each group in its own block.
const ROWS = { ...CONNECTION_TEXTS, ...SHOP_TEXTS, ...ACCOUNT_TEXTS, ...TELEVISION_TEXTS, ...MAIN_VIEW_TEXTS, ...ACCOUNT_PANEL_TEXTS, ...CORE_PANEL_TEXTS, ...PROXY_TOOLS_TEXTS };

export type DictionaryKey = keyof typeof ROWS;
export type Entry = Record<Language, string>;
/** Looks a dictionary key up; an unknown key does not compile. */
export type Translate = (key: DictionaryKey) => string;

function entryOf(row: Row): Entry {
  return Object.fromEntries(LANGUAGES.map((language, i) => [language, row[i]])) as Entry;
}

export const DICTIONARY: Readonly<Record<DictionaryKey, Entry>> = Object.fromEntries(
  Object.entries(ROWS).map(([key, row]) => [key, entryOf(row as Row)]),
) as Record<DictionaryKey, Entry>;

export const DICTIONARY_KEYS = Object.keys(ROWS) as DictionaryKey[];
