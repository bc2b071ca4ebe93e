import { describe, expect, it, vi } from 'vitest';
import { GLOW_DRIFT_MS, drawGlows, easeOut, type Glow } from './flagRainGlow';

// What the canvas was asked to draw: each disc's box and opacity.
function recorder() {
  const drawn: { x: number; y: number; size: number; alpha: number }[] = [];
  const ctx = {
    globalAlpha: 1,
    drawImage: vi.fn((_img: unknown, x: number, y: number, w: number) => drawn.push({ x, y, size: w, alpha: ctx.globalAlpha })),
  };
  return { ctx: ctx as unknown as CanvasRenderingContext2D, drawn };
}

const W = 640;
const H = 1000;
// The discs as makeGlows builds them for this pane (sprites do not matter here).
const R = 0.4 * Math.min(W, H) + 120;
const glows = [
  { look: { colorVar: '--primary', cx: 0.3, cy: 0.3, opacity: 0.4, drift: 'float' }, radius: R, sprite: {} },
  { look: { colorVar: '--accent', cx: 0.7, cy: 0.7, opacity: 0.35, drift: 'breathe' }, radius: R, sprite: {} },
] as unknown as Glow[];

describe('the glows behind the flag rain', () => {
  it('rest where the pane places them: centred at 30 % and 70 %, at their full opacity', () => {
    for (const elapsed of [GLOW_DRIFT_MS, GLOW_DRIFT_MS * 3]) {
      const r = recorder();
      drawGlows(r.ctx, glows, W, H, elapsed);
      expect(r.drawn.map((d) => ({ cx: d.x + d.size / 2, cy: d.y + d.size / 2, size: d.size, alpha: d.alpha }))).toEqual([
        { cx: 0.3 * W, cy: 0.3 * H, size: 2 * R, alpha: 0.4 },
        { cx: 0.7 * W, cy: 0.7 * H, size: 2 * R, alpha: 0.35 },
      ]);
      expect(r.ctx.globalAlpha).toBe(1);
    }
  });

  it('open displaced (the first) and larger and fainter (the second), easing into place', () => {
    const at = (elapsed: number) => {
      const r = recorder();
      drawGlows(r.ctx, glows, W, H, elapsed);
      return r.drawn;
    };
    const [a0, b0] = at(0);
    expect(a0.x + a0.size / 2).toBeCloseTo(0.3 * W + 0.032 * W);
    expect(a0.y + a0.size / 2).toBeCloseTo(0.3 * H + 0.048 * H);
    expect(b0.size).toBeCloseTo(2 * R * 1.12);
    expect(b0.alpha).toBeCloseTo(0.35 * 0.7);
    // Ease-out: more than half the way in the first half of the time, and never back.
    const [aHalf] = at(GLOW_DRIFT_MS / 2);
    expect(aHalf.x + aHalf.size / 2 - 0.3 * W).toBeLessThan(0.5 * 0.032 * W);
    const steps = Array.from({ length: 50 }, (_, i) => easeOut(i / 49));
    expect(steps.every((v, i) => i === 0 || v >= steps[i - 1])).toBe(true);
    expect([steps[0], steps.at(-1)]).toEqual([0, 1]);
  });
});
