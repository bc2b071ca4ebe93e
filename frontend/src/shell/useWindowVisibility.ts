import { useSyncExternalStore } from 'react';
import { listen } from '../bridge';

// One flag for the whole page: the window is hidden to the tray or minimised.
let visible = true;
const subscribers = new Set<() => void>();
let listening = false;

function setVisible(next: boolean): void {
  if (next === visible) return;
  visible = next;
  // The style sheet pauses animations and blur while the body carries this class.
  document.body.classList.toggle('window-hidden', !next);
  for (const notify of [...subscribers]) notify();
}

function startListening(): void {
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
  startListening();
  const isVisible = useSyncExternalStore(subscribe, () => visible);
  return { isVisible };
}

/** Test hook: back to a freshly loaded page. */
export function resetWindowVisibilityForTests(): void {
  visible = true;
  listening = false;
  subscribers.clear();
  document.body.classList.remove('window-hidden');
}
