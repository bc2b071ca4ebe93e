/** Falling round flags: position-based motion with collisions, walls and a floor. */
export const FLAG_CODES = [
  'us', 'gb', 'de', 'fr', 'jp', 'kr', 'cn', 'sg', 'au', 'br', 'ca', 'nl', 'it', 'es', 'se', 'in', 'ru', 'mx', 'ch', 'pl',
  'tr', 'ar', 'za', 'th', 'nz', 'be', 'at', 'no', 'dk', 'fi', 'ie', 'pt', 'gr', 'cz', 'hu', 'ro', 'ua', 'my', 'ph', 'vn',
] as const;

export const RELEASE_INTERVAL_MS = 200;
export const RELEASE_BATCH = 4;
export const INITIAL_ACTIVE = 8;
const GRAVITY = 0.12;
const DAMPING = 0.998;
const EXCHANGE_SPEED = 0.2;
const RESTITUTION = 0.6;
const FLOOR_BOUNCE = 0.7;

export interface Flag {
  index: number;
  radius: number;
  x: number;
  y: number;
  px: number;
  py: number;
  active: boolean;
}

export const radiusOf = (i: number) => 18 + (i % 5) * 3;

export function createFlags(width: number, random: () => number = Math.random): Flag[] {
  return FLAG_CODES.map((_, i) => {
    const radius = radiusOf(i);
    const active = i < INITIAL_ACTIVE;
    const x = radius + random() * Math.max(0, width - 2 * radius);
    const y = active ? -radius - (i % 8) * 60 - 30 * random() : -10_000;
    return { index: i, radius, x, y, px: x, py: y, active };
  });
}

/** Wakes the next (up to) four waiting flags above the pane. */
export function releaseFlags(flags: Flag[], width: number, random: () => number = Math.random): number {
  let k = 0;
  for (const f of flags) {
    if (f.active) continue;
    if (k === RELEASE_BATCH) break;
    f.x = f.radius + random() * Math.max(0, width - 2 * f.radius);
    f.y = -f.radius - 60 * k - 30 * random();
    f.px = f.x;
    f.py = f.y;
    f.active = true;
    k++;
  }
  return k;
}

function confine(f: Flag, width: number, height: number): void {
  const min = f.radius;
  const max = Math.max(f.radius, width - f.radius);
  if (f.x < min) f.x = min;
  if (f.x > max) f.x = max;
  const floor = height - f.radius;
  if (f.y > floor) {
    const falling = f.y - f.py;
    f.y = floor;
    // A fast fall bounces back with part of its speed; a slow one comes to rest.
    f.py = falling > EXCHANGE_SPEED ? floor + falling * FLOOR_BOUNCE : floor;
  }
}

/** One frame: motion, gravity, three collision passes with walls and floor after each. */
export function stepFlags(flags: Flag[], width: number, height: number): void {
  const active = flags.filter((f) => f.active);
  for (const f of active) {
    const vx = DAMPING * (f.x - f.px);
    const vy = DAMPING * (f.y - f.py);
    f.px = f.x;
    f.py = f.y;
    f.x += vx;
    f.y += vy + GRAVITY;
  }
  for (let pass = 0; pass < 3; pass++) {
    for (let i = 0; i < active.length; i++) {
      for (let j = i + 1; j < active.length; j++) {
        const a = active[i];
        const b = active[j];
        const dx = b.x - a.x;
        const dy = b.y - a.y;
        const d2 = dx * dx + dy * dy;
        const reach = a.radius + b.radius;
        if (d2 >= reach * reach || d2 < 0.001) continue;
        const d = Math.sqrt(d2);
        const nx = dx / d;
        const ny = dy / d;
        const push = (reach - d) / 2;
        let exchanged = false;
        if (pass === 0) {
          const va = (a.x - a.px) * nx + (a.y - a.py) * ny;
          const vb = (b.x - b.px) * nx + (b.y - b.py) * ny;
          if (va - vb > EXCHANGE_SPEED) {
            // Exchange the velocity components along the line, losing some energy.
            const na = vb * RESTITUTION;
            const nb = va * RESTITUTION;
            a.px = a.x - ((a.x - a.px) + (na - va) * nx);
            a.py = a.y - ((a.y - a.py) + (na - va) * ny);
            b.px = b.x - ((b.x - b.px) + (nb - vb) * nx);
            b.py = b.y - ((b.y - b.py) + (nb - vb) * ny);
            exchanged = true;
          }
        }
        a.x -= nx * push;
        a.y -= ny * push;
        b.x += nx * push;
        b.y += ny * push;
        if (exchanged) {
          // The exchange already set the velocities after the impact; separating
          // the pair must not add to them, or every hard hit would gain energy.
          a.px -= nx * push;
          a.py -= ny * push;
          b.px += nx * push;
          b.py += ny * push;
        }
      }
    }
    for (const f of active) confine(f, width, height);
  }
}
