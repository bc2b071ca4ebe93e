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

/** A blurred coloured disc behind the sign-in backgrounds. */
export function AmbientGlow({ color = 'primary', animation = 'none', size = 300, blur = 80, opacity = 0.4, position = 'center' }: AmbientGlowProps) {
  const background = color === 'primary' || color === 'accent' ? `hsl(var(--${color}))` : color;
  const place = typeof position === 'string' ? PLACES[position] : position;
  const animationStyle =
    animation === 'float' ? 'ambient-float 12s ease-in-out infinite' : animation === 'breathe' ? 'ambient-breathe 8s ease-in-out infinite' : undefined;
  return (
    <div
      aria-hidden
      className="pointer-events-none absolute rounded-full"
      style={{
        ...place,
        width: size,
        height: size,
        aspectRatio: '1',
        background,
        filter: `blur(${blur}px)`,
        opacity,
        animation: animationStyle,
        ['--glow-opacity' as string]: opacity,
      }}
    />
  );
}
