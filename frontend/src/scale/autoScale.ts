/** Design size of the desktop page in logical pixels. */
export const DESIGN_WIDTH = 1100;
export const DESIGN_HEIGHT = 720;
export const MIN_SCALE = 0.5;
export const MAX_SCALE = 1.25;

export const SCALE_STEPS = [
  { value: 0.5, label: '50%' },
  { value: 0.65, label: '65%' },
  { value: 0.8, label: '80%' },
  { value: 0.9, label: '90%' },
  { value: 1, label: '100%' },
  { value: 1.1, label: '110%' },
  { value: 1.25, label: '125%' },
] as const;

export function clampScale(scale: number): number {
  return Math.min(MAX_SCALE, Math.max(MIN_SCALE, scale));
}

/**
 * The scale at which the design size takes at most 60 % of a logical screen of
 * `width` x `height` in its tighter dimension; never above 1.
 */
export function computeAutoScale(width: number, height: number): number {
  const share = Math.max(DESIGN_WIDTH / width, DESIGN_HEIGHT / height);
  const scale = share <= 0.6 ? 1 : 0.6 / share;
  return clampScale(scale);
}

/** Logical window size for a scale. */
export function windowSizeFor(scale: number): { width: number; height: number } {
  return { width: Math.round(DESIGN_WIDTH * scale), height: Math.round(DESIGN_HEIGHT * scale) };
}

export interface ScalePreference {
  scale: number;
  isAuto: boolean;
}

export function parseScalePreference(text: string | null): ScalePreference | null {
  if (!text) return null;
  try {
    const value = JSON.parse(text) as Partial<ScalePreference> | null;
    if (value && typeof value.scale === 'number' && Number.isFinite(value.scale) && typeof value.isAuto === 'boolean') {
      return { scale: value.scale, isAuto: value.isAuto };
    }
  } catch {
    // Unreadable: as if nothing was stored.
  }
  return null;
}
