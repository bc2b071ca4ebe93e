// The phone shop's copy of the offered plans in the page's session storage, so that reopening the
// shop tab within a few minutes shows the plans without asking the panel again.
import type { Plan } from '../account/format';
import { STORAGE_KEYS } from '../shell/storage';

/** How long a stored copy stands in for the panel's answer. */
export const PLANS_CACHE_TTL_MS = 300_000;

interface Entry {
  data: Plan[];
  timestamp: number;
}

/** The stored plans when they were written less than five minutes ago, else null. */
export function readPlansCache(now: number = Date.now()): Plan[] | null {
  try {
    const text = window.sessionStorage.getItem(STORAGE_KEYS.plansCache);
    if (!text) return null;
    const entry = JSON.parse(text) as Partial<Entry>;
    if (!Array.isArray(entry.data) || typeof entry.timestamp !== 'number') return null;
    const age = now - entry.timestamp;
    return age >= 0 && age < PLANS_CACHE_TTL_MS ? entry.data : null;
  } catch {
    // Unreadable or unavailable storage counts as empty: the plans come from the panel.
    return null;
  }
}

export function writePlansCache(plans: Plan[], now: number = Date.now()): void {
  try {
    window.sessionStorage.setItem(STORAGE_KEYS.plansCache, JSON.stringify({ data: plans, timestamp: now } satisfies Entry));
  } catch {
    // A full or disabled storage only costs the next opening a fetch.
  }
}
