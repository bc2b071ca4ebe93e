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

/** A glowing border drawn around its content. */
export function GlowBorder({ children, color = 'gradient', animated = false, animation = 'pulse', intensity = 1, className = '', radius = 9999 }: GlowBorderProps) {
  const [a, b] = colours(color);
  const spin = animated && animation === 'rotate';
  const gradient = spin ? `conic-gradient(from var(--glow-angle, 0deg), ${a}, ${b}, ${a})` : `linear-gradient(135deg, ${a}, ${b})`;
  return (
    <div className={`relative inline-flex p-[1.5px] ${className}`} style={{ borderRadius: radius }}>
      <div
        aria-hidden
        className={`absolute inset-0 ${animated && animation === 'pulse' ? 'glow-pulse' : ''} ${spin ? 'glow-rotate' : ''}`}
        style={{ borderRadius: radius, background: gradient, filter: `blur(${6 * intensity}px)`, opacity: 0.55 * Math.min(1.5, intensity) }}
      />
      <div aria-hidden className={`absolute inset-0 ${spin ? 'glow-rotate' : ''}`} style={{ borderRadius: radius, background: gradient }} />
      <div className="relative w-full" style={{ borderRadius: radius }}>
        {children}
      </div>
    </div>
  );
}
