import { MotionConfig } from 'motion/react';
import { lazy, Suspense, useEffect, useState } from 'react';
import { LanguageProvider } from './i18n/LanguageProvider';
import { LoadingView } from './LoadingView';
import { UiScaleProvider } from './scale/UiScaleProvider';
import { applyPlatformClasses, getPlatformInfo, variantOf, type Variant } from './shell/platform';
import { ThemeProvider } from './theme/ThemeProvider';

const App = lazy(() => import('./variants/desktop/App'));
const MobileApp = lazy(() => import('./variants/mobile/MobileApp'));
const TVApp = lazy(() => import('./variants/tv/TVApp'));

/**
 * Root of the page: asks the native side for the platform once, marks the
 * document with it and mounts the matching variant for the life of the page.
 */
export function AppRoot() {
  const [variant, setVariant] = useState<Variant | null>(null);

  useEffect(() => {
    let alive = true;
    getPlatformInfo().then((info) => {
      if (!alive) return;
      applyPlatformClasses(info);
      setVariant(variantOf(info));
    });
    return () => {
      alive = false;
    };
  }, []);

  // Motion-driven transitions follow the desktop's reduced-motion setting, as the style sheet does.
  return (
    <MotionConfig reducedMotion="user">
      <ThemeProvider>
        {variant === null ? (
          <LoadingView />
        ) : (
          <Suspense fallback={<LoadingView />}>
            <LanguageProvider>
              {variant === 'tv' ? (
                <TVApp />
              ) : variant === 'mobile' ? (
                <MobileApp />
              ) : (
                <UiScaleProvider>
                  <App />
                </UiScaleProvider>
              )}
            </LanguageProvider>
          </Suspense>
        )}
      </ThemeProvider>
    </MotionConfig>
  );
}
