import { useCallback, useEffect, useState } from 'react';
import { fetchPanelData, peekPanelData, rememberPanelData, type PanelDataKey } from './panelData';
import { useLatest } from '../shell/useLatest';
import { logFailure } from '../shell/failures';
import { useBridgeEvent } from '../shell/useBridgeEvent';

interface Options<T> {
  /** Also take the data of "cache_updated" events for this key. */
  live?: boolean;
  /** Turns the command's answer into what the panel shows. */
  shape?: (value: T) => T;
  /** Called with the shaped data of every answer from the native side. */
  onFresh?: (data: T) => void;
}

/**
 * A panel's data: the last answer kept in the page at once (no loading state), revalidated on
 * mount behind it; without a kept answer, loading until the first one. `load()` is the refresh
 * button: it shows the loading state while it runs. A failure keeps what is shown.
 */
export function useCachedLoad<T>(key: PanelDataKey, { live = false, shape, onFresh }: Options<T> = {}) {
  const shapeRef = useLatest(shape);
  const freshRef = useLatest(onFresh);
  const [data, setData] = useState<T | null>(() => {
    const kept = peekPanelData<T>(key);
    return kept === undefined ? null : shape ? shape(kept) : kept;
  });
  const [loading, setLoading] = useState(() => peekPanelData(key) === undefined);

  const accept = useCallback((value: T) => {
    const shaped = shapeRef.current ? shapeRef.current(value) : value;
    setData(shaped);
    freshRef.current?.(shaped);
  }, [shapeRef, freshRef]);

  const fetchNow = useCallback(
    async (quiet: boolean) => {
      if (!quiet) setLoading(true);
      try {
        accept(await fetchPanelData<T>(key));
      } catch (error) {
        // The data shown stays.
        logFailure(`loading the ${key} panel`)(error);
      } finally {
        setLoading(false);
      }
    },
    [key, accept],
  );
  const load = useCallback(() => fetchNow(false), [fetchNow]);

  useEffect(() => {
    // eslint-disable-next-line react-hooks/set-state-in-effect -- loading from the native side; the flag it sets first is already on when nothing is kept
    void fetchNow(peekPanelData(key) !== undefined);
  }, [key, fetchNow]);

  useBridgeEvent<{ key?: string; data?: T }>(
    'cache_updated',
    (payload) => {
      if (payload?.key !== key || payload.data === undefined) return;
      rememberPanelData(key, payload.data);
      accept(payload.data as T);
      setLoading(false);
    },
    live,
  );
  return { data, loading, load };
}
