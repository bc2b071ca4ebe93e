/**
 * The traffic graph's state: a fixed ring of 120 samples in KB/s, for all
 * traffic or only for traffic through the proxy.
 */
export const SAMPLE_COUNT = 120;
export const BASE_CEILING = 100;

export type TrafficMode = 'all' | 'proxy';

export interface Sample {
  time: number;
  upload: number;
  download: number;
}

export interface Speeds {
  upload: number;
  download: number;
}

export interface ConnectionCounters {
  id: string;
  chains?: string[] | null;
  upload?: number;
  download?: number;
}

export interface TrafficState {
  samples: Sample[];
  current: Speeds;
  mode: TrafficMode;
  ceiling: number;
  remembered: Record<TrafficMode, Speeds>;
  /** Byte counters of the proxied connections at the previous event, by id. */
  counters: Map<string, Speeds>;
}

const ZERO: Speeds = { upload: 0, download: 0 };
const zeroSamples = (): Sample[] => Array.from({ length: SAMPLE_COUNT }, () => ({ time: 0, upload: 0, download: 0 }));

export function initialTraffic(mode: TrafficMode = 'all'): TrafficState {
  return { samples: zeroSamples(), current: ZERO, mode, ceiling: BASE_CEILING, remembered: { all: ZERO, proxy: ZERO }, counters: new Map() };
}

export type TrafficAction =
  | {
      type: 'event';
      /** Bytes per second from "traffic-update". */
      uploadSpeed: number;
      downloadSpeed: number;
      /** The core's connections in proxy mode; null when the lookup failed. */
      connections?: ConnectionCounters[] | null;
      now: number;
    }
  | { type: 'mode'; mode: TrafficMode }
  | { type: 'reset' };

const proxied = (c: ConnectionCounters) =>
  Array.isArray(c.chains) && c.chains.length > 0 && !c.chains.some((hop) => hop.toUpperCase() === 'DIRECT');

/**
 * Growth of the proxied connections' counters since the previous event, in KB.
 * Events come once a second from the native poller, so the growth per event is
 * the speed in KB/s. A connection seen for the first time adds nothing.
 */
export function proxyGrowth(previous: Map<string, Speeds>, connections: ConnectionCounters[]): { speeds: Speeds; counters: Map<string, Speeds> } {
  let upload = 0;
  let download = 0;
  const counters = new Map<string, Speeds>();
  for (const c of connections) {
    if (!proxied(c)) continue;
    const now = { upload: c.upload ?? 0, download: c.download ?? 0 };
    const before = previous.get(c.id);
    if (before) {
      upload += Math.max(0, now.upload - before.upload);
      download += Math.max(0, now.download - before.download);
    }
    counters.set(c.id, now);
  }
  return { speeds: { upload: upload / 1024, download: download / 1024 }, counters };
}

export function trafficReducer(state: TrafficState, action: TrafficAction): TrafficState {
  switch (action.type) {
    case 'reset':
      return initialTraffic(state.mode);
    case 'mode':
      if (action.mode === state.mode) return state;
      return { ...state, mode: action.mode, samples: zeroSamples(), ceiling: BASE_CEILING, current: state.remembered[action.mode] };
    case 'event': {
      const all = { upload: action.uploadSpeed / 1024, download: action.downloadSpeed / 1024 };
      const remembered = { ...state.remembered, all };
      let counters = state.counters;
      if (state.mode === 'proxy') {
        if (action.connections) {
          const growth = proxyGrowth(state.counters, action.connections);
          remembered.proxy = growth.speeds;
          counters = growth.counters;
        }
        // A failed lookup repeats the last proxy speeds.
      }
      const current = remembered[state.mode];
      const samples = [...state.samples.slice(1), { time: action.now, ...current }];
      const ceiling = Math.max(0.99 * state.ceiling, current.upload, current.download);
      return { ...state, samples, current, remembered, counters, ceiling };
    }
  }
}
