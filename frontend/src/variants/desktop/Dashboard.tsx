import { lazy, Suspense, useCallback, useEffect, useMemo, useState } from 'react';
import { AnimatePresence } from 'motion/react';
import { Loader2 } from 'lucide-react';
import { invoke, listen } from '../../bridge';
import { WindowTitleBar } from '../../components/WindowTitleBar';
import { pickChangeServerTarget, stateAfterCoreStatus, type Location } from '../../connection/logic';
import { useConnection, WAIT_API_TIMEOUT_MS } from '../../connection/useConnection';
import { useOssConfig } from '../../init/OssConfigProvider';
import { useSubscription } from '../../init/subscription';
import type { CountryNode, User } from '../../init/types';
import { useDelayTest } from '../../nodes/useDelayTest';
import { useIsMobile } from '../../shell/useIsMobile';
import { ActionSidebar } from './ActionSidebar';
import { BottomStrip } from './BottomStrip';
import { ConnectionCard } from './ConnectionCard';
import { ConnectErrorDialog, isCoreMissing, isCoreStartFailure } from './ConnectErrorDialog';
import { NodeSidebar } from './NodeSidebar';
import { PANELS, preloadPanels } from '../../panels/table';
import { useLatest } from '../../shell/useLatest';
import { logFailure } from '../../shell/failures';
import { MobileLayout, PHONE_START, type PhoneScreen } from '../mobile/MobileLayout';
import { phoneScreenOfView, viewOfPhoneScreen } from './narrowView';
import { useOpenSupport } from '../../support/openSupportChat';

const MapVisualization = lazy(() => import('../../map/MapVisualization'));

export type DashboardView =
  | 'dashboard'
  | 'settings'
  | 'connections'
  | 'rules'
  | 'shop'
  | 'orders'
  | 'traffic-log'
  | 'invite'
  | 'proxy-tools'
  | 'notices';

export { PANELS, type PanelProps } from '../../panels/table';

/** The view after a request: the open view closes, a view with a panel opens, anything else is ignored. */
export function nextView(current: DashboardView, requested: string, panels: Partial<Record<string, unknown>> = PANELS): DashboardView {
  if (requested === current) return 'dashboard';
  if (requested === 'dashboard' || panels[requested]) return requested as DashboardView;
  return current;
}

/**
 * How long the view waits in "reconnecting" for the core to be announced running again. The
 * native restart of a crashed core takes its start-up budget (15 s) at most; a core still down
 * after this is not coming back, and the view disconnects so that the desktop is not left
 * pointing at a dead port.
 */
export const RECONNECT_GIVE_UP_MS = 30000;

interface CoreStatusEvent {
  coreRunning?: boolean;
  connected?: boolean;
}

