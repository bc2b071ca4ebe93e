// Where support lives: the chat address, whether it can be shown inside the page, and when a
// chat kept open in the background is stale enough to load again.

/** Opened when the remote configuration names no chat: the service's messaging channel. */
export const FALLBACK_SUPPORT_URL = 'https://t.me/valdorin_support';

// Pages of these services refuse to be framed (their headers forbid it), so a link to them is
// offered as a button instead of a frame that would stay blank.
const NOT_EMBEDDABLE_MARKERS = ['t.me/', 'telegram.me/', 'telegram.org', 'facebook.com'] as const;

export function isEmbeddable(url: string): boolean {
  const lower = url.toLowerCase();
  return !NOT_EMBEDDABLE_MARKERS.some((marker) => lower.includes(marker));
}

/** Only web addresses leave the page for a browser. */
export function isWebAddress(url: string | null | undefined): url is string {
  return typeof url === 'string' && /^https?:\/\/[^/\s]/i.test(url);
}

/** A chat hidden for longer than this is loaded anew when shown again. */
export const STALE_AFTER_MS = 300_000;

/**
 * Whether showing the panel again reloads its chat: only once it has loaded, and only after it
 * was last shown more than the stale time ago.
 */
export function reloadsOnShow(loadedOnce: boolean, lastShownAt: number | null, now: number): boolean {
  return loadedOnce && lastShownAt !== null && now - lastShownAt > STALE_AFTER_MS;
}
