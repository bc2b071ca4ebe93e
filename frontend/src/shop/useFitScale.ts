import { useLayoutEffect, useRef, useState } from 'react';

/**
 * Shrinks content to fit its container: the scale is the container's height over the content's,
 * held between `minScale` and `maxScale` (1 while either has no height), and recomputed whenever
 * either element changes size. Changes below 0.01 are ignored so that the resize the new scale
 * causes cannot feed back.
 */
export function useFitScale<C extends HTMLElement = HTMLDivElement, T extends HTMLElement = HTMLDivElement>(minScale = 0.75, maxScale = 1) {
  const containerRef = useRef<C>(null);
  const contentRef = useRef<T>(null);
  const [scale, setScale] = useState(1);

  useLayoutEffect(() => {
    const container = containerRef.current;
    const content = contentRef.current;
    if (!container || !content) return;
    const measure = () => {
      // Layout heights, which the transform on the content does not change.
      const outer = container.clientHeight;
      const inner = content.scrollHeight;
      const next = outer === 0 || inner === 0 ? 1 : Math.min(maxScale, Math.max(minScale, outer / inner));
      setScale((current) => (Math.abs(current - next) < 0.01 ? current : next));
    };
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(container);
    observer.observe(content);
    return () => observer.disconnect();
  }, [minScale, maxScale]);

  return { containerRef, contentRef, scale };
}
