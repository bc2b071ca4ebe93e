// Remote-control navigation of the television stage: arrow keys move the focus to the nearest
// focusable element in their direction, OK activates it, Back and Menu call the screen's handlers.
import { useCallback, useEffect, useRef } from 'react';
import { useLatest } from '../../shell/useLatest';

export type Direction = 'up' | 'down' | 'left' | 'right';
export type TvAction = Direction | 'enter' | 'back' | 'menu';

export const TV_KEYS: Record<'UP' | 'DOWN' | 'LEFT' | 'RIGHT' | 'ENTER' | 'BACK' | 'MENU', readonly string[]> = {
  UP: ['ArrowUp', 'Dpad-up'],
  DOWN: ['ArrowDown', 'Dpad-down'],
  LEFT: ['ArrowLeft', 'Dpad-left'],
  RIGHT: ['ArrowRight', 'Dpad-right'],
  ENTER: ['Enter', 'Dpad-center', ' '],
  BACK: ['Escape', 'Backspace', 'GoBack'],
  MENU: ['ContextMenu', 'Menu'],
};

export function actionOfKey(key: string): TvAction | null {
  if (TV_KEYS.UP.includes(key)) return 'up';
  if (TV_KEYS.DOWN.includes(key)) return 'down';
  if (TV_KEYS.LEFT.includes(key)) return 'left';
  if (TV_KEYS.RIGHT.includes(key)) return 'right';
  if (TV_KEYS.ENTER.includes(key)) return 'enter';
  if (TV_KEYS.BACK.includes(key)) return 'back';
  if (TV_KEYS.MENU.includes(key)) return 'menu';
  return null;
}

export interface Box {
  top: number;
  bottom: number;
  left: number;
  right: number;
}

const OVERLAP = 5;

/**
 * The index of the box to move to from `current` in `direction`, or -1. A candidate lies in the
 * direction (5 px of overlap allowed) and scores its gap along the direction plus half the
 * distance between the centres across it; the lowest score wins, the first in order on a tie.
 */
export function nextFocus(current: Box, boxes: readonly Box[], direction: Direction, skip = -1): number {
  const cx = (b: Box) => (b.left + b.right) / 2;
  const cy = (b: Box) => (b.top + b.bottom) / 2;
  let best = -1;
  let bestScore = Infinity;
  boxes.forEach((b, i) => {
    if (i === skip) return;
    let gap: number;
    let across: number;
    if (direction === 'up') {
      if (b.bottom > current.top + OVERLAP) return;
      gap = current.top - b.bottom;
      across = Math.abs(cx(b) - cx(current));
    } else if (direction === 'down') {
      if (b.top < current.bottom - OVERLAP) return;
      gap = b.top - current.bottom;
      across = Math.abs(cx(b) - cx(current));
    } else if (direction === 'left') {
      if (b.right > current.left + OVERLAP) return;
      gap = current.left - b.right;
      across = Math.abs(cy(b) - cy(current));
    } else {
      if (b.left < current.right - OVERLAP) return;
      gap = b.left - current.right;
      across = Math.abs(cy(b) - cy(current));
    }
    const score = gap + 0.5 * across;
    if (score < bestScore) {
      bestScore = score;
      best = i;
    }
  });
  return best;
}

export const DEFAULT_FOCUSABLE = '[data-tv-focusable]:not([data-tv-disabled])';

function shown(el: HTMLElement): boolean {
  const style = getComputedStyle(el);
  if (style.display === 'none' || style.visibility === 'hidden' || style.opacity === '0') return false;
  const r = el.getBoundingClientRect();
  return r.width > 0 || r.height > 0;
}

function typing(el: Element | null): boolean {
  if (!el) return false;
  const tag = el.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || (el as HTMLElement).isContentEditable;
}

export interface TVNavigationOptions {
  enabled?: boolean;
  onBack?: () => void;
  onMenu?: () => void;
  focusableSelector?: string;
  initialFocusSelector?: string;
  wrapAround?: boolean;
}

/** Installs the remote-control keys for a screen; the container limits where focus may go. */
export function useTVNavigation({ enabled = true, onBack, onMenu, focusableSelector = DEFAULT_FOCUSABLE, initialFocusSelector, wrapAround = false }: TVNavigationOptions = {}) {
  const containerRef = useRef<HTMLElement | null>(null);
  const handlers = useLatest({ onBack, onMenu });

  const getFocusables = useCallback((): HTMLElement[] => {
    const root: ParentNode = containerRef.current ?? document;
    return Array.from(root.querySelectorAll<HTMLElement>(focusableSelector)).filter(shown);
  }, [focusableSelector]);

  const moveFocus = useCallback(
    (direction: Direction) => {
      const all = getFocusables();
      if (all.length === 0) return;
      const active = document.activeElement as HTMLElement | null;
      const at = active ? all.indexOf(active) : -1;
      if (at === -1) {
        all[0].focus();
        return;
      }
      const boxes = all.map((el) => el.getBoundingClientRect());
      const next = nextFocus(boxes[at], boxes, direction, at);
      if (next !== -1) all[next].focus();
      else if (wrapAround) (direction === 'up' || direction === 'left' ? all[all.length - 1] : all[0]).focus();
    },
    [getFocusables, wrapAround],
  );

  const setInitialFocus = useCallback(() => {
    const root: ParentNode = containerRef.current ?? document;
    const wanted = initialFocusSelector ? root.querySelector<HTMLElement>(initialFocusSelector) : null;
    (wanted ?? getFocusables()[0])?.focus();
  }, [initialFocusSelector, getFocusables]);

  useEffect(() => {
    if (!enabled) return;
    const onKey = (e: KeyboardEvent) => {
      // A control that handled the key itself (a field changing field with up and down) wins.
      if (e.defaultPrevented || typing(document.activeElement)) return;
      const action = actionOfKey(e.key);
      if (!action) return;
      if (action === 'enter') {
        const active = document.activeElement as HTMLElement | null;
        if (!active || active === document.body) return;
        e.preventDefault();
        active.click();
      } else if (action === 'back') {
        e.preventDefault();
        handlers.current.onBack?.();
      } else if (action === 'menu') {
        e.preventDefault();
        handlers.current.onMenu?.();
      } else {
        e.preventDefault();
        moveFocus(action);
      }
    };
    window.addEventListener('keydown', onKey);
    const frame = requestAnimationFrame(setInitialFocus);
    return () => {
      window.removeEventListener('keydown', onKey);
      cancelAnimationFrame(frame);
    };
  }, [enabled, moveFocus, setInitialFocus, handlers]);

  return { containerRef, moveFocus, setInitialFocus, getFocusables };
}

/** Stage scale: the 1920 x 1080 stage fitted into the window; null when it cannot be known. */
export function stageScale(width: number, height: number): number | null {
  const s = Math.min(width / 1920, height / 1080);
  return Number.isFinite(s) && s > 0 ? s : null;
}
