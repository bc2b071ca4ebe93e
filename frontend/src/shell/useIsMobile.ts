import { useEffect, useState } from 'react';

export const NARROW_BREAKPOINT = 768;
const QUERY = `(max-width: ${NARROW_BREAKPOINT - 1}px)`;

/** True while the window is narrower than 768 px. */
export function useIsMobile(): boolean {
  const [narrow, setNarrow] = useState(() => window.innerWidth < NARROW_BREAKPOINT);
  useEffect(() => {
    const update = () => setNarrow(window.innerWidth < NARROW_BREAKPOINT);
    update();
    window.addEventListener('resize', update);
    const media = window.matchMedia?.(QUERY);
    media?.addEventListener('change', update);
    return () => {
      window.removeEventListener('resize', update);
      media?.removeEventListener('change', update);
    };
  }, []);
  return narrow;
}
