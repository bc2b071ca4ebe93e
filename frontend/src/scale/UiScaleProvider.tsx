import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { appWindow } from '../bridge';
import { STORAGE_KEYS, readLocal, writeLocal } from '../shell/storage';
import { clampScale, computeAutoScale, parseScalePreference, windowSizeFor } from './autoScale';
import { logFailure } from '../shell/failures';

export interface UiScaleValue {
  scale: number;
  isAuto: boolean;
  setScale: (value: number) => void;
  setAutoScale: () => void;
  resetScale: () => void;
}

const UiScaleContext = createContext<UiScaleValue | null>(null);

/** Zooms the page and resizes the window to match; failures leave things as they are. */
async function applyScale(scale: number): Promise<void> {
  try {
    await appWindow.setZoom(scale);
  } catch (error) {
    // A refused zoom still lets us try the size.
    logFailure('zooming the page')(error);
  }
  try {
    const size = windowSizeFor(scale);
    await appWindow.setSize(size.width, size.height);
  } catch (error) {
    // Keep the current window size.
    logFailure('resizing the window')(error);
  }
}

/** Logical size of the monitor the window is on, or null when it is unknown. */
async function logicalMonitorSize(): Promise<{ width: number; height: number } | null> {
  const monitor = await appWindow.currentMonitor();
  if (!monitor) return null;
  const factor = await appWindow.scaleFactor();
  const divisor = factor > 0 ? factor : 1;
  return { width: monitor.width / divisor, height: monitor.height / divisor };
}

function store(scale: number, isAuto: boolean): void {
  writeLocal(STORAGE_KEYS.uiScale, JSON.stringify({ scale, isAuto }));
}

/** Interface scale of the desktop variant: automatic from the monitor, or a chosen step. */
export function UiScaleProvider({ children }: { children: ReactNode }) {
  const [scale, setScaleState] = useState(1);
  const [isAuto, setIsAuto] = useState(true);
  const autoRef = useRef(true);

  const setMode = useCallback((next: number, auto: boolean) => {
    autoRef.current = auto;
    setIsAuto(auto);
    setScaleState(next);
  }, []);

  useEffect(() => {
    let alive = true;
    let unlisten: (() => void) | null = null;

    (async () => {
      const stored = parseScalePreference(readLocal(STORAGE_KEYS.uiScale));
      if (stored && !stored.isAuto) {
        const manual = clampScale(stored.scale);
        setMode(manual, false);
        await applyScale(manual);
      } else {
        try {
          const size = await logicalMonitorSize();
          if (!alive || !size) return;
          const auto = computeAutoScale(size.width, size.height);
          setMode(auto, true);
          await applyScale(auto);
        } catch (error) {
          logFailure('reading the monitor size')(error);
        }
      }
    })();

    // A move to a monitor with another scale factor: recompute, unless the user chose a step.
    appWindow
      .onScaleChanged(async () => {
        if (!autoRef.current) return;
        try {
          const size = await logicalMonitorSize();
          if (!alive || !size || !autoRef.current) return;
          const auto = computeAutoScale(size.width, size.height);
          setScaleState(auto);
          await applyScale(auto);
        } catch (error) {
          // Keep the current scale.
          logFailure('reading the monitor size after a scale change')(error);
        }
      })
      .then((off) => {
        if (alive) unlisten = off;
        else off();
      })
      .catch(logFailure('listening to scale changes'));

    return () => {
      alive = false;
      unlisten?.();
    };
  }, [setMode]);

  const value = useMemo<UiScaleValue>(
    () => ({
      scale,
      isAuto,
      setScale: (requested) => {
        const next = clampScale(requested);
        setMode(next, false);
        store(next, false);
        void applyScale(next);
      },
      setAutoScale: () => {
        void (async () => {
          try {
            const size = await logicalMonitorSize();
            if (!size) return;
            const auto = computeAutoScale(size.width, size.height);
            setMode(auto, true);
            store(auto, true);
            await applyScale(auto);
          } catch (error) {
            // Monitor unknown: the current scale stays.
            logFailure('reading the monitor size')(error);
          }
        })();
      },
      resetScale: () => {
        setMode(1, false);
        store(1, false);
        void applyScale(1);
      },
    }),
    [scale, isAuto, setMode],
  );

  return <UiScaleContext.Provider value={value}>{children}</UiScaleContext.Provider>;
}

/** The scale controls, or null outside the desktop variant (screens then hide the control). */
export function useUiScale(): UiScaleValue | null {
  return useContext(UiScaleContext);
}
