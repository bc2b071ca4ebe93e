import { useEffect } from 'react';
import { listen } from '../bridge';
import { logFailure } from './failures';
import { useLatest } from './useLatest';

/**
 * Listens to a native event while the component is mounted (and `enabled`); the handler is the
 * one of the latest render, so a new handler function does not subscribe again.
 */
export function useBridgeEvent<T>(event: string, handler: (payload: T) => void, enabled = true): void {
  const latest = useLatest(handler);
  useEffect(() => {
    if (!enabled) return;
    let active = true;
    let off: (() => void) | null = null;
    listen<T>(event, (e) => latest.current(e.payload))
      .then((unlisten) => (active ? (off = unlisten) : unlisten()))
      .catch(logFailure(`listening to ${event}`));
    return () => {
      active = false;
      off?.();
    };
  }, [event, enabled, latest]);
}
