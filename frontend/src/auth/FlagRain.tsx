import { useEffect, useRef } from 'react';
import { useLatest } from '../shell/useLatest';
import { useReducedMotion } from '../shell/useReducedMotion';
import { useWindowVisibility } from '../shell/useWindowVisibility';
import { FlagRainLoop, type RainWorld } from './flagRainLoop';
import { FLAG_CODES, createFlags, radiusOf } from './flagRainPhysics';
import { GLOW_DRIFT_MS, makeGlows, type Glow } from './flagRainGlow';
import { RainPainter } from './flagRainPaint';

function loadImage(src: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = reject;
    img.src = src;
  });
}

/** Each flag drawn once into its own square: the image clipped round, with a faint white rim. */
function sprite(img: HTMLImageElement, radius: number, ratio: number): HTMLCanvasElement {
  const side = 2 * (radius + 2);
  const canvas = document.createElement('canvas');
  canvas.width = Math.ceil(side * ratio);
  canvas.height = Math.ceil(side * ratio);
  const ctx = canvas.getContext('2d');
  if (!ctx) return canvas;
  ctx.scale(ratio, ratio);
  ctx.save();
  ctx.beginPath();
  ctx.arc(side / 2, side / 2, radius, 0, Math.PI * 2);
  ctx.clip();
  ctx.drawImage(img, side / 2 - radius, side / 2 - radius, radius * 2, radius * 2);
  ctx.restore();
  ctx.beginPath();
  ctx.arc(side / 2, side / 2, radius, 0, Math.PI * 2);
  ctx.strokeStyle = 'rgba(255, 255, 255, 0.35)';
  ctx.lineWidth = 1.5;
  ctx.stroke();
  return canvas;
}

/**
 * Paused while the pane has no size (too narrow a window does not display it) or the window is
 * hidden, settled at once for reduced motion, moving otherwise.
 */
function runAsAllowed(
  loop: FlagRainLoop,
  { isVisible, reduced }: { isVisible: boolean; reduced: boolean },
  size: { width: number; height: number },
): void {
  if (!size.width || !size.height) loop.pause();
  else if (reduced) loop.settleNow();
  else if (isVisible) loop.resume();
  else loop.pause();
}

/**
 * Round country flags that fall, collide and pile up at the bottom of the pane, over two soft
 * glows that drift into place; all of it drawn in one canvas.
 */
export function FlagRain() {
  const paneRef = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const loopRef = useRef<FlagRainLoop | null>(null);
  const { isVisible } = useWindowVisibility();
  const reduced = useReducedMotion();
  // Read by the loading effect, which runs once.
  const allowed = useLatest({ isVisible, reduced });

  // The pane has no size while the window is too narrow for it (it is not displayed then).
  const sizeRef = useRef({ width: 0, height: 0 });

  useEffect(() => {
    const pane = paneRef.current;
    const canvas = canvasRef.current;
    // Opaque: the canvas covers its pane, and nothing beneath it needs painting per frame.
    const ctx = canvas?.getContext('2d', { alpha: false });
    if (!pane || !canvas || !ctx) return;
    let stopped = false;
    const ratio = window.devicePixelRatio || 1;
    let sprites: HTMLCanvasElement[] = [];
    let glows: Glow[] = [];
    const world: RainWorld = { flags: [], width: pane.clientWidth, height: pane.clientHeight };
    sizeRef.current = world;
    let ready = false;

    const painter = new RainPainter(ctx, ratio);
    const draw = (elapsed: number) => painter.paint(elapsed, world.width, world.height, glows, world.flags, sprites);

    // The flags join the glows' drift once their images are in and the pane is shown: a pane
    // that is not displayed computes and draws nothing, and its flags are placed across its
    // real width.
    const addFlags = () => {
      const loop = loopRef.current;
      if (!ready || !loop || world.flags.length > 0 || !world.width || !world.height) return;
      world.flags = createFlags(world.width);
      loop.wake();
      runAsAllowed(loop, allowed.current, sizeRef.current);
    };
    const start = () => {
      if (loopRef.current || !world.width || !world.height) return;
      loopRef.current = new FlagRainLoop(world, draw, undefined, GLOW_DRIFT_MS);
      draw(0);
      runAsAllowed(loopRef.current, allowed.current, sizeRef.current);
      addFlags();
    };

    let measured = false;
    const measure = () => {
      // The watch also reports sizes that did not change; only a real change moves the pile.
      if (measured && pane.clientWidth === world.width && pane.clientHeight === world.height) return;
      measured = true;
      world.width = pane.clientWidth;
      world.height = pane.clientHeight;
      canvas.width = Math.round(world.width * ratio);
      canvas.height = Math.round(world.height * ratio);
      canvas.style.width = `${world.width}px`;
      canvas.style.height = `${world.height}px`;
      glows = world.width && world.height ? makeGlows(pane, world.width, world.height, ratio) : [];
      painter.invalidate();
      const loop = loopRef.current;
      if (!loop) start();
      else {
        // New walls: the pile moves to fit them (resizing the canvas also cleared it).
        loop.wake();
        draw(loop.elapsed);
        runAsAllowed(loop, allowed.current, sizeRef.current);
        addFlags();
      }
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(pane);

    Promise.all(FLAG_CODES.map((code) => loadImage(`/flags/${code}.svg`)))
      .then((images) => {
        if (stopped) return;
        sprites = images.map((img, i) => sprite(img, radiusOf(i), ratio));
        painter.invalidate();
        ready = true;
        addFlags();
      })
      .catch(() => {
        // Without its flags the pane keeps only its glows.
      });

    return () => {
      stopped = true;
      loopRef.current?.pause();
      loopRef.current = null;
      observer.disconnect();
      sprites = [];
      glows = [];
      world.flags = [];
      canvas.width = 0;
      canvas.height = 0;
    };
  }, [allowed]);

  // Hidden to the tray or minimised: no frames at all until the window shows again.
  useEffect(() => {
    if (loopRef.current) runAsAllowed(loopRef.current, allowed.current, sizeRef.current);
  }, [isVisible, reduced, allowed]);

  return (
    <div ref={paneRef} className="absolute inset-0 overflow-hidden" data-testid="flag-rain">
      <canvas ref={canvasRef} className="absolute inset-0" />
    </div>
  );
}
