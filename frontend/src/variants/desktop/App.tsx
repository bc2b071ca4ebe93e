import { useEffect } from 'react';
import { motion } from 'motion/react';
import { invoke } from '../../bridge';
import { installDragRegions } from '../../components/dragRegions';
import { AlertBanner } from '../../alerts/AlertBanner';
import { useUserAlerts } from '../../alerts/useUserAlerts';
import { NoticeDialog } from '../../dialogs/NoticeDialog';
import { UpdateModal } from '../../dialogs/UpdateModal';
import { OssConfigProvider, useOssConfig } from '../../init/OssConfigProvider';
import { SubscriptionProvider } from '../../init/subscription';
import { useAppInit } from '../../init/useAppInit';
import { useSettingsRecovery } from '../../init/useSettingsRecovery';
import { useStartupDialogs } from '../../init/useStartupDialogs';
import { ToastProvider } from '../../shell/toast';
import { useChunk } from '../../shell/useChunk';
import { SignInView } from './SignInView';
import { DesktopInitErrorView, DesktopLoadingView } from './StartupViews';
import { ignoreFailure, logFailure } from '../../shell/failures';

// The main view and its charts are a chunk of their own: the sign-in view paints without them.
const loadDashboard = () => import('./Dashboard').then((m) => ({ default: m.Dashboard }));
/** After the sign-in view is on screen, the main view's chunk is fetched so signing in does not wait for it. */
const DASHBOARD_PREFETCH_MS = 1000;

/** The desktop variant: remote configuration, toasts and the start-up views. */
export default function App() {
  useEffect(() => installDragRegions(), []);
  // The native status poller watches the core from here on: a core that dies on its own is
  // noticed within a second, restarted, and announced with "core-status-change".
  useEffect(() => {
    invoke('start_status_events').catch(logFailure('starting the core status events'));
  }, []);
  return (
    <OssConfigProvider>
      <ToastProvider>
        <DesktopRoot />
      </ToastProvider>
    </OssConfigProvider>
  );
}

function DesktopRoot() {
  const init = useAppInit();
  const { config } = useOssConfig();
  const dialogs = useStartupDialogs(init.view, config);
  const alerts = useUserAlerts(init.user);
  useSettingsRecovery();
  const { view } = init;
  const signIn = view === 'login' || view === 'register' || view === 'reset';
  const Dashboard = useChunk(loadDashboard, view === 'app');

  useEffect(() => {
    if (!signIn) return;
    const timer = window.setTimeout(() => void loadDashboard().catch(ignoreFailure('an early fetch: the main view loads the chunk again when it shows and reports a failure then')), DASHBOARD_PREFETCH_MS);
    return () => window.clearTimeout(timer);
  }, [signIn]);

  return (
    <div className="relative h-full w-full overflow-hidden">
      {view === 'app' && <AlertBanner alerts={alerts.alerts} onDismiss={alerts.dismissAlert} />}
      {view === 'app' && dialogs.notice && <NoticeDialog notice={dialogs.notice} onClose={dialogs.closeNotice} />}
      {view === 'app' && dialogs.showUpdate && dialogs.update && (
        <UpdateModal {...dialogs.update} onClose={dialogs.closeUpdate} />
      )}
      {/* Each view fades in over the last; the sign-in views also rise a little. */}
      <motion.div
          key={signIn ? 'signin' : view}
          className="absolute inset-0"
          initial={{ opacity: 0, y: signIn ? 8 : 0 }}
          animate={{ opacity: 1, y: 0 }}
          transition={{ duration: 0.2 }}
        >
          {view === 'loading' && <DesktopLoadingView />}
          {view === 'init_error' && <DesktopInitErrorView error={init.initError} onRetry={init.retry} />}
          {view === 'app' && (
            <SubscriptionProvider>
              {Dashboard ? (
                // eslint-disable-next-line react-hooks/static-components -- the chunk's component, kept in state: the same one on every render
                <Dashboard user={init.user} onLogout={() => void init.handleLogout()} />
              ) : (
                <DesktopLoadingView />
              )}
            </SubscriptionProvider>
          )}
          {signIn && <SignInView view={view} onNavigate={init.setView} onSignedIn={init.handleLoginSuccess} />}
        </motion.div>
    </div>
  );
}
