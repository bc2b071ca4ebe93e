import { useState, type CSSProperties } from 'react';

/** Length of one pulse of the loading icon (Tailwind's `animate-pulse`). */
const PULSE_MS = 2000;

/**
 * Starts a pulse in step with the page's clock, as the entry page's own loading view does from
 * its first frame: each loading view that replaces another carries the pulse on without a jump.
 * Taken once, when the icon is created (the delay counts from the animation's own start).
 */
export function pulseInStep(now: number = performance.now()): CSSProperties {
  return { animationDelay: `-${Math.round(now % PULSE_MS)}ms` };
}

/** Full-window placeholder shown while the page decides what to show. */
export function LoadingView() {
  const [inStep] = useState(pulseInStep);
  return (
    <div className="flex h-screen w-screen items-center justify-center bg-background">
      <img
        src="/app-icon.png"
        width={48}
        height={48}
        alt="Loading"
        className="h-12 w-12 animate-pulse"
        style={inStep}
      />
    </div>
  );
}
