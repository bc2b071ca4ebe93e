import { useCallback, useEffect, useRef, useState } from 'react';
import { listen } from '../bridge';

/**
 * Loads a panel's data on mount and on refresh; a failure keeps what is shown.
 * With `cacheKey`, a "cache_updated" event for that key replaces the data as it arrives.
 */
export function useCachedLoad<T>(fetch: () => Promise<T>, cacheKey?: string, after?: (data: T) => T) {
  const [data, setData] = useState<T | null>(null);
  const [loading, setLoading] = useState(true);
  const shape = useRef(after);
  shape.current = after;
  const fetcher = useRef(fetch);
  fetcher.current = fetch;
  const load = useCallback(async () => {
    setLoading(true);
    try {
      const value = await fetcher.current();
      setData(shape.current ? shape.current(value) : value);
    } catch {
      // The data shown stays.
    } finally {
      setLoading(false);
    }
  }, []);
  useEffect(() => {
    void load();
  }, [load]);
  useEffect(() => {
    if (!cacheKey) return;
    let active = true;
    let off: (() => void) | null = null;
    listen<{ key?: string; data?: T }>('cache_updated', (e) => {
      if (e.payload?.key !== cacheKey || e.payload.data === undefined) return;
      const value = e.payload.data as T;
      setData(shape.current ? shape.current(value) : value);
      setLoading(false);
    })
      .then((u) => (active ? (off = u) : u()))
      .catch(() => {});
    return () => {
      active = false;
      off?.();
    };
  }, [cacheKey]);
  return { data, loading, load };
}
