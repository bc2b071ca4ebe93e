import { useCallback, useEffect, useRef, useState } from 'react';
import type { User } from '../init/types';
import { currentTradeNo, startPolling as start, stopPolling as stop, type OrderDetail } from './orderPoller';
import { useLatest } from '../shell/useLatest';

/** The page's order watch, with the caller's own "polling" flag. */
export function useOrderPolling(options: { onPaymentSuccess?: (order: OrderDetail) => void; onUserUpdated?: (user: User) => void } = {}) {
  const [isPolling, setPolling] = useState(false);
  const latest = useLatest(options);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const startPolling = useCallback((tradeNo: string) => {
    if (currentTradeNo() === tradeNo) return;
    setPolling(true);
    start(tradeNo, {
      onPaymentSuccess: (o) => latest.current.onPaymentSuccess?.(o),
      onUserUpdated: (u) => latest.current.onUserUpdated?.(u),
      onStopped: () => mounted.current && setPolling(false),
    });
  }, [latest]);
  const stopPolling = useCallback(() => {
    stop();
    setPolling(false);
  }, []);
  return { startPolling, stopPolling, isPolling, currentTradeNo: currentTradeNo() };
}
