import { useState } from 'react';
import { Globe } from 'lucide-react';

export interface FlagIconProps {
  code: string | null | undefined;
  size?: number;
  className?: string;
}

/** A round country flag from the embedded set; a globe disc when there is none. */
export function FlagIcon({ code, size = 20, className = '' }: FlagIconProps) {
  const [failedCode, setFailedCode] = useState<string | null>(null);
  const lower = (code ?? '').trim().toLowerCase();
  const showGlobe = lower === '' || lower === 'other' || failedCode === lower;
  const box = { width: size, height: size };

  if (showGlobe) {
    return (
      <span
        role="img"
        aria-label={code || 'globe'}
        data-flag="globe"
        style={box}
        className={`inline-flex shrink-0 items-center justify-center rounded-full bg-muted text-muted-foreground ${className}`}
      >
        <Globe style={{ width: size * 0.6, height: size * 0.6 }} aria-hidden />
      </span>
    );
  }
  return (
    <img
      src={`/flags/${lower}.svg`}
      alt={lower.toUpperCase()}
      width={size}
      height={size}
      loading="lazy"
      draggable={false}
      onError={() => setFailedCode(lower)}
      style={box}
      className={`shrink-0 rounded-full object-cover ${className}`}
    />
  );
}
