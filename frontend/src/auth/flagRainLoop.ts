import { RELEASE_INTERVAL_MS, releaseFlags, stepFlags, type Flag } from './flagRainPhysics';

/** Frames drawn per second at most: the software renderer pays for every one. */
export const MAX_FPS = 30;
const FRAME_MS = 1000 / MAX_FPS;
// The motion is tuned in steps of a 60 Hz frame; a slower frame runs several.
const STEP_MS = 1000 / 60;
const MAX_STEPS_PER_FRAME = 4;
// The rain is over once every flag has fallen and none moved further than this in half a
// second: a pile may keep a jitter of a fraction of a pixel that nobody sees.
const CALM_DISTANCE = 1;
const CALM_STEPS = 30;
// After the opening seconds the pile only shuffles: once every flag lies on the floor or on
// another flag and none slid further than this in half a second, the rain ends there.
const SETTLED_AFTER_STEPS = 4 * 60;
const SETTLED_DISTANCE = 25;
// Piles that never quite stop still end here (one minute of motion).
const MAX_STEPS = 60 * 60;

export interface FrameScheduler {
  request(callback: (now: number) => void): number;
  cancel(id: number): void;
}

const browserScheduler: FrameScheduler = {
  request: (cb) => requestAnimationFrame(cb),
  cancel: (id) => cancelAnimationFrame(id),
};

export interface RainWorld {
  flags: Flag[];
  width: number;
  height: number;
  random?: () => number;
}

/** Whether every flag lies on the floor or on a flag below it: none is in flight. */
function allSupported(flags: Flag[], height: number): boolean {
  return flags.every(
    (f) =>
      f.y >= height - f.radius - 1 ||
      flags.some((g) => g !== f && g.y > f.y && Math.hypot(g.x - f.x, g.y - f.y) <= f.radius + g.radius + 1),
  );
}

/**
 * Drives the flag rain: frames only while allowed (window shown, motion wanted), at most
 * MAX_FPS of them, and none at all once the pile has come to rest.
 */
export class FlagRainLoop {
  private frame: number | null = null;
  private lastFrame = 0;
  private simTime = 0;
  private lastRelease = -Infinity;
  private steps = 0;
  private checkpoint: { x: number; y: number }[] = [];
  private resting = false;

  /**
   * `draw` gets the time the loop has been in motion (ms); the loop runs at least `minMotionMs`
   * of it, for what moves along with the flags (the pane's opening drift), even with no flag.
   */
  constructor(
    private readonly world: RainWorld,
    private readonly draw: (elapsedMs: number) => void,
    private readonly scheduler: FrameScheduler = browserScheduler,
    private readonly minMotionMs = 0,
  ) {}

  /** Whether a frame is scheduled. */
  get running(): boolean {
    return this.frame !== null;
  }

  /** How long the loop has been in motion (ms). */
  get elapsed(): number {
    return this.simTime;
  }

  /** Whether the pile has come to rest (no more frames needed until something changes). */
  get atRest(): boolean {
    return this.resting;
  }

  resume(): void {
    if (this.resting || this.frame !== null) return;
    this.lastFrame = 0;
    this.frame = this.scheduler.request(this.tick);
  }

  pause(): void {
    if (this.frame !== null) this.scheduler.cancel(this.frame);
    this.frame = null;
  }

  /** The pane changed (resize): the pile moves again to fit its new walls. */
  wake(): void {
    this.resting = false;
    this.steps = 0;
    this.checkpoint = [];
  }

  /** Without motion: computes where the flags come to rest and draws that once. */
  settleNow(): void {
    this.pause();
    while (!this.resting) this.advance();
    this.draw(this.simTime);
  }

  private readonly tick = (now: number): void => {
    this.frame = null;
    if (this.lastFrame !== 0 && now - this.lastFrame < FRAME_MS - 1) {
      this.frame = this.scheduler.request(this.tick);
      return;
    }
    const steps = this.lastFrame === 0 ? 1 : Math.min(MAX_STEPS_PER_FRAME, Math.max(1, Math.round((now - this.lastFrame) / STEP_MS)));
    this.lastFrame = now;
    for (let i = 0; i < steps && !this.resting; i++) this.advance();
    this.draw(this.simTime);
    if (!this.resting) this.frame = this.scheduler.request(this.tick);
  };

  private advance(): void {
    const { flags, width, height, random } = this.world;
    if (this.simTime - this.lastRelease > RELEASE_INTERVAL_MS) {
      if (releaseFlags(flags, width, random) > 0 || this.lastRelease < 0) this.lastRelease = this.simTime;
    }
    stepFlags(flags, width, height);
    this.simTime += STEP_MS;
    this.steps++;
    if (this.steps % CALM_STEPS !== 0 || !flags.every((f) => f.active)) return;
    const moved = this.checkpoint.length === flags.length
      ? flags.reduce((m, f, i) => Math.max(m, Math.hypot(f.x - this.checkpoint[i].x, f.y - this.checkpoint[i].y)), 0)
      : Infinity;
    this.checkpoint = flags.map((f) => ({ x: f.x, y: f.y }));
    const settled = this.steps >= SETTLED_AFTER_STEPS && moved < SETTLED_DISTANCE && allSupported(flags, height);
    if (this.simTime < this.minMotionMs) return;
    if (moved < CALM_DISTANCE || settled || this.steps >= MAX_STEPS) this.resting = true;
  }
}
