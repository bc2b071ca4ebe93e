import { describe, expect, it } from 'vitest';
import { FLAG_CODES, INITIAL_ACTIVE, createFlags, radiusOf, releaseFlags, stepFlags } from './flagRainPhysics';

// A fixed sequence instead of Math.random, so a failure repeats.
function seeded(seed: number) {
  let s = seed;
  return () => ((s = (s * 16807) % 2147483647) / 2147483647);
}

function simulate(width: number, height: number, frames: number, random = seeded(7)) {
  const flags = createFlags(width, random);
  for (let frame = 0; frame < frames; frame++) {
    // One release every 48 frames is 800 ms at 60 frames per second.
    if (frame % 48 === 0) releaseFlags(flags, width, random);
    stepFlags(flags, width, height);
  }
  return flags;
}

describe('flag rain', () => {
  it('starts with eight flags above the pane and releases four at a time', () => {
    const flags = createFlags(500, seeded(1));
    expect(flags).toHaveLength(40);
    expect(flags.filter((f) => f.active)).toHaveLength(INITIAL_ACTIVE);
    expect(flags.every((f) => !f.active || f.y < -f.radius + 1)).toBe(true);
    expect(flags.map((f) => f.radius).slice(0, 6)).toEqual([18, 21, 24, 27, 30, 18]);
    expect(releaseFlags(flags, 500, seeded(2))).toBe(4);
    expect(flags.filter((f) => f.active)).toHaveLength(12);
    expect(FLAG_CODES.map((_, i) => radiusOf(i)).every((r) => r >= 18 && r <= 30)).toBe(true);
  });

  it.each([7, 11, 23, 99])('all forty come to rest inside the walls, on the floor and on each other (seed %i)', (seed) => {
    const width = 550;
    const height = 720;
    const flags = simulate(width, height, 60 * 40, seeded(seed));
    expect(flags.every((f) => f.active)).toBe(true);
    for (const f of flags) {
      expect(f.x).toBeGreaterThanOrEqual(f.radius - 0.01);
      expect(f.x).toBeLessThanOrEqual(width - f.radius + 0.01);
      expect(f.y).toBeLessThanOrEqual(height - f.radius + 0.01);
      expect(f.y).toBeGreaterThan(0);
      // At rest: barely moving.
      expect(Math.hypot(f.x - f.px, f.y - f.py)).toBeLessThan(0.5);
    }
    // Piled up, not passing through each other.
    for (let i = 0; i < flags.length; i++) {
      for (let j = i + 1; j < flags.length; j++) {
        const d = Math.hypot(flags[i].x - flags[j].x, flags[i].y - flags[j].y);
        expect(d).toBeGreaterThan((flags[i].radius + flags[j].radius) * 0.8);
      }
    }
  });

  it('a narrower pane keeps resting flags inside the new walls', () => {
    const flags = simulate(550, 720, 60 * 40);
    for (let frame = 0; frame < 600; frame++) stepFlags(flags, 300, 720);
    for (const f of flags) {
      expect(f.x).toBeGreaterThanOrEqual(f.radius - 0.01);
      expect(f.x).toBeLessThanOrEqual(300 - f.radius + 0.01);
    }
  });
});
