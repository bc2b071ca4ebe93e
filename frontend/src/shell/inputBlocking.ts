/**
 * The page behaves like a native window: no reload, no developer tools, no
 * browser context menu.
 */
export function isBlockedKey(e: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'shiftKey'>): boolean {
  const key = e.key;
  const command = e.ctrlKey || e.metaKey;
  if (key === 'F5' || key === 'F12') return true;
  if (command && key.toLowerCase() === 'r') return true;
  if (command && e.shiftKey && key.toLowerCase() === 'i') return true;
  return false;
}

let installed = false;

export function installInputBlocking(doc: Document = document): void {
  if (installed) return;
  installed = true;
  doc.addEventListener('contextmenu', (e) => e.preventDefault());
  doc.addEventListener(
    'keydown',
    (e) => {
      if (isBlockedKey(e)) {
        e.preventDefault();
        e.stopPropagation();
      }
    },
    true,
  );
}
