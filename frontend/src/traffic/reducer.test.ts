import { describe, expect, it } from 'vitest';
import { SAMPLE_COUNT, initialTraffic, trafficReducer, type TrafficAction, type TrafficState } from './reducer';

const run = (state: TrafficState, ...actions: TrafficAction[]) => actions.reduce(trafficReducer, state);
type EventAction = Extract<TrafficAction, { type: 'event' }>;
const ev = (up: number, down: number, connections?: EventAction['connections'], now = 1): TrafficAction => ({
  type: 'event', uploadSpeed: up, downloadSpeed: down, connections, now,
});

describe('traffic graph state', () => {
  it('appends KB/s samples to a fixed ring of 120', () => {
    const s = run(initialTraffic(), ev(2048, 10240, undefined, 5), ev(1024, 0, undefined, 6));
    expect(s.samples).toHaveLength(SAMPLE_COUNT);
    expect(s.samples.slice(-2)).toEqual([{ time: 5, upload: 2, download: 10 }, { time: 6, upload: 1, download: 0 }]);
    expect(s.current).toEqual({ upload: 1, download: 0 });
  });

  it('the ceiling jumps to a new peak and sinks 1 % per event', () => {
    let s = run(initialTraffic(), ev(0, 300 * 1024));
    expect(s.ceiling).toBe(300);
    s = run(s, ev(0, 0));
    expect(s.ceiling).toBeCloseTo(297);
    s = run(s, ev(0, 0), ev(0, 0));
    expect(s.ceiling).toBeCloseTo(300 * 0.99 ** 3);
    expect(run(initialTraffic(), ev(0, 0)).ceiling).toBe(99);
  });

  it('proxy mode sums the growth of proxied connections only; first sightings add nothing', () => {
    const conns = (a: number, b: number, c: number) => [
      { id: 'a', chains: ['jp1', 'Proxy'], upload: a, download: a * 2 },
      { id: 'b', chains: ['direct'], upload: b, download: b },
      { id: 'c', chains: [], upload: c, download: c },
    ];
    let s = run(initialTraffic(), { type: 'mode', mode: 'proxy' }, ev(0, 0, conns(1024, 0, 0)));
    expect(s.current).toEqual({ upload: 0, download: 0 });
    s = run(s, ev(900 * 1024, 900 * 1024, conns(3072, 1e9, 1e9)));
    expect(s.current).toEqual({ upload: 2, download: 4 });
    // A shrinking counter never counts below zero; a new connection adds nothing yet.
    s = run(s, ev(0, 0, [{ id: 'a', chains: ['x'], upload: 0, download: 10240 }, { id: 'd', chains: ['y'], upload: 5e6, download: 0 }]));
    expect(s.current).toEqual({ upload: 0, download: 4 });
    // A failed lookup repeats the last proxy speeds.
    s = run(s, ev(0, 0, null));
    expect(s.current).toEqual({ upload: 0, download: 4 });
    // Switching back shows the last total speeds at once, on a fresh chart.
    s = run(s, { type: 'mode', mode: 'all' });
    expect(s.current).toEqual({ upload: 0, download: 0 });
    expect(s.ceiling).toBe(100);
    expect(s.samples.every((x) => x.upload === 0 && x.download === 0)).toBe(true);
  });

  it('switching modes restores the speeds remembered for that mode', () => {
    let s = run(initialTraffic(), ev(10 * 1024, 20 * 1024), { type: 'mode', mode: 'proxy' });
    expect(s.current).toEqual({ upload: 0, download: 0 });
    s = run(s, { type: 'mode', mode: 'all' });
    expect(s.current).toEqual({ upload: 10, download: 20 });
  });

  it('reset clears samples, speeds, ceiling and counters but keeps the mode', () => {
    const s = run(initialTraffic(), { type: 'mode', mode: 'proxy' }, ev(5e6, 5e6, [{ id: 'a', chains: ['x'], upload: 1, download: 1 }]), { type: 'reset' });
    expect(s).toEqual(initialTraffic('proxy'));
  });
});
