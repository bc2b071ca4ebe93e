import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { useEffect, useRef, useState } from 'react';
import { PanelScrollContext, VirtualList } from './VirtualList';

// jsdom lays nothing out: the scrolling body shows 600 px; the list starts at its top.
beforeEach(() => {
  vi.stubGlobal('ResizeObserver', class { observe() {} unobserve() {} disconnect() {} });
  Object.defineProperty(HTMLElement.prototype, 'clientHeight', {
    configurable: true,
    get(this: HTMLElement) {
      return this.dataset.body !== undefined ? 600 : 0;
    },
  });
});
afterEach(() => {
  cleanup();
  delete (HTMLElement.prototype as { clientHeight?: number }).clientHeight;
});

const control: { setItems: (items: string[]) => void } = { setItems: () => {} };
function Body({ first }: { first: string[] }) {
  const body = useRef<HTMLDivElement>(null);
  const [items, setItems] = useState(first);
  useEffect(() => {
    control.setItems = setItems;
  }, []);
  return (
    <div ref={body} data-body="">
      <PanelScrollContext.Provider value={body}>
        <VirtualList items={items} estimate={36} gap={4} fixedSize overscan={5} itemKey={(_, i) => i} testId="list">
          {(item) => <span data-item={item}>{item}</span>}
        </VirtualList>
      </PanelScrollContext.Provider>
    </div>
  );
}

const shown = (c: HTMLElement) => [...c.querySelectorAll<HTMLElement>('[data-index]')].map((r) => Number(r.dataset.index));
const many = (n: number, tag: string) => Array.from({ length: n }, (_, i) => `${tag}${i}`);

describe('a list of rows of one height', () => {
  it('keeps the rows in view and a few on each side, from the scroll position alone', () => {
    const { container } = render(<Body first={many(10000, 'r')} />);
    const list = container.querySelector<HTMLElement>('[data-testid="list"]')!;
    expect(list.style.height).toBe(`${10000 * 40 - 4}px`);
    // 600 px of 40 px steps: rows 0-15 in view, 5 more below.
    expect(shown(container)).toEqual(Array.from({ length: 21 }, (_, i) => i));
    const body = container.querySelector<HTMLElement>('[data-body]')!;
    body.scrollTop = 20000; // row 500 at the top
    fireEvent.scroll(body);
    expect(shown(container)).toEqual(Array.from({ length: 26 }, (_, i) => 495 + i));
    expect(container.querySelector<HTMLElement>('[data-index="500"]')!.style.transform).toBe('translateY(20000px)');
    body.scrollTop = 20039; // still within row 500
    fireEvent.scroll(body);
    expect(shown(container)[0]).toBe(495);
    body.scrollTop = 20040;
    fireEvent.scroll(body);
    expect(shown(container)[0]).toBe(496);
    // Scrolled beyond a shorter list: nothing past its end.
    act(() => control.setItems(many(510, 's')));
    expect(shown(container)).toEqual(Array.from({ length: 14 }, (_, i) => 496 + i));
  });

  it('refills the rows in the page with a new list instead of building new ones', () => {
    const { container } = render(<Body first={many(50, 'a')} />);
    const before = [...container.querySelectorAll('[data-index]')];
    act(() => control.setItems(many(40, 'b')));
    const after = [...container.querySelectorAll('[data-index]')];
    expect(after).toEqual(before);
    expect(after.every((row, i) => row === before[i])).toBe(true);
    expect(container.querySelector('[data-index="3"] [data-item]')!.textContent).toBe('b3');
    act(() => control.setItems([]));
    expect(shown(container)).toEqual([]);
  });
});
