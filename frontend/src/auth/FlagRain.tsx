import { useEffect, useRef } from 'react';
import { AmbientGlow } from './AmbientGlow';
import { FLAG_CODES, RELEASE_INTERVAL_MS, createFlags, radiusOf, releaseFlags, stepFlags, type Flag } from './flagRainPhysics';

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

/** Round country flags that fall, collide and pile up at the bottom of the pane. */
export function FlagRain() {
  const paneRef = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);

  useEffect(() => {
    const pane = paneRef.current;
    const canvas = canvasRef.current;
    const ctx = canvas?.getContext('2d');
    if (!pane || !canvas || !ctx) return;
    let stopped = false;
    let frame = 0;
    let size = { width: pane.clientWidth, height: pane.clientHeight };
    const ratio = window.devicePixelRatio || 1;
    let sprites: HTMLCanvasElement[] = [];
    let flags: Flag[] = [];
    let lastRelease = 0;

    const measure = () => {
      size = { width: pane.clientWidth, height: pane.clientHeight };
      canvas.width = Math.round(size.width * ratio);
      canvas.height = Math.round(size.height * ratio);
      canvas.style.width = `${size.width}px`;
      canvas.style.height = `${size.height}px`;
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(pane);

    const draw = (now: number) => {
      if (stopped) return;
      if (lastRelease === 0 || now - lastRelease > RELEASE_INTERVAL_MS) {
        releaseFlags(flags, size.width);
        lastRelease = now;
      }
      stepFlags(flags, size.width, size.height);
      ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
      ctx.clearRect(0, 0, size.width, size.height);
      for (const f of flags) {
        if (!f.active || f.y < -f.radius * 2) continue;
        const s = f.radius + 2;
        ctx.drawImage(sprites[f.index], f.x - s, f.y - s, 2 * s, 2 * s);
      }
      frame = requestAnimationFrame(draw);
    };

    Promise.all(FLAG_CODES.map((code) => loadImage(`/flags/${code}.svg`)))
      .then((images) => {
        if (stopped) return;
        sprites = images.map((img, i) => sprite(img, radiusOf(i), ratio));
        flags = createFlags(size.width);
        frame = requestAnimationFrame(draw);
      })
      .catch(() => {
        // Without its flags the pane keeps only its glows.
      });

    return () => {
      stopped = true;
      cancelAnimationFrame(frame);
      observer.disconnect();
      sprites = [];
      flags = [];
      canvas.width = 0;
      canvas.height = 0;
    };
  }, []);

  return (
    <div ref={paneRef} className="absolute inset-0 overflow-hidden" data-testid="flag-rain">
      <AmbientGlow color="primary" position="top-left" animation="float" size="80%" blur={120} opacity={0.4} />
      <AmbientGlow color="accent" position="bottom-right" animation="breathe" size="80%" blur={120} opacity={0.35} />
      <canvas ref={canvasRef} className="absolute inset-0" />
    </div>
  );
}
