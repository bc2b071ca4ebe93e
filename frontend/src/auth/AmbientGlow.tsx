import type { CSSProperties } from 'react';

export type GlowPosition = 'top-left' | 'top-right' | 'bottom-left' | 'bottom-right' | 'center' | { top?: string; left?: string; right?: string; bottom?: string };

export interface AmbientGlowProps {
  color?: 'primary' | 'accent' | string;
  animation?: 'float' | 'breathe' | 'none';
  size?: number | string;
  blur?: number;
  opacity?: number;
  position?: GlowPosition;
}

const PLACES: Record<Exclude<GlowPosition, object>, CSSProperties> = {
  'top-left': { top: '-10%', left: '-10%' },
  'top-right': { top: '-10%', right: '-10%' },
  'bottom-left': { bottom: '-10%', left: '-10%' },
  'bottom-right': { bottom: '-10%', right: '-10%' },
  center: { top: '50%', left: '50%', translate: '-50% -50%' },
};

/**
 * A soft coloured disc behind the sign-in backgrounds. The softness is a radial gradient that
 * reaches `blur` px beyond the disc's edge, painted once: a blur filter would be recomputed for
 * every frame of the drift. The drift moves and fades the disc only (transform, opacity) and
 * ends after a few rounds; under reduced motion it does not start.
 */
export function AmbientGlow({ color = 'primary', animation = 'none', size = 300, blur = 80, opacity = 0.4, position = 'center' }: AmbientGlowProps) {
  const background = color === 'primary' || color === 'accent' ? `hsl(var(--${color}))` : color;
  const place = typeof position === 'string' ? PLACES[position] : position;
  const animationClass = animation === 'float' ? 'ambient-float' : animation === 'breathe' ? 'ambient-breathe' : '';
  const soft = (share: number) => `color-mix(in srgb, ${background} ${share}%, transparent)`;
  return (
    <div
      aria-hidden
      className={`pointer-events-none absolute ${animationClass}`}
      style={{
        ...place,
        width: size,
        height: size,
        aspectRatio: '1',
        opacity,
        ['--glow-opacity' as string]: opacity,
      }}
    >
      <div
        className="absolute rounded-full"
        style={{
          inset: -blur,
          background: `radial-gradient(circle closest-side, ${background} 0%, ${background} 30%, ${soft(60)} 55%, ${soft(22)} 75%, transparent 100%)`,
        }}
      />
    </div>
  );
}
