import { MotionConfig } from 'motion/react';
import { Suspense, useEffect, useState, type ComponentType } from 'react';
import { LanguageProvider } from './i18n/LanguageProvider';
import { LoadingView } from './LoadingView';
import { UiScaleProvider } from './scale/UiScaleProvider';
import { applyPlatformClasses, getPlatformInfo, variantOf, type PlatformInfo, type Variant } from './shell/platform';
import { ThemeProvider } from './theme/ThemeProvider';
import { ignoreFailure } from './shell/failures';

const LOAD_VARIANT: Record<Variant, () => Promise<{ default: ComponentType }>> = {
  desktop: () => import('./variants/desktop/App'),
  mobile: () => import('./variants/mobile/MobileApp'),
  tv: () => import('./variants/tv/TVApp'),
};

let platformAsked: Promise<PlatformInfo> | null = null;

/**
 * Sends the platform question before the first render (the entry script calls it), so its
 * answer is on the way while React draws the loading view. The next AppRoot takes it.
 */
export function askPlatformEarly(): void {
  platformAsked = getPlatformInfo();
  // The desktop's variant is by far the likeliest: its code is fetched while the question
  // travels (the module is loaded once, so the answer's own import takes this one).
  LOAD_VARIANT.desktop().catch(ignoreFailure('an early fetch: the variant the answer names is loaded again and fails the page then'));
}

interface Mounted {
  variant: Variant;
  Component: ComponentType;
}

/**
 * Root of the page: asks the native side for the platform once, marks the
 * document with it and mounts the matching variant for the life of the page.
 * The variant is rendered once its chunk is here, not through a Suspense
 * fallback, which React would keep on screen for at least 300 ms.
 */
export function AppRoot() {
  const [mounted, setMounted] = useState<Mounted | null>(null);
  const [failure, setFailure] = useState<{ error: unknown } | null>(null);

  useEffect(() => {
    let alive = true;
    const asked = platformAsked ?? getPlatformInfo();
    platformAsked = null;
    asked
      .then((info) => {
        if (!alive) return;
        applyPlatformClasses(info);
        const variant = variantOf(info);
        return LOAD_VARIANT[variant]().then((module) => {
          if (alive) setMounted({ variant, Component: module.default });
        });
      })
      .catch((error: unknown) => {
        if (alive) setFailure({ error });
      });
    return () => {
      alive = false;
    };
  }, []);

  // A variant chunk that cannot load fails the render, as React.lazy would.
  if (failure) throw failure.error;

  // Motion-driven transitions follow the desktop's reduced-motion setting, as the style sheet does.
  return (
    <MotionConfig reducedMotion="user">
      <ThemeProvider>
        {mounted === null ? (
          <LoadingView />
        ) : (
          <Suspense fallback={<LoadingView />}>
            <LanguageProvider>
              {mounted.variant === 'desktop' ? (
                <UiScaleProvider>
                  <mounted.Component />
                </UiScaleProvider>
              ) : (
                <mounted.Component />
              )}
            </LanguageProvider>
          </Suspense>
        )}
      </ThemeProvider>
    </MotionConfig>
  );
}
