import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { invoke } from '../bridge';
import { getErrorMessage } from './errors';
import type { CountryNode, GroupedNodes } from './types';
import { useLatest } from '../shell/useLatest';

type Listener = () => void;
const subscriptionListeners = new Set<Listener>();

/** Page-wide signal that the subscription or the user changed. */
export const subscriptionEvents = {
  subscribe(listener: Listener): () => void {
    subscriptionListeners.add(listener);
    return () => subscriptionListeners.delete(listener);
  },
  emit(): void {
    for (const listener of [...subscriptionListeners]) listener();
  },
};

/** Text of the native error when no subscription has been downloaded yet. */
const NO_SUBSCRIPTION_MARKER = '订阅文件不存在';

export interface SubscriptionValue {
  groupedNodes: GroupedNodes | null;
  loading: boolean;
  error: string | null;
  refreshNodes: () => Promise<void>;
  fetchSubscription: () => Promise<void>;
  hasNodes: boolean;
  selectedNode: CountryNode | null;
  selectNode: (node: CountryNode | null) => void;
}

const SubscriptionContext = createContext<SubscriptionValue | null>(null);

export function SubscriptionProvider({ children }: { children: ReactNode }) {
  const [groupedNodes, setGroupedNodes] = useState<GroupedNodes | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [selectedNode, selectNode] = useState<CountryNode | null>(null);
  const mounted = useRef(true);

  const refreshNodes = useCallback(async () => {
    setLoading(true);
    setError(null);
    try {
      const nodes = await invoke('get_nodes_grouped_by_country');
      if (mounted.current) setGroupedNodes(nodes);
    } catch (e) {
      if (!mounted.current) return;
      setGroupedNodes(null);
      const message = getErrorMessage(e, '');
      // Before the first download there is simply nothing to show yet.
      setError(message.includes(NO_SUBSCRIPTION_MARKER) ? null : message || null);
    } finally {
      if (mounted.current) setLoading(false);
    }
  }, []);

  const fetchSubscription = useCallback(async () => {
    setLoading(true);
    setError(null);
    try {
      await invoke('fetch_and_save_subscription');
      const nodes = await invoke('get_nodes_grouped_by_country');
      if (mounted.current) setGroupedNodes(nodes);
    } catch (e) {
      if (mounted.current) setError(getErrorMessage(e));
    } finally {
      if (mounted.current) setLoading(false);
    }
  }, []);

  const latestRefresh = useLatest(refreshNodes);

  useEffect(() => {
    mounted.current = true;
    void latestRefresh.current();
    const off = subscriptionEvents.subscribe(() => void latestRefresh.current());
    return () => {
      mounted.current = false;
      off();
    };
  }, [latestRefresh]);

  const value = useMemo<SubscriptionValue>(
    () => ({
      groupedNodes,
      loading,
      error,
      refreshNodes,
      fetchSubscription,
      hasNodes: Boolean(groupedNodes && groupedNodes.totalCount > 0),
      selectedNode,
      selectNode,
    }),
    [groupedNodes, loading, error, refreshNodes, fetchSubscription, selectedNode],
  );
  return <SubscriptionContext.Provider value={value}>{children}</SubscriptionContext.Provider>;
}

export function useSubscription(): SubscriptionValue {
  const value = useContext(SubscriptionContext);
  if (!value) throw new Error('useSubscription must be used within a SubscriptionProvider');
  return value;
}
