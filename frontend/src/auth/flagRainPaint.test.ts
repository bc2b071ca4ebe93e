import { describe, expect, it } from 'vitest';
import { RainPainter, changedRegion, type Box } from './flagRainPaint';
import type { Flag } from './flagRainPhysics';
import type { Glow } from './flagRainGlow';

// Records the area every drawing call touches (in pane pixels).
function recorder() {
  const touched: Box[] = [];
  const ctx = {
    globalAlpha: 1,
    fillStyle: '',
    setTransform() {},
    save() {},
    restore() {},
    beginPath() {},
    rect() {},
    clip() {},
    fillRect: (x: number, y: number, w: number, h: number) => touched.push({ x, y, w, h }),
    drawImage: (...a: number[]) => (a.length === 9 ? touched.push({ x: a[5], y: a[6], w: a[7], h: a[8] }) : touched.push({ x: a[1], y: a[2], w: a[3], h: a[4] })),
  };
  return { ctx: ctx as unknown as CanvasRenderingContext2D, touched };
}

const W = 600;
const H = 800;
const flag = (index: number, x: number, y: number): Flag => ({ index, radius: 20, x, y, px: x, py: y, active: true });
const glows = [
  { look: { colorVar: '--primary', cx: 0.3, cy: 0.3, opacity: 0.4, drift: 'float' }, radius: 400, sprite: { width: 800 } },
  { look: { colorVar: '--accent', cx: 0.7, cy: 0.7, opacity: 0.35, drift: 'breathe' }, radius: 400, sprite: { width: 800 } },
] as unknown as Glow[];
const sprites = [0, 1, 2].map(() => ({}) as HTMLCanvasElement);
const inside = (b: Box, r: Box) => b.x >= r.x - 0.001 && b.y >= r.y - 0.001 && b.x + b.w <= r.x + r.w + 0.001 && b.y + b.h <= r.y + r.h + 0.001;

describe('flag rain painting', () => {
  it('finds the box around each moved or new flag, old place and new, inside the pane', () => {
    const before = new Map([
      [0, { x: 100, y: 100 }],
      [1, { x: 300, y: 500 }],
    ]);
    const cases: [string, Flag[], Box | null][] = [
      ['nothing moved', [flag(0, 100, 100), flag(1, 300, 500)], null],
      ['one moved down', [flag(0, 100, 110), flag(1, 300, 500)], { x: 76, y: 76, w: 48, h: 58 }],
      ['a new flag', [flag(0, 100, 100), flag(1, 300, 500), flag(2, 500, 20)], { x: 476, y: 0, w: 48, h: 44 }],
      ['one at the edge', [flag(0, 100, 100), flag(1, 590, 790)], { x: 276, y: 476, w: 324, h: 324 }],
      ['far above the pane', [flag(0, 100, 100), flag(1, 300, 500), flag(2, 50, -300)], null],
    ];
    for (const [what, flags, want] of cases) expect(changedRegion(before, flags, W, H), what).toEqual(want);
  });

  it('repaints the whole canvas only for the glows drift steps, else only where flags moved', () => {
    const r = recorder();
    const p = new RainPainter(r.ctx, 1);
    const flags = [flag(0, 100, 100), flag(1, 300, 500), flag(2, 500, 700)];
    const full = { x: 0, y: 0, w: W, h: H };
    const frame = (elapsed: number) => {
      r.touched.length = 0;
      p.paint(elapsed, W, H, glows, flags, sprites);
      return [...r.touched];
    };
    // The first frame paints everything.
    expect(frame(0)[0]).toEqual(full);
    // Within the drift, between its steps: only around the moved flag.
    flags[0].y += 5;
    let touched = frame(33);
    expect(touched[0]).toEqual({ x: 76, y: 76, w: 48, h: 53 });
    expect(touched.slice(1).every((b) => inside(b, touched[0]) || b.w === 44)).toBe(true);
    expect(touched.filter((b) => b.w === 44)).toHaveLength(1); // flag 0 only
    // The drift's next step paints everything again.
    expect(frame(100)[0]).toEqual(full);
    // Nothing moved: the frame draws nothing at all.
    expect(frame(133)).toEqual([]);
    // After the drift: one last full frame with the glows at rest, then only flags.
    expect(frame(3600)[0]).toEqual(full);
    flags[2].x -= 3;
    touched = frame(3633);
    expect(touched[0]).toEqual({ x: 473, y: 676, w: 51, h: 48 });
    expect(frame(3666)).toEqual([]);
    // A new size or new sprites: everything again.
    p.invalidate();
    expect(frame(3700)[0]).toEqual(full);
  });
});
