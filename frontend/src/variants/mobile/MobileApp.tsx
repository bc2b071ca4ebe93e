import { useEffect, useMemo, useState } from 'react';
import { AlertBanner } from '../../alerts/AlertBanner';
import { useUserAlerts } from '../../alerts/useUserAlerts';
import { useConnection } from '../../connection/useConnection';
import { NoticeDialog } from '../../dialogs/NoticeDialog';
import { UpdateModal } from '../../dialogs/UpdateModal';
import { OssConfigProvider, useOssConfig } from '../../init/OssConfigProvider';
import { SubscriptionProvider, useSubscription } from '../../init/subscription';
import { useAppInit } from '../../init/useAppInit';
import { useStartupDialogs } from '../../init/useStartupDialogs';
import { ToastProvider } from '../../shell/toast';
import { DictionaryInitErrorView, DictionaryLoadingView } from '../StartupFallbacks';
import { SignInView } from '../desktop/SignInView';
import { phoneScale } from './logic';
import { MobileLayout } from './MobileLayout';

/** The page scale of the phone, recomputed when the window turns or changes size. */
export function useMobileScale(): number {
  const [scale, setScale] = useState(() => phoneScale(window.innerWidth, window.innerHeight));
  useEffect(() => {
    const update = () => {
      const next = phoneScale(window.innerWidth, window.innerHeight);
      setScale((current) => (Math.abs(next - current) >= 0.01 ? next : current));
    };
    window.addEventListener('resize', update);
    window.addEventListener('orientationchange', update);
    return () => {
      window.removeEventListener('resize', update);
      window.removeEventListener('orientationchange', update);
    };
  }, []);
  return scale;
}

/** The phone variant's root: the scaled page with the start-up views and the tabbed layout. */
export default function MobileApp() {
  const scale = useMobileScale();
  const full = scale >= 0.999;
  const box = full
    ? { width: '100%', height: '100%' }
    : { width: `${100 / scale}%`, height: `${100 / scale}%`, transform: `scale(${scale})`, transformOrigin: 'top left' };
  return (
    <OssConfigProvider>
      <div className="h-full w-full overflow-hidden" data-testid="phone-root" data-scale={scale.toFixed(3)}>
        <div style={box}>
          <ToastProvider>
            <MobileRoot />
          </ToastProvider>
        </div>
      </div>
    </OssConfigProvider>
  );
}

function MobileRoot() {
  const init = useAppInit();
  const { config } = useOssConfig();
  const dialogs = useStartupDialogs(init.view, config);
  const alerts = useUserAlerts(init.user);
  const { view } = init;
  if (view === 'loading') return <DictionaryLoadingView iconSize={48} />;
  if (view === 'init_error') return <DictionaryInitErrorView error={init.initError} onRetry={init.retry} />;
  if (view === 'app') {
    return (
      <div className="relative h-full w-full">
        <AlertBanner alerts={alerts.alerts} onDismiss={alerts.dismissAlert} />
        {dialogs.notice && <NoticeDialog notice={dialogs.notice} onClose={dialogs.closeNotice} />}
        {!dialogs.notice && dialogs.showUpdate && dialogs.update && <UpdateModal {...dialogs.update} onClose={dialogs.closeUpdate} />}
        <SubscriptionProvider>
          <PhoneSignedIn init={init} />
        </SubscriptionProvider>
      </div>
    );
  }
  return <SignInView view={view} onNavigate={init.setView} onSignedIn={init.handleLoginSuccess} />;
}

function PhoneSignedIn({ init }: { init: ReturnType<typeof useAppInit> }) {
  const connection = useConnection({ platform: 'mobile' });
  const { groupedNodes } = useSubscription();
  const availableCountries = useMemo(() => groupedNodes?.countries.map((c) => c.code) ?? [], [groupedNodes]);
  const { resetState } = connection;
  const logout = () => {
    resetState();
    void init.handleLogout();
  };
  return (
    <MobileLayout
      user={init.user}
      connectionState={connection.connectionState}
      activeLocation={connection.activeLocation}
      activeNode={connection.activeNode}
      availableCountries={availableCountries}
      userCountryCode={connection.realIp?.countryCode}
      proxyIpObtained={connection.proxyIp !== null}
      onConnect={(location, node) => void connection.handleConnect(location, node)}
      onDisconnect={() => void connection.handleDisconnect()}
      onLogout={logout}
      onViewChange={() => {}}
      onRefreshSubscription={() => init.fetchSubscription()}
      connectionTime={connection.connectionTime}
      realIp={connection.realIp}
      proxyIp={connection.proxyIp}
    />
  );
}
