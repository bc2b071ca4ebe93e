// Painting the flag rain's canvas with as little area per frame as the picture allows. The page
// repaints (in software) and hands on to the window exactly the part of the canvas that the
// frame's drawing calls touched, so a frame redraws only the box around the flags that moved;
// the whole canvas only when the glows take their next drift step, a few times a second.
import type { Flag } from './flagRainPhysics';
import { GLOW_DRIFT_MS, drawGlows, type Glow } from './flagRainGlow';

/** Interval of the glows' drift steps (ms): slow, soft discs need few of them. */
export const GLOW_STEP_MS = 100;
// Sprites are drawn at fractional positions: their smoothing reaches a pixel beyond the box.
const BLEED = 2;

export interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

const boxOf = (f: Flag): Box => {
  const s = f.radius + 2 + BLEED;
  return { x: f.x - s, y: f.y - s, w: 2 * s, h: 2 * s };
};

function unite(a: Box | null, b: Box): Box {
  if (!a) return b;
  const x = Math.min(a.x, b.x);
  const y = Math.min(a.y, b.y);
  return { x, y, w: Math.max(a.x + a.w, b.x + b.w) - x, h: Math.max(a.y + a.h, b.y + b.h) - y };
}

function clamp(b: Box, width: number, height: number): Box | null {
  const x = Math.max(0, Math.floor(b.x));
  const y = Math.max(0, Math.floor(b.y));
  const r = Math.min(width, Math.ceil(b.x + b.w));
  const bottom = Math.min(height, Math.ceil(b.y + b.h));
  return r > x && bottom > y ? { x, y, w: r - x, h: bottom - y } : null;
}

const meets = (a: Box, b: Box) => a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;

/** Whether a flag is in the picture (released and not far above the pane). */
export const shown = (f: Flag) => f.active && f.y >= -f.radius * 2;

/**
 * The part of the pane a frame must redraw: where each flag that moved (or appeared) was and is
 * now; null when nothing moved.
 */
export function changedRegion(before: Map<number, { x: number; y: number }>, flags: Flag[], width: number, height: number): Box | null {
  let region: Box | null = null;
  for (const f of flags) {
    if (!shown(f)) continue;
    const was = before.get(f.index);
    if (was && was.x === f.x && was.y === f.y) continue;
    region = unite(region, boxOf(f));
    if (was) region = unite(region, boxOf({ ...f, x: was.x, y: was.y }));
  }
  return region && clamp(region, width, height);
}

/**
 * Paints the canvas for one frame: the whole of it when `full` is asked for or the glows are due
 * for a drift step, otherwise only the region where flags moved, cut to that region so that
 * nothing outside it is touched.
 */
export class RainPainter {
  private glowsAt = -Infinity;
  private readonly drawn = new Map<number, { x: number; y: number }>();
  private full = true;

  constructor(
    private readonly ctx: CanvasRenderingContext2D,
    private readonly ratio: number,
  ) {}

  /** The next frame repaints everything (new size, new sprites). */
  invalidate(): void {
    this.full = true;
  }

  paint(elapsed: number, width: number, height: number, glows: Glow[], flags: Flag[], sprites: HTMLCanvasElement[]): void {
    const { ctx } = this;
    const glowsDue = this.glowsAt < GLOW_DRIFT_MS && (elapsed >= GLOW_DRIFT_MS || elapsed - this.glowsAt >= GLOW_STEP_MS);
    const region = this.full || glowsDue ? { x: 0, y: 0, w: width, h: height } : changedRegion(this.drawn, flags, width, height);
    if (this.full || glowsDue) {
      this.glowsAt = Math.min(elapsed, GLOW_DRIFT_MS);
      this.full = false;
    }
    this.drawn.clear();
    for (const f of flags) if (shown(f)) this.drawn.set(f.index, { x: f.x, y: f.y });
    if (!region) return;
    ctx.setTransform(this.ratio, 0, 0, this.ratio, 0, 0);
    ctx.save();
    ctx.beginPath();
    ctx.rect(region.x, region.y, region.w, region.h);
    ctx.clip();
    ctx.fillStyle = '#000';
    ctx.fillRect(region.x, region.y, region.w, region.h);
    drawGlows(ctx, glows, width, height, this.glowsAt, region);
    for (const f of flags) {
      if (!shown(f) || !sprites[f.index]) continue;
      const b = boxOf(f);
      if (!meets(b, region)) continue;
      const s = f.radius + 2;
      ctx.drawImage(sprites[f.index], f.x - s, f.y - s, 2 * s, 2 * s);
    }
    ctx.restore();
  }
}
