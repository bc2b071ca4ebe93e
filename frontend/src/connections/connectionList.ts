// The live connections between two polls of the core: speeds from the growth of the byte
// counters, connections that went away, search and order.

/** One connection of get_connections' answer (the fields the panel reads). */
export interface ConnectionRecord {
  id: string;
  host: string;
  destinationIp: string;
  network: string;
  connType: string;
  /** Proxy names, the innermost first. */
  chains: string[];
  upload: number;
  download: number;
}

export interface ShownConnection extends ConnectionRecord {
  /** Bytes per second since the previous poll. */
  curUpload: number;
  curDownload: number;
  /** Either counter grew by more than 100 bytes since the previous poll. */
  moving: boolean;
}

export interface ConnectionsAnswer {
  connections?: ConnectionRecord[] | null;
  uploadTotal?: number;
  downloadTotal?: number;
}

export const POLL_INTERVAL_MS = 2000;
export const CLOSED_KEPT = 50;
const MOVING_BYTES = 100;

export interface PollState {
  /** The previous poll's connections by id. */
  previous: Map<string, ShownConnection>;
  active: ShownConnection[];
  closed: ShownConnection[];
  uploadTotal: number;
  downloadTotal: number;
}

export const EMPTY_POLL: PollState = { previous: new Map(), active: [], closed: [], uploadTotal: 0, downloadTotal: 0 };

function sameShown(a: ShownConnection, b: ShownConnection): boolean {
  return (
    a.upload === b.upload &&
    a.download === b.download &&
    a.curUpload === b.curUpload &&
    a.curDownload === b.curDownload &&
    a.host === b.host &&
    a.destinationIp === b.destinationIp &&
    a.chains.length === b.chains.length &&
    a.chains.every((c, i) => c === b.chains[i])
  );
}

/**
 * The state after one poll. A connection's speeds are its counters' growth over the interval
 * (never below 0; 0 when first seen); a connection of the previous poll that is missing now goes
 * to the closed list with speeds 0, which keeps its last CLOSED_KEPT entries. An entry whose data
 * did not change keeps its object, so its row is not drawn again.
 */
export function applyPoll(state: PollState, answer: ConnectionsAnswer, intervalMs = POLL_INTERVAL_MS): PollState {
  const seconds = intervalMs / 1000;
  const records = answer.connections ?? [];
  const previous = new Map<string, ShownConnection>();
  const active: ShownConnection[] = [];
  for (const r of records) {
    const before = state.previous.get(r.id);
    const up = before ? Math.max(0, r.upload - before.upload) : 0;
    const down = before ? Math.max(0, r.download - before.download) : 0;
    let shown: ShownConnection = {
      id: r.id,
      host: r.host ?? '',
      destinationIp: r.destinationIp ?? '',
      network: r.network ?? '',
      connType: r.connType ?? '',
      chains: r.chains ?? [],
      upload: r.upload ?? 0,
      download: r.download ?? 0,
      curUpload: up / seconds,
      curDownload: down / seconds,
      moving: up > MOVING_BYTES || down > MOVING_BYTES,
    };
    if (before && sameShown(before, shown)) shown = before;
    previous.set(r.id, shown);
    active.push(shown);
  }
  const gone: ShownConnection[] = [];
  for (const [id, c] of state.previous) {
    if (!previous.has(id)) gone.push({ ...c, curUpload: 0, curDownload: 0, moving: false });
  }
  const closed = gone.length ? [...state.closed, ...gone].slice(-CLOSED_KEPT) : state.closed;
  return {
    previous,
    active,
    closed,
    uploadTotal: answer.uploadTotal ?? 0,
    downloadTotal: answer.downloadTotal ?? 0,
  };
}

/** The connections whose host, destination address or any chain entry contains the search text. */
export function searchConnections(list: ShownConnection[], search: string): ShownConnection[] {
  const needle = search.trim().toLowerCase();
  if (!needle) return list;
  return list.filter(
    (c) =>
      c.host.toLowerCase().includes(needle) ||
      c.destinationIp.toLowerCase().includes(needle) ||
      c.chains.some((p) => p.toLowerCase().includes(needle)),
  );
}

/** Largest transfer first. */
export function byTraffic(list: ShownConnection[]): ShownConnection[] {
  return [...list].sort((a, b) => b.upload + b.download - (a.upload + a.download));
}

/** Bytes: B below 1 KB, KB and MB with one decimal, GB with two. */
export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${Math.round(bytes)} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  if (bytes < 1024 * 1024 * 1024) return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
  return `${(bytes / (1024 * 1024 * 1024)).toFixed(2)} GB`;
}

export function formatSpeed(bytesPerSecond: number): string {
  return `${formatSize(bytesPerSecond)}/s`;
}
