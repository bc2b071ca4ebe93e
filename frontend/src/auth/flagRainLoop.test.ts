import { describe, expect, it } from 'vitest';
import { FlagRainLoop, MAX_FPS, type FrameScheduler } from './flagRainLoop';
import { createFlags } from './flagRainPhysics';

// A fixed sequence instead of Math.random, so a failure repeats.
function seeded(seed: number) {
  let s = seed;
  return () => ((s = (s * 16807) % 2147483647) / 2147483647);
}

/** Frames run only when the test says so: what is scheduled is visible. */
function manualFrames() {
  let next = 1;
  const pending = new Map<number, (now: number) => void>();
  let now = 0;
  const scheduler: FrameScheduler = {
    request: (cb) => {
      pending.set(next, cb);
      return next++;
    },
    cancel: (id) => void pending.delete(id),
  };
  /** Runs one display refresh of `ms`; returns how many callbacks ran. */
  const refresh = (ms = 1000 / 60) => {
    now += ms;
    const due = [...pending.values()];
    pending.clear();
    for (const cb of due) cb(now);
    return due.length;
  };
  return { scheduler, pending, refresh };
}

function rain(scheduler: FrameScheduler, { seed = 3, width = 500, height = 700 } = {}) {
  const random = seeded(seed);
  const world = { flags: createFlags(width, random), width, height, random };
  let draws = 0;
  const loop = new FlagRainLoop(world, () => draws++, scheduler);
  return { world, loop, draws: () => draws };
}

describe('flag rain frames', () => {
  it('draws at most the capped rate on a 60 Hz display', () => {
    const f = manualFrames();
    const r = rain(f.scheduler);
    r.loop.resume();
    for (let i = 0; i < 120; i++) f.refresh(); // two seconds
    expect(r.draws()).toBeLessThanOrEqual(2 * MAX_FPS + 1);
    expect(r.draws()).toBeGreaterThanOrEqual(2 * MAX_FPS - 2);
  });

  it('schedules no frame while paused (window hidden) and picks up where it stopped', () => {
    const f = manualFrames();
    const r = rain(f.scheduler);
    r.loop.resume();
    f.refresh();
    r.loop.pause();
    expect(r.loop.running).toBe(false);
    expect(f.pending.size).toBe(0);
    const before = r.world.flags.map((fl) => fl.y);
    for (let i = 0; i < 30; i++) expect(f.refresh()).toBe(0);
    expect(r.world.flags.map((fl) => fl.y)).toEqual(before);
    r.loop.resume();
    expect(f.pending.size).toBe(1);
    // Resuming twice never doubles the frames.
    r.loop.resume();
    expect(f.pending.size).toBe(1);
  });

  it('stops asking for frames once every flag rests, and moves again after a resize', () => {
    const f = manualFrames();
    const r = rain(f.scheduler);
    r.loop.resume();
    let refreshes = 0;
    while (r.loop.running && refreshes < 20_000) {
      f.refresh();
      refreshes++;
    }
    expect(r.loop.atRest).toBe(true);
    expect(r.loop.running).toBe(false);
    expect(r.world.flags.every((fl) => fl.active && fl.y <= 700 - fl.radius + 0.01)).toBe(true);
    // Narrower walls: the pile is woken and squeezed inside them.
    r.world.width = 300;
    r.loop.wake();
    r.loop.resume();
    while (r.loop.running && refreshes < 40_000) {
      f.refresh();
      refreshes++;
    }
    expect(r.loop.atRest).toBe(true);
    expect(r.world.flags.every((fl) => fl.x >= fl.radius && fl.x <= 300 - fl.radius)).toBe(true);
  });

  // The pane at the window's smallest and largest sizes. The rain is part of the opening: it is
  // over within seconds, and it never ends with a flag hanging in the air.
  it.each([
    { seed: 1, width: 500, height: 700 },
    { seed: 2, width: 640, height: 760 },
    { seed: 4, width: 640, height: 760 },
    { seed: 5, width: 960, height: 1000 },
  ])('comes to rest within seconds with every flag lying on the floor or the pile ($width x $height)', (pane) => {
    const f = manualFrames();
    const r = rain(f.scheduler, pane);
    r.loop.resume();
    let ms = 0;
    while (r.loop.running && ms < 60_000) {
      f.refresh();
      ms += 1000 / 60;
    }
    expect(r.loop.atRest).toBe(true);
    expect(ms).toBeLessThan(12_000);
    const flags = r.world.flags;
    const lying = (a: (typeof flags)[number]) =>
      a.y >= pane.height - a.radius - 1 ||
      flags.some((b) => b !== a && b.y > a.y && Math.hypot(b.x - a.x, b.y - a.y) <= a.radius + b.radius + 1);
    expect(flags.filter((a) => !lying(a)).map((a) => a.index)).toEqual([]);
  });

  it('under reduced motion draws the resting pile once and schedules nothing', () => {
    const f = manualFrames();
    const r = rain(f.scheduler);
    r.loop.settleNow();
    expect(r.draws()).toBe(1);
    expect(f.pending.size).toBe(0);
    expect(r.loop.atRest).toBe(true);
    expect(r.world.flags.every((fl) => fl.active)).toBe(true);
    // A pile at rest is not restarted by a later resume.
    r.loop.resume();
    expect(f.pending.size).toBe(0);
  });

  it('runs for its minimum motion time even without flags, handing draw the time in motion', () => {
    const f = manualFrames();
    const world = { flags: [], width: 500, height: 700 };
    const drawn: number[] = [];
    const loop = new FlagRainLoop(world, (t) => drawn.push(t), f.scheduler, 3500);
    loop.resume();
    let ms = 0;
    while (loop.running && ms < 20_000) {
      f.refresh();
      ms += 1000 / 60;
    }
    expect(loop.atRest).toBe(true);
    expect(ms).toBeGreaterThanOrEqual(3500);
    expect(ms).toBeLessThan(4500);
    expect(drawn.at(-1)).toBeGreaterThanOrEqual(3500);
    // Time in motion only grows, and a hidden window's pause does not count.
    expect(drawn.every((t, i) => i === 0 || t > drawn[i - 1])).toBe(true);
    const settled = new FlagRainLoop({ flags: [], width: 500, height: 700 }, (t) => drawn.push(t), f.scheduler, 3500);
    settled.settleNow();
    expect(drawn.at(-1)).toBeGreaterThanOrEqual(3500);
  });
});
