import { useEffect, useState } from 'react';
import { useConnection } from '../../connection/useConnection';
import { useLanguage } from '../../i18n/LanguageProvider';
import { OssConfigProvider } from '../../init/OssConfigProvider';
import { SubscriptionProvider } from '../../init/subscription';
import { useAppInit } from '../../init/useAppInit';
import { ToastProvider } from '../../shell/toast';
import { FocusableButton, TVFocusProvider } from './focus';
import { stageScale } from './navigation';
import { TVAuthScreen } from './TVAuthScreen';
import { TVLayout } from './TVLayout';
import './tv.css';

function currentScale(): number {
  const w = window.innerWidth || document.documentElement.clientWidth;
  const h = window.innerHeight || document.documentElement.clientHeight;
  return stageScale(w, h) ?? 1;
}

/** The 1920 x 1080 stage, scaled to the window. */
function useStageScale(): number {
  const [scale, setScale] = useState(currentScale);
  useEffect(() => {
    const update = () => {
      const w = window.innerWidth || document.documentElement.clientWidth;
      const h = window.innerHeight || document.documentElement.clientHeight;
      const next = stageScale(w, h);
      if (next !== null) setScale(next);
    };
    window.addEventListener('resize', update);
    return () => window.removeEventListener('resize', update);
  }, []);
  return scale;
}

/** The television variant: a remote-controlled stage. */
export default function TVApp() {
  const scale = useStageScale();
  return (
    <OssConfigProvider>
      <ToastProvider>
        <div className="tv-app tv-scaled-root bg-background text-foreground" style={{ ['--tv-scale' as string]: scale }} data-testid="tv-stage" data-scale={scale.toFixed(4)}>
          <TVRoot />
        </div>
      </ToastProvider>
    </OssConfigProvider>
  );
}

function TVRoot() {
  const init = useAppInit();
  const { t } = useLanguage();
  if (init.view === 'loading') {
    return (
      <div className="flex h-full flex-col items-center justify-center gap-6" data-testid="loading-view">
        <img src="/app-icon.png" width={72} height={72} alt="" className="animate-pulse" />
        <p className="text-muted-foreground" style={{ fontSize: 'var(--tv-font-lg)' }}>
          {t('loading')}
        </p>
      </div>
    );
  }
  if (init.view === 'init_error') {
    return (
      <div className="flex h-full flex-col items-center justify-center gap-6 text-center" data-testid="init-error-view">
        <div className="flex h-24 w-24 items-center justify-center rounded-full bg-destructive/15 font-bold text-destructive" style={{ fontSize: 'var(--tv-font-4xl)' }}>
          !
        </div>
        <h1 className="font-semibold" style={{ fontSize: 'var(--tv-font-3xl)' }}>
          {t('init_failed')}
        </h1>
        <p className="text-muted-foreground" style={{ fontSize: 'var(--tv-font-lg)' }} data-testid="init-error-text">
          {init.initError}
        </p>
        <FocusableButton focusKey="retry" autoFocus onClick={init.retry}>
          {t('retry')}
        </FocusableButton>
      </div>
    );
  }
  if (init.view === 'app') {
    return (
      <SubscriptionProvider>
        <TVFocusProvider>
          <TVSignedIn init={init} />
        </TVFocusProvider>
      </SubscriptionProvider>
    );
  }
  return <TVAuthScreen onLoginSuccess={init.handleLoginSuccess} />;
}

function TVSignedIn({ init }: { init: ReturnType<typeof useAppInit> }) {
  const connection = useConnection({ platform: 'tv' });
  const logout = () => {
    connection.resetState();
    void init.handleLogout();
  };
  return <TVLayout user={init.user} connection={connection} onLogout={logout} onRefresh={() => init.fetchSubscription()} />;
}
