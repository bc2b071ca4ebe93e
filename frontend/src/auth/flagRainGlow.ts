// The two soft coloured discs behind the flag rain, drawn into the rain's own canvas. As page
// elements they were repainted whole (two large gradients inside translucent layers) for every
// frame of the rain and of their own drift, at the display's rate; in the canvas each disc is
// painted once into a sprite, and the drift moves that sprite in the rain's frames, at its
// capped rate, so the opening paints one canvas per frame and nothing beneath it.

/** How long the discs drift into place when the pane opens (ms of shown time). */
export const GLOW_DRIFT_MS = 3500;
// How far each disc's soft edge reaches beyond the disc itself (px).
const SOFT_EDGE = 120;

type Drift = 'float' | 'breathe';

interface GlowLook {
  colorVar: '--primary' | '--accent';
  /** Centre as fractions of the pane. */
  cx: number;
  cy: number;
  opacity: number;
  drift: Drift;
}

// A disc 80 % of the pane in each direction, reaching 10 % past the top-left and bottom-right
// corners: its centre lies at 30 % / 70 % of the pane.
const GLOWS: GlowLook[] = [
  { colorVar: '--primary', cx: 0.3, cy: 0.3, opacity: 0.4, drift: 'float' },
  { colorVar: '--accent', cx: 0.7, cy: 0.7, opacity: 0.35, drift: 'breathe' },
];

export interface Glow {
  look: GlowLook;
  sprite: HTMLCanvasElement;
  radius: number;
}

/** CSS's `ease-out` (cubic-bezier(0, 0, 0.58, 1)) at time fraction `t`. */
export function easeOut(t: number): number {
  if (t <= 0) return 0;
  if (t >= 1) return 1;
  // x(s) = 3(1-s)s^2 * 0.58 + s^3 with the first control point at 0; solve x(s) = t by bisection.
  const x = (s: number) => 3 * (1 - s) * s * s * 0.58 + s * s * s;
  let lo = 0;
  let hi = 1;
  for (let i = 0; i < 30; i++) {
    const mid = (lo + hi) / 2;
    if (x(mid) < t) lo = mid;
    else hi = mid;
  }
  const s = (lo + hi) / 2;
  return 3 * (1 - s) * s * s + s * s * s;
}

/** Radius of a disc with its soft edge in a pane of this size (px). */
export function glowRadius(width: number, height: number): number {
  return 0.4 * Math.min(width, height) + SOFT_EDGE;
}

function sprite(color: string, radius: number, ratio: number): HTMLCanvasElement {
  const canvas = document.createElement('canvas');
  const side = Math.ceil(2 * radius * ratio);
  canvas.width = side;
  canvas.height = side;
  const ctx = canvas.getContext('2d');
  if (!ctx) return canvas;
  const c = side / 2;
  const g = ctx.createRadialGradient(c, c, 0, c, c, c);
  const at = (alpha: number) => `hsl(${color} / ${alpha})`;
  g.addColorStop(0, at(1));
  g.addColorStop(0.3, at(1));
  g.addColorStop(0.55, at(0.6));
  g.addColorStop(0.75, at(0.22));
  g.addColorStop(1, at(0));
  ctx.fillStyle = g;
  ctx.fillRect(0, 0, side, side);
  return canvas;
}

/** The discs for a pane of this size, in the theme's colours as `from` styles them. */
export function makeGlows(from: Element, width: number, height: number, ratio: number): Glow[] {
  const style = getComputedStyle(from);
  const radius = glowRadius(width, height);
  // A soft gradient scaled up looks the same: half the resolution is a quarter of the pixels to
  // paint while the view opens.
  return GLOWS.map((look) => ({ look, radius, sprite: sprite(style.getPropertyValue(look.colorVar).trim(), radius, ratio / 2) }));
}

/**
 * Draws the discs `elapsed` ms into their drift: the first glides in from a little below and to
 * the right, the second settles from a slightly larger, fainter disc; both rest from
 * GLOW_DRIFT_MS on. With `region`, only the part of each disc inside it is drawn (drawing calls
 * that reach outside it would make the page repaint there too).
 */
export function drawGlows(
  ctx: CanvasRenderingContext2D,
  glows: Glow[],
  width: number,
  height: number,
  elapsed: number,
  region?: { x: number; y: number; w: number; h: number },
): void {
  const e = easeOut(elapsed / GLOW_DRIFT_MS);
  for (const { look, sprite: img, radius } of glows) {
    let x = look.cx * width;
    let y = look.cy * height;
    let r = radius;
    let alpha = look.opacity;
    if (look.drift === 'float') {
      x += (1 - e) * 0.04 * 0.8 * width;
      y += (1 - e) * 0.06 * 0.8 * height;
    } else {
      r *= 1 + 0.12 * (1 - e);
      alpha *= 0.7 + 0.3 * e;
    }
    ctx.globalAlpha = alpha;
    if (!region) {
      ctx.drawImage(img, x - r, y - r, 2 * r, 2 * r);
      continue;
    }
    // The disc's box cut to the region, and the same cut of the sprite.
    const left = Math.max(x - r, region.x);
    const top = Math.max(y - r, region.y);
    const right = Math.min(x + r, region.x + region.w);
    const bottom = Math.min(y + r, region.y + region.h);
    if (right <= left || bottom <= top) continue;
    const k = img.width / (2 * r);
    ctx.drawImage(img, (left - (x - r)) * k, (top - (y - r)) * k, (right - left) * k, (bottom - top) * k, left, top, right - left, bottom - top);
  }
  ctx.globalAlpha = 1;
}
