import { createContext, useCallback, useContext, useEffect, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from 'react';
import { useVirtualizer } from '@tanstack/react-virtual';

/** The scrolling body of the open side panel, for lists inside it that virtualise their rows. */
export const PanelScrollContext = createContext<RefObject<HTMLDivElement | null> | null>(null);

interface VirtualListProps<T> {
  items: T[];
  /** A row's height before it is measured, in pixels (gap excluded). */
  estimate: number;
  /** A row's React key; with the index as key, a row's elements are reused for whatever item comes to that place. */
  itemKey: (item: T, index: number) => string | number;
  children: (item: T, index: number) => ReactNode;
  gap?: number;
  testId?: string;
  /** Rows kept beyond the visible part on each side. */
  overscan?: number;
  /** Every row is exactly `estimate` high: rows are never measured. */
  fixedSize?: boolean;
}

// Rows above and below the visible part that stay in the page, so a fast scroll shows no gap.
const OVERSCAN = 6;
// The body's size before its first measurement: enough rows for the first frame.
const FIRST_RECT = { width: 640, height: 900 };

/**
 * A list that keeps only the rows near the visible part of the side panel's body in the page;
 * rows are measured as they render, so rows that expand keep their neighbours in place. With
 * `fixedSize` every row is `estimate` high and the visible part is worked out from the scroll
 * position alone, so a new list of any length costs only the rows in view.
 */
export function VirtualList<T>(props: VirtualListProps<T>) {
  return props.fixedSize ? <FixedRows {...props} /> : <MeasuredRows {...props} />;
}

function MeasuredRows<T>({ items, estimate, itemKey, children, gap = 8, testId, overscan = OVERSCAN }: VirtualListProps<T>) {
  const scrollRef = useContext(PanelScrollContext);
  const listRef = useRef<HTMLDivElement>(null);
  const [offset, setOffset] = useState(0);
  useLayoutEffect(() => {
    const list = listRef.current;
    const body = scrollRef?.current;
    if (list && body) setOffset(list.getBoundingClientRect().top - body.getBoundingClientRect().top + body.scrollTop);
  }, [scrollRef]);
  // The row keys change only with the items, so a render for anything else (a scroll, the
  // parent's own state) does not lay out every row again.
  const keyOf = useRef(itemKey);
  keyOf.current = itemKey;
  const getItemKey = useCallback((i: number) => keyOf.current(items[i], i), [items]);
  // eslint-disable-next-line react-hooks/incompatible-library -- the list is not memoised by the compiler; it re-renders with its scroll
  const virtualizer = useVirtualizer({
    count: items.length,
    getScrollElement: () => scrollRef?.current ?? null,
    estimateSize: () => estimate,
    getItemKey,
    overscan,
    gap,
    scrollMargin: offset,
    initialRect: FIRST_RECT,
  });
  return (
    <div ref={listRef} data-testid={testId} data-rows={items.length} style={{ position: 'relative', height: virtualizer.getTotalSize() }}>
      {virtualizer.getVirtualItems().map((row) => (
        <div
          key={row.key}
          data-index={row.index}
          ref={virtualizer.measureElement}
          style={{ position: 'absolute', top: 0, left: 0, width: '100%', transform: `translateY(${row.start - offset}px)` }}
        >
          {children(items[row.index], row.index)}
        </div>
      ))}
    </div>
  );
}

function FixedRows<T>({ items, estimate, itemKey, children, gap = 8, testId, overscan = OVERSCAN }: VirtualListProps<T>) {
  const scrollRef = useContext(PanelScrollContext);
  const listRef = useRef<HTMLDivElement>(null);
  const step = estimate + gap;
  const count = items.length;
  // The row at the top of the body's visible part (negative while the list starts further down)
  // and how many rows the visible part holds; a scroll within one row changes neither, so it
  // draws nothing.
  const [view, setView] = useState({ top: 0, rows: Math.ceil(FIRST_RECT.height / step) });
  // After the commit, not in its layout phase: mounted together with the panel, the body's ref
  // is set only after this list's layout effects ran.
  useEffect(() => {
    const body = scrollRef?.current;
    const list = listRef.current;
    if (!body || !list) return;
    let offset = 0;
    const scrolled = () => {
      const top = Math.floor((body.scrollTop - offset) / step);
      const rows = Math.ceil(body.clientHeight / step);
      setView((v) => (v.top === top && v.rows === rows ? v : { top, rows }));
    };
    // The list's place changes only when something in the body above it changes size (a form
    // that opens over it), so it is read then and not on every scroll.
    const resized = () => {
      offset = list.getBoundingClientRect().top - body.getBoundingClientRect().top + body.scrollTop;
      scrolled();
    };
    resized();
    body.addEventListener('scroll', scrolled, { passive: true });
    const resize = new ResizeObserver(resized);
    resize.observe(body);
    for (const child of body.children) if (!child.contains(list)) resize.observe(child);
    return () => {
      body.removeEventListener('scroll', scrolled);
      resize.disconnect();
    };
  }, [scrollRef, step]);
  const first = Math.max(0, view.top - overscan);
  const last = Math.min(count - 1, view.top + view.rows + overscan);
  const rows: ReactNode[] = [];
  for (let i = first; i <= last; i++) {
    rows.push(
      <div key={itemKey(items[i], i)} data-index={i} style={{ position: 'absolute', top: 0, left: 0, width: '100%', height: estimate, transform: `translateY(${i * step}px)` }}>
        {children(items[i], i)}
      </div>,
    );
  }
  return (
    <div ref={listRef} data-testid={testId} data-rows={count} style={{ position: 'relative', height: count > 0 ? count * step - gap : 0 }}>
      {rows}
    </div>
  );
}
