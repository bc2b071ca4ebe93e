import { invoke } from '../bridge';
import { ignoreFailure, logFailure } from '../shell/failures';

// The last list or record each account panel showed, by the native cache's key. The native side
// answers these commands from its own stale-while-revalidate cache, but every answer still costs
// a bridge round trip, and a panel that waits for it paints a skeleton first. Kept here, a panel
// that was filled once renders its data in the very frame it opens and revalidates behind it.
// Signing out forgets everything, so another account never sees this one's data.
const COMMANDS = {
  plans: () => invoke('fetch_plans'),
  orders: () => invoke('fetch_orders'),
  invite_info: () => invoke('get_invite_info'),
  traffic_log: () => invoke('get_traffic_log'),
  notices: () => invoke('get_notices'),
};

export type PanelDataKey = keyof typeof COMMANDS;

const memory = new Map<PanelDataKey, unknown>();

/** What the panel of `key` last received, or undefined before its first answer. */
export function peekPanelData<T>(key: PanelDataKey): T | undefined {
  return memory.get(key) as T | undefined;
}

/** Keeps a fresh answer (a command's result or a "cache_updated" payload). */
export function rememberPanelData(key: PanelDataKey, value: unknown): void {
  if (value !== undefined && value !== null) memory.set(key, value);
}

/** Asks the native side for the list of `key` and keeps the answer. */
export async function fetchPanelData<T>(key: PanelDataKey): Promise<T> {
  const value = (await COMMANDS[key]()) as T;
  rememberPanelData(key, value);
  return value;
}

/** Drops the list here and in the native cache, so that the next read goes to the panel. */
export async function invalidatePanelData(key: PanelDataKey): Promise<void> {
  memory.delete(key);
  await invoke('invalidate_cache', { key }).catch(logFailure(`dropping the cached ${key}`));
}

/** Fills every panel's data ahead of its first opening (the native cache is warm by then). */
export function prefetchPanelData(): void {
  for (const key of Object.keys(COMMANDS) as PanelDataKey[]) {
    if (!memory.has(key)) fetchPanelData(key).catch(ignoreFailure('the panel asks again, and says so, when it opens'));
  }
}

/** Forgets every kept answer (sign-out, expired session). */
export function forgetPanelData(): void {
  memory.clear();
}
