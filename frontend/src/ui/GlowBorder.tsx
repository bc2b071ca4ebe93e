import type { ReactNode } from 'react';

export interface GlowBorderProps {
  children: ReactNode;
  color?: 'gradient' | 'primary' | 'accent' | [string, string];
  animated?: boolean;
  animation?: 'pulse' | 'rotate';
  intensity?: number;
  className?: string;
  radius?: number;
}

function colours(color: GlowBorderProps['color']): [string, string] {
  if (Array.isArray(color)) return color;
  if (color === 'primary') return ['hsl(var(--primary))', 'hsl(var(--primary) / 0.6)'];
  if (color === 'accent') return ['hsl(var(--accent))', 'hsl(var(--accent) / 0.6)'];
  return ['var(--gradient-primary)', 'var(--gradient-accent)'];
}

/**
 * A glowing border drawn around its content. The turning kind turns a square carrying a fixed
 * conic gradient behind a clip in the border's shape, so only a transform changes per frame;
 * the halo is painted once and only breathes (opacity). Both end after a while: an idle view
 * draws nothing.
 */
export function GlowBorder({ children, color = 'gradient', animated = false, animation = 'pulse', intensity = 1, className = '', radius = 9999 }: GlowBorderProps) {
  const [a, b] = colours(color);
  const spin = animated && animation === 'rotate';
  const still = `linear-gradient(135deg, ${a}, ${b})`;
  return (
    <div className={`relative inline-flex p-[1.5px] ${className}`} style={{ borderRadius: radius }}>
      <div
        aria-hidden
        className={`absolute inset-0 ${animated ? 'glow-pulse' : ''}`}
        style={{ borderRadius: radius, background: still, filter: `blur(${6 * intensity}px)`, opacity: 0.55 * Math.min(1.5, intensity) }}
      />
      {spin ? (
        <div aria-hidden className="absolute inset-0 overflow-hidden" style={{ borderRadius: radius }}>
          <div className="glow-spin absolute left-1/2 top-1/2 aspect-square w-[150%]" style={{ background: `conic-gradient(${a}, ${b}, ${a})` }} />
        </div>
      ) : (
        <div aria-hidden className="absolute inset-0" style={{ borderRadius: radius, background: still }} />
      )}
      <div className="relative w-full" style={{ borderRadius: radius }}>
        {children}
      </div>
    </div>
  );
}