/** The signed-in desktop view: node sidebar, map with the connection card, bottom strip and actions. */
export function Dashboard({ user, onLogout }: { user: User | null; onLogout: () => void }) {
  const connection = useConnection({ platform: 'desktop' });
  const { connectionState, activeLocation, activeNode, realIp, proxyIp, handleConnect, handleDisconnect, handleCancel, setConnectionState, clearConnectingGuard, connectInFlight } = connection;
  const { groupedNodes } = useSubscription();
  const { getDelay } = useDelayTest();
  const { config } = useOssConfig();
  const narrow = useIsMobile();
  const [view, setView] = useState<DashboardView>('dashboard');
  // The phone layout's tab and overlay, kept here beside the view so that a window that narrows
  // and widens again shows the same screen with the same panel.
  const [phone, setPhone] = useState<PhoneScreen>(PHONE_START);
  const hasNodes = (groupedNodes?.totalCount ?? 0) > 0;
  const availableCountries = useMemo(() => groupedNodes?.countries.map((c) => c.code) ?? [], [groupedNodes]);

  // The core runs as soon as there are nodes; the system proxy is left alone.
  useEffect(() => {
    if (!hasNodes) return;
    (async () => {
      const status = await invoke('get_core_status');
      if (status?.running) return;
      await invoke('start_core');
      await invoke('wait_api_ready', { timeoutMs: WAIT_API_TIMEOUT_MS });
    })().catch(logFailure('starting the core ahead of a connection'));
  }, [hasNodes]);

  const stateRef = useLatest(connectionState);
  useEffect(() => {
    let active = true;
    let off: (() => void) | null = null;
    listen<CoreStatusEvent>('core-status-change', (e) => {
      const next = stateAfterCoreStatus(stateRef.current, e.payload ?? {});
      // A running core is not yet protection: while this page's own connect still checks the
      // path and switches the desktop proxy on, that connect decides when it is connected.
      if (stateRef.current === 'connecting' && next.state === 'connected' && connectInFlight()) return;
      if (next.clearGuard) clearConnectingGuard();
      if (next.state !== stateRef.current) {
        stateRef.current = next.state;
        setConnectionState(next.state);
      }
    }).then((unlisten) => (active ? (off = unlisten) : unlisten()));
    return () => {
      active = false;
      off?.();
    };
  }, [setConnectionState, clearConnectingGuard, connectInFlight, stateRef]);

  useEffect(() => {
    if (connectionState !== 'reconnecting') return;
    const timer = setTimeout(() => void handleDisconnect(), RECONNECT_GIVE_UP_MS);
    return () => clearTimeout(timer);
  }, [connectionState, handleDisconnect]);

  const connect = useCallback((location?: Location, node?: CountryNode) => void handleConnect(location, node), [handleConnect]);

  const changeServer = useCallback(() => {
    const target = pickChangeServerTarget(groupedNodes, activeNode?.name, getDelay);
    if (target) void handleConnect(target.location, target.node);
  }, [groupedNodes, activeNode, getDelay, handleConnect]);

  // Handlers move it on at once, so two changes in one turn see each other.
  const viewRef = useLatest(view);
  const changeView = useCallback((requested: string) => {
    const next = nextView(viewRef.current, requested);
    viewRef.current = next;
    setView(next);
    setPhone((screen) => phoneScreenOfView(next, screen));
  }, [viewRef]);
  const closePanel = useCallback(() => changeView('dashboard'), [changeView]);
  const changePhoneScreen = useCallback((screen: PhoneScreen) => {
    setPhone(screen);
    viewRef.current = viewOfPhoneScreen(screen);
    setView(viewRef.current);
  }, [viewRef]);
  const openSupport = useOpenSupport(user);

  useEffect(() => {
    const id = window.setTimeout(preloadPanels, 1500);
    return () => window.clearTimeout(id);
  }, []);
  // Chosen once per opening: a panel whose code arrives while it is open is not mounted anew.
  const Panel = useMemo(() => (view === 'dashboard' ? null : PANELS[view]), [view]);
  const map = (
    <Suspense
      fallback={
        <div className="absolute inset-0 flex items-center justify-center">
          <Loader2 className="h-6 w-6 animate-spin text-muted-foreground" />
        </div>
      }
    >
      <MapVisualization
        connectionState={connectionState}
        activeLocation={activeLocation}
        availableCountries={availableCountries}
        userCountryCode={realIp?.countryCode}
        proxyIpObtained={proxyIp !== null}
        proxyCountryCode={proxyIp?.countryCode}
      />
    </Suspense>
  );
  const card = (
    <ConnectionCard
      state={connectionState}
      location={activeLocation}
      node={activeNode}
      proxyIp={proxyIp}
      availableCountries={availableCountries}
      onConnect={() => void handleConnect()}
      onDisconnect={() => void handleDisconnect()}
      onCancel={() => void handleCancel()}
      onChangeServer={changeServer}
    />
  );
  const strip = (
    <BottomStrip
      state={connectionState}
      realIp={realIp}
      proxyIp={proxyIp}
      location={activeLocation}
      node={activeNode}
      connectionTime={connection.formatTime(connection.connectionTime)}
    />
  );

  // One place for the open panel in both layouts, so that it outlives a change of layout; on a
  // narrow window the phone's own settings tab stands for the settings panel.
  const panel = Panel && !(narrow && view === 'settings') && (
    <Panel key={view} user={user} onClose={closePanel} onLogout={onLogout} onViewChange={changeView} onSupport={openSupport} />
  );
  const errorDialog = connection.connectError && (isCoreMissing(connection.connectError) || isCoreStartFailure(connection.connectError)) && (
    <ConnectErrorDialog error={connection.connectError} onClose={connection.clearConnectError} />
  );

  return (
    <div className="relative flex h-full w-full overflow-hidden bg-background" data-testid="main-view" data-connection={connectionState} data-layout={narrow ? 'narrow' : 'wide'}>
      {narrow ? (
        <MobileLayout
          user={user}
          connectionState={connectionState}
          activeLocation={activeLocation}
          activeNode={activeNode}
          availableCountries={availableCountries}
          userCountryCode={realIp?.countryCode}
          proxyIpObtained={proxyIp !== null}
          onConnect={connect}
          onDisconnect={() => void handleDisconnect()}
          onLogout={onLogout}
          onViewChange={changeView}
          connectionTime={connection.connectionTime}
          realIp={realIp}
          proxyIp={proxyIp}
          screen={phone}
          onScreenChange={changePhoneScreen}
          panelsHosted
        />
      ) : (
        <>
          <WindowTitleBar currentView={view} onClosePanel={closePanel} />
          <NodeSidebar onConnect={connect} onViewChange={changeView} />
          <main className="relative min-w-0 flex-1" data-testid="dashboard-slot">
            {map}
            <div className="drag-region absolute inset-x-0 top-0 h-10" />
            <div className="absolute inset-x-0 top-12 z-10 flex justify-center">{card}</div>
            {strip}
          </main>
          <ActionSidebar currentView={view} showSupport={config?.uiControl?.showSupport !== false} onViewChange={changeView} onSupport={openSupport} />
        </>
      )}
      {/* On a narrow window the shop is a tab: its panel leaves the tab bar free. The transform
          makes the slot the frame of the panels' full-screen (fixed) form. */}
      <div
        className={`pointer-events-none absolute ${narrow ? `inset-x-0 top-0 z-40 [transform:translateZ(0)] ${view === 'shop' ? 'bottom-16' : 'bottom-0'}` : 'inset-y-0 left-[260px] right-[80px] z-20'}`}
        data-testid="panel-slot"
      >
        <div className="pointer-events-auto contents">
          <Suspense fallback={null}>
            <AnimatePresence>{panel}</AnimatePresence>
          </Suspense>
        </div>
      </div>
      {errorDialog}
    </div>
  );
}
