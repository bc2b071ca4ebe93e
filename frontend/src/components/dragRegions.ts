import { appWindow } from '../bridge';
import { logFailure } from '../shell/failures';

const INTERACTIVE = 'button, a, input, textarea, select, [role="button"], [data-no-drag]';

/**
 * Pressing the primary button on an element with the class "drag-region" moves the
 * window. One delegated listener covers regions added later as well.
 */
export function installDragRegions(doc: Document = document): () => void {
  const onMouseDown = (e: MouseEvent) => {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    if (!e.target.closest('.drag-region') || e.target.closest(INTERACTIVE)) return;
    e.preventDefault();
    appWindow.startDragging().catch(logFailure('moving the window'));
  };
  doc.addEventListener('mousedown', onMouseDown);
  return () => doc.removeEventListener('mousedown', onMouseDown);
}
