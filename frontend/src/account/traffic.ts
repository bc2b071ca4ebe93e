export interface TrafficLogEntry {
  record_at: number;
  u: number;
  d: number;
}
export interface TrafficDay {
  key: string;
  label: string;
  upload: number;
  download: number;
  total: number;
}

/** Entries summed per UTC calendar day, newest day first; the label is the local month/day of the day's first entry. */
export function groupTrafficDays(entries: TrafficLogEntry[]): TrafficDay[] {
  const days = new Map<string, TrafficDay>();
  for (const e of entries ?? []) {
    const date = new Date(e.record_at * 1000);
    const key = date.toISOString().slice(0, 10);
    let day = days.get(key);
    if (!day) {
      day = { key, label: `${date.getMonth() + 1}/${date.getDate()}`, upload: 0, download: 0, total: 0 };
      days.set(key, day);
    }
    day.upload += e.u ?? 0;
    day.download += e.d ?? 0;
    day.total = day.upload + day.download;
  }
  return [...days.values()].sort((a, b) => (a.key < b.key ? 1 : a.key > b.key ? -1 : 0));
}
