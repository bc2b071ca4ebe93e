import { appConfig } from '../appConfig';

/** Every key the page keeps in the web view's storage. */
export const STORAGE_KEYS = {
  language: `${appConfig.appId}-language`,
  themeIndex: `${appConfig.appId}-theme-index`,
  uiScale: 'ui-scale-preference',
  noticeShownPrefix: 'important_notice_shown_',
  plansCache: `${appConfig.appId}-plans-cache`,
} as const;

/** Reads a local-storage value; a storage that throws counts as empty. */
export function readLocal(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

/** Writes a local-storage value; storage errors are swallowed (quota, disabled storage). */
export function writeLocal(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // The page keeps working with its in-memory state.
  }
}
