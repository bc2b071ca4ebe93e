import { useSyncExternalStore } from 'react';
import { listen } from '../bridge';

// One flag for the whole page: the window is hidden to the tray or minimised.
let visible = true;
const subscribers = new Set<() => void>();
let listening = false;

// Work held back while the window is hidden, by key: the latest of each runs when it shows.
const waiting = new Map<string, () => void>();

function setVisible(next: boolean): void {
  if (next === visible) return;
  visible = next;
  // The style sheet pauses animations and blur while the body carries this class.
  document.body.classList.toggle('window-hidden', !next);
  for (const notify of [...subscribers]) notify();
  if (next) {
    const due = [...waiting.values()];
    waiting.clear();
    for (const work of due) work();
  }
}

/** Starts following the window's visibility (once for the page); the hook and `runWhenVisible` call it. */
export function watchWindowVisibility(): void {
  if (listening) return;
  listening = true;
  // Registered once for the page and never removed.
  listen<{ visible: boolean }>('window-visibility', (e) => setVisible(e.payload?.visible !== false)).catch(
    () => {},
  );
  document.addEventListener('visibilitychange', () => setVisible(!document.hidden));
}

function subscribe(notify: () => void): () => void {
  subscribers.add(notify);
  return () => subscribers.delete(notify);
}

/** Whether the main window is visible; drawing components skip work while it is not. */
export function useWindowVisibility(): { isVisible: boolean } {
  watchWindowVisibility();
  const isVisible = useSyncExternalStore(subscribe, () => visible);
  return { isVisible };
}

/**
 * Runs `work` now while the window is visible; while it is hidden, keeps it until the window
 * shows again, a later call with the same key replacing the waiting one (only the newest state
 * is worth drawing). Returns a function that drops the waiting work.
 */
export function runWhenVisible(key: string, work: () => void): () => void {
  watchWindowVisibility();
  if (visible) {
    work();
    return () => {};
  }
  waiting.set(key, work);
  return () => {
    if (waiting.get(key) === work) waiting.delete(key);
  };
}

/** Test hook: back to a freshly loaded page. */
export function resetWindowVisibilityForTests(): void {
  visible = true;
  listening = false;
  subscribers.clear();
  waiting.clear();
  document.body.classList.remove('window-hidden');
}
