import { createContext, useContext, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from 'react';
import { useVirtualizer } from '@tanstack/react-virtual';

/** The scrolling body of the open side panel, for lists inside it that virtualise their rows. */
export const PanelScrollContext = createContext<RefObject<HTMLDivElement | null> | null>(null);

interface VirtualListProps<T> {
  items: T[];
  /** A row's height before it is measured, in pixels (gap excluded). */
  estimate: number;
  itemKey: (item: T) => string | number;
  children: (item: T, index: number) => ReactNode;
  gap?: number;
  testId?: string;
  /** Rows kept beyond the visible part on each side. */
  overscan?: number;
}

// Rows above and below the visible part that stay in the page, so a fast scroll shows no gap.
const OVERSCAN = 6;
// The body's size before its first measurement: enough rows for the first frame.
const FIRST_RECT = { width: 640, height: 900 };

/**
 * A list that keeps only the rows near the visible part of the side panel's body in the page;
 * rows are measured as they render, so rows that expand keep their neighbours in place.
 */
export function VirtualList<T>({ items, estimate, itemKey, children, gap = 8, testId, overscan = OVERSCAN }: VirtualListProps<T>) {
  const scrollRef = useContext(PanelScrollContext);
  const listRef = useRef<HTMLDivElement>(null);
  const [offset, setOffset] = useState(0);
  useLayoutEffect(() => {
    const list = listRef.current;
    const body = scrollRef?.current;
    if (list && body) setOffset(list.getBoundingClientRect().top - body.getBoundingClientRect().top + body.scrollTop);
  }, [scrollRef]);
  // eslint-disable-next-line react-hooks/incompatible-library -- the list is not memoised by the compiler; it re-renders with its scroll
  const virtualizer = useVirtualizer({
    count: items.length,
    getScrollElement: () => scrollRef?.current ?? null,
    estimateSize: () => estimate,
    getItemKey: (i) => itemKey(items[i]),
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
