import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../bridge';
import { applyPoll, EMPTY_POLL, POLL_INTERVAL_MS, type PollState } from './connectionList';

/**
 * The core's live connections, polled every 2 seconds while polling runs, with speeds and the
 * last connections that closed. `coreDown` is set while polls fail; a failed poll changes
 * nothing else.
 */
export function useConnections(intervalMs = POLL_INTERVAL_MS) {
  const [state, setState] = useState<PollState>(EMPTY_POLL);
  const [polling, setPolling] = useState(false);
  const [coreDown, setCoreDown] = useState(false);
  const stateRef = useRef(state);
  const timer = useRef<number | null>(null);
  const generation = useRef(0);

  const poll = useCallback(async () => {
    const started = generation.current;
    try {
      const answer = await invoke('get_connections');
      // An answer that arrives after polling stopped belongs to no one.
      if (started !== generation.current) return;
      const next = applyPoll(stateRef.current, answer ?? {}, intervalMs);
      stateRef.current = next;
      setState(next);
      setCoreDown(false);
    } catch {
      if (started === generation.current) setCoreDown(true);
    }
  }, [intervalMs]);

  const startPolling = useCallback(() => {
    if (timer.current !== null) return;
    setPolling(true);
    void poll();
    timer.current = window.setInterval(() => void poll(), intervalMs);
  }, [poll, intervalMs]);

  const stopPolling = useCallback(() => {
    if (timer.current !== null) window.clearInterval(timer.current);
    timer.current = null;
    generation.current += 1;
    stateRef.current = { ...stateRef.current, previous: new Map() };
    setPolling(false);
  }, []);

  const closeConnection = useCallback(
    async (id: string) => {
      await invoke('close_connection', { id });
      await poll();
    },
    [poll],
  );

  const closeAllConnections = useCallback(async () => {
    await invoke('close_all_connections');
    await poll();
  }, [poll]);

  const clearClosedConnections = useCallback(() => {
    stateRef.current = { ...stateRef.current, closed: [] };
    setState(stateRef.current);
  }, []);

  useEffect(() => stopPolling, [stopPolling]);

  return {
    activeConnections: state.active,
    closedConnections: state.closed,
    uploadTotal: state.uploadTotal,
    downloadTotal: state.downloadTotal,
    polling,
    coreDown,
    closeConnection,
    closeAllConnections,
    clearClosedConnections,
    startPolling,
    stopPolling,
  };
}
