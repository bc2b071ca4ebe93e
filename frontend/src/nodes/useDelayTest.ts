import { useCallback, useMemo, useSyncExternalStore } from 'react';
import { invoke } from '../bridge';
import type { CountryNode } from '../init/types';
import { logFailure } from '../shell/failures';

/** The cache counts as fresh for this long after it was filled. */
export const DELAY_CACHE_TTL_MS = 300_000;
export const DELAY_TEST_TIMEOUT_MS = 5000;

export interface DelayResult {
  name: string;
  delay: number;
}

// One cache for the whole page, shared by every user of the hook. -1 means timed out.
interface DelayStore {
  delays: ReadonlyMap<string, number>;
  filledAt: number;
  testing: boolean;
}

let store: DelayStore = { delays: new Map(), filledAt: 0, testing: false };
let running: Promise<void> | null = null;
const subscribers = new Set<() => void>();

function update(next: Partial<DelayStore>): void {
  store = { ...store, ...next };
  for (const notify of [...subscribers]) notify();
}

function subscribe(notify: () => void): () => void {
  subscribers.add(notify);
  return () => subscribers.delete(notify);
}

export function isDelayCacheValid(now = Date.now()): boolean {
  return store.delays.size > 0 && now - store.filledAt < DELAY_CACHE_TTL_MS;
}

/** Tests every node once; concurrent callers share the run in progress. */
export function testAllDelays(force = false): Promise<void> | undefined {
  if (running) return running;
  if (!force && isDelayCacheValid()) return undefined;
  update({ testing: true });
  running = (async () => {
    try {
      const answer = await invoke('test_all_delay', { timeout: DELAY_TEST_TIMEOUT_MS });
      if (answer?.results) {
        const delays = new Map<string, number>();
        for (const r of answer.results) if (r.delay !== 0) delays.set(r.name, r.delay);
        update({ delays, filledAt: Date.now() });
      }
    } catch (error) {
      // A failed run keeps what was measured before.
      logFailure('measuring the node delays')(error);
    } finally {
      running = null;
      update({ testing: false });
    }
  })();
  return running;
}

export function clearDelayCache(): void {
  update({ delays: new Map(), filledAt: 0 });
}

/** Test hook: back to an empty page-wide cache. */
export function resetDelayStoreForTests(): void {
  store = { delays: new Map(), filledAt: 0, testing: false };
  running = null;
  subscribers.clear();
}

export type DelayTone = 'accent' | 'primary' | 'yellow' | 'destructive';

/** Colour of a node's delay: under 100, 300 and 500 ms, and above. */
export function nodeDelayTone(delay: number): DelayTone {
  if (delay < 0) return 'destructive';
  if (delay < 100) return 'accent';
  if (delay < 300) return 'primary';
  if (delay < 500) return 'yellow';
  return 'destructive';
}

/** Colour of a country's best delay: under 200 and 500 ms, and above. */
export function countryDelayTone(delay: number): 'accent' | 'primary' | 'warning' {
  return delay < 200 ? 'accent' : delay < 500 ? 'primary' : 'warning';
}

export const TONE_CLASS: Record<DelayTone | 'warning', string> = {
  accent: 'text-accent',
  primary: 'text-primary',
  yellow: 'text-yellow-500',
  warning: 'text-warning',
  destructive: 'text-destructive',
};

export function bestDelay(delays: ReadonlyMap<string, number>, nodes: readonly CountryNode[]): number | undefined {
  let best: number | undefined;
  for (const n of nodes) {
    const d = delays.get(n.name);
    if (d !== undefined && d > 0 && (best === undefined || d < best)) best = d;
  }
  return best;
}

export function bestNode(delays: ReadonlyMap<string, number>, nodes: readonly CountryNode[]): CountryNode | undefined {
  const best = bestDelay(delays, nodes);
  return (best === undefined ? undefined : nodes.find((n) => delays.get(n.name) === best)) ?? nodes[0];
}

export function topLowest(delays: ReadonlyMap<string, number>, nodes: readonly CountryNode[], n: number): CountryNode[] {
  return nodes
    .filter((node) => (delays.get(node.name) ?? 0) > 0)
    .sort((a, b) => (delays.get(a.name) ?? 0) - (delays.get(b.name) ?? 0))
    .slice(0, n);
}

export interface DelayDisplay {
  text: string;
  tone: DelayTone;
}

/** The page-wide delay cache of the node lists and the change-server action. */
export function useDelayTest() {
  const snapshot = useSyncExternalStore(subscribe, () => store);
  const { delays, testing } = snapshot;
  const getDelay = useCallback((name: string) => delays.get(name), [delays]);
  return useMemo(
    () => ({
      delays,
      testing,
      isCacheValid: isDelayCacheValid(),
      testAllDelays,
      getDelay,
      getDelayDisplay: (name: string): DelayDisplay | undefined => {
        const d = delays.get(name);
        if (d === undefined) return undefined;
        if (d === -1) return { text: '超时', tone: 'destructive' };
        return { text: `${d}ms`, tone: nodeDelayTone(d) };
      },
      getCountryBestDelay: (nodes: readonly CountryNode[]) => bestDelay(delays, nodes),
      getCountryBestNode: (nodes: readonly CountryNode[]) => bestNode(delays, nodes),
      // The core also measures DIRECT, REJECT and its groups; only the listed nodes count.
      getFastestDelay: (nodes: readonly CountryNode[]) => bestDelay(delays, nodes),
      getTopNLowestLatency: (nodes: readonly CountryNode[], n: number) => topLowest(delays, nodes, n),
      clearCache: clearDelayCache,
    }),
    // A new snapshot on every store change, the cache time included.
    // eslint-disable-next-line react-hooks/exhaustive-deps -- isCacheValid reads the store: each new snapshot is a change of it
    [snapshot, getDelay],
  );
}
