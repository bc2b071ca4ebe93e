import { lazy, Suspense, useCallback, useEffect, useState } from 'react';
import { AnimatePresence, motion } from 'motion/react';
import { Globe2, Home, Loader2, Settings, ShoppingBag } from 'lucide-react';
import { listen } from '../../bridge';
import type { ConnectionState, IpInfo, Location } from '../../connection/logic';
import type { DictionaryKey } from '../../i18n/dictionary';
import { useLanguage } from '../../i18n/LanguageProvider';
import { useSubscription } from '../../init/subscription';
import type { CountryNode, User } from '../../init/types';
import { PANELS } from '../../panels/table';
import { logFailure } from '../../shell/failures';
import { useLatest } from '../../shell/useLatest';
import { AdvancedSettings } from './AdvancedSettings';
import { ConnectionDetails } from './ConnectionDetails';
import { MobileCountryList } from './MobileCountryList';
import { MobileConnectPanel, MobileHeader, UsageCard } from './MobileHome';
import { MobileSettings } from './MobileSettings';
import { SupportPanel } from '../../support/SupportPanel';

const MapVisualization = lazy(() => import('../../map/MapVisualization'));
const TVPairingDialog = lazy(() => import('../../pairing/TVPairingDialog'));
const MobileShop = lazy(() => import('../../shop/MobileShop'));

export type PhoneTab = 'home' | 'countries' | 'shop' | 'settings';
export type PhoneOverlay = 'orders' | 'invite' | 'notices' | 'traffic-log' | 'connection-details' | 'advanced-settings' | 'support';
export interface PhoneScreen {
  tab: PhoneTab;
  overlay: PhoneOverlay | null;
}
export const PHONE_START: PhoneScreen = { tab: 'home', overlay: null };

/** The account screens that open over the layout; the desktop shows the same ones as side panels. */
export const PANEL_OVERLAYS = ['orders', 'invite', 'notices', 'traffic-log'] as const;
const OVERLAY_TARGETS: readonly string[] = [...PANEL_OVERLAYS, 'connection-details', 'advanced-settings', 'support'];

/** The screen after the native back action: an overlay closes first, then a tab returns home. */
export function afterBack(screen: PhoneScreen): PhoneScreen {
  if (screen.overlay) return { ...screen, overlay: null };
  if (screen.tab !== 'home') return { ...screen, tab: 'home' };
  return screen;
}

export interface MobileLayoutProps {
  user: User | null;
  connectionState: ConnectionState;
  activeLocation: Location | null;
  activeNode: CountryNode | null;
  availableCountries?: string[];
  userCountryCode?: string | null;
  proxyIpObtained: boolean;
  onConnect: (location?: Location, node?: CountryNode) => void;
  onDisconnect: () => void;
  onLogout: () => void;
  onViewChange: (target: string) => void;
  onLocationChange?: (location: Location | null, node: CountryNode | null) => void;
  onRefreshSubscription?: () => Promise<unknown>;
  connectionTime: number;
  realIp: IpInfo | null;
  proxyIp: IpInfo | null;
  /** Given by a host that keeps the screen across layouts (the narrow desktop window). */
  screen?: PhoneScreen;
  onScreenChange?: (screen: PhoneScreen) => void;
  /**
   * The host draws the account panels (the overlays above) and the shop tab itself, at a
   * place that outlives this layout, so that a panel stays open with its data when the layout changes.
   */
  panelsHosted?: boolean;
}

const locationOfNode = (node: CountryNode, countries: { code: string; name: string }[]): Location => {
  const country = countries.find((c) => c.code === node.countryCode);
  return { id: node.countryCode, country: country?.name ?? node.countryCode, flagCode: node.countryCode };
};

const TABS: { id: PhoneTab; icon: typeof Home; label: DictionaryKey }[] = [
  { id: 'home', icon: Home, label: 'nav_home' },
  { id: 'countries', icon: Globe2, label: 'nav_nodes' },
  { id: 'shop', icon: ShoppingBag, label: 'nav_shop' },
  { id: 'settings', icon: Settings, label: 'nav_settings' },
];

/** The phone's signed-in screen: four tabs at the bottom and the screens that open over them. */
export function MobileLayout(props: MobileLayoutProps) {
  const { user, connectionState, activeLocation, activeNode, availableCountries = [], onConnect, onDisconnect, onLogout, onViewChange, onLocationChange } = props;
  const { t } = useLanguage();
  const { groupedNodes, selectedNode, selectNode } = useSubscription();
  const [ownScreen, setOwnScreen] = useState<PhoneScreen>(PHONE_START);
  const screen = props.screen ?? ownScreen;
  // Moved on at once by setScreen, so a back press right after a change sees it.
  const screenRef = useLatest(screen);
  const onScreenChange = props.onScreenChange;
  const setScreen = useCallback(
    (next: PhoneScreen) => {
      screenRef.current = next;
      if (onScreenChange) onScreenChange(next);
      else setOwnScreen(next);
    },
    [onScreenChange, screenRef],
  );
  const [pairing, setPairing] = useState(false);

  // The selection is the page's chosen node, so a wide window's node list sees the same choice.
  const [fastest, setFastest] = useState(() => !activeLocation || activeLocation.id === 'auto');
  const selectedLocation = selectedNode && groupedNodes ? locationOfNode(selectedNode, groupedNodes.countries) : selectedNode ? locationOfNode(selectedNode, []) : null;

  useEffect(() => {
    let active = true;
    let off: (() => void) | null = null;
    listen('back-button', () => setScreen(afterBack(screenRef.current)))
      .then((unlisten) => (active ? (off = unlisten) : unlisten()))
      .catch(logFailure('listening to the back button'));
    return () => {
      active = false;
      off?.();
    };
  }, [setScreen, screenRef]);

  const goHome = () => setScreen({ tab: 'home', overlay: null });
  const setTab = (tab: PhoneTab) => setScreen({ tab, overlay: null });
  const openOverlay = (overlay: PhoneOverlay | null) => setScreen({ ...screenRef.current, overlay });

  const connected = connectionState === 'connected';
  const shownLocation = connected ? activeLocation : fastest ? null : selectedLocation;
  const shownNode = connected ? activeNode : fastest ? null : selectedNode;

  const chooseNode = (location: Location, node: CountryNode) => {
    selectNode(node);
    setFastest(false);
    onLocationChange?.(location, node);
    onConnect(location, node);
    goHome();
  };
  const chooseFastest = () => {
    selectNode(null);
    setFastest(true);
    onLocationChange?.(null, null);
    goHome();
  };
  const navigate = (target: string) => {
    if (OVERLAY_TARGETS.includes(target)) openOverlay(target as PhoneOverlay);
    else onViewChange(target);
  };

  const overlay = screen.overlay;
  const Panel = !props.panelsHosted && overlay && (PANEL_OVERLAYS as readonly string[]).includes(overlay) ? PANELS[overlay] : undefined;
  const closeOverlay = () => openOverlay(null);

  return (
    <div className="relative flex h-full w-full flex-col overflow-hidden bg-background" data-testid="mobile-layout" data-tab={screen.tab} data-overlay={overlay ?? ''}>
      <div className="relative min-h-0 flex-1">
        <AnimatePresence mode="popLayout" initial={false}>
          <motion.div
            key={screen.tab}
            className="absolute inset-0"
            initial={{ x: screen.tab === 'home' ? -20 : 20, opacity: 0 }}
            animate={{ x: 0, opacity: 1 }}
            exit={{ opacity: 0 }}
            transition={{ duration: 0.2 }}
          >
            {screen.tab === 'home' && (
              <div className="relative flex h-full flex-col">
                <div className="absolute inset-0">
                  <Suspense fallback={null}>
                    <MapVisualization
                      connectionState={connectionState}
                      activeLocation={activeLocation}
                      availableCountries={availableCountries}
                      userCountryCode={props.userCountryCode ?? undefined}
                      proxyIpObtained={props.proxyIpObtained}
                      proxyCountryCode={props.proxyIp?.countryCode}
                    />
                  </Suspense>
                </div>
                <div className="relative z-10 flex h-full flex-col">
                  <MobileHeader state={connectionState} />
                  <UsageCard user={user} onOpen={() => openOverlay('connection-details')} />
                  <div className="flex-1" />
                  <MobileConnectPanel
                    state={connectionState}
                    location={shownLocation}
                    node={shownNode}
                    fastest={fastest && !connected}
                    onConnect={() => {
                      onConnect(fastest ? undefined : (selectedLocation ?? undefined), fastest ? undefined : (selectedNode ?? undefined));
                      goHome();
                    }}
                    onDisconnect={onDisconnect}
                    onChoose={() => setTab('countries')}
                  />
                </div>
              </div>
            )}
            {screen.tab === 'countries' && <MobileCountryList onSelect={chooseNode} onFastest={chooseFastest} />}
            {screen.tab === 'shop' && !props.panelsHosted && (
              <Suspense fallback={<Spinner />}>
                <MobileShop />
              </Suspense>
            )}
            {screen.tab === 'settings' && (
              <MobileSettings
                user={user}
                onLogout={onLogout}
                onNavigate={navigate}
                onRefresh={props.onRefreshSubscription}
                onPairTv={() => setPairing(true)}
              />
            )}
          </motion.div>
        </AnimatePresence>
      </div>

      <nav className="relative z-30 grid h-16 shrink-0 grid-cols-4 border-t border-border bg-card/95" data-testid="mobile-tab-bar">
        {TABS.map(({ id, icon: Icon, label }) => (
          <button
            key={id}
            type="button"
            data-tab={id}
            aria-current={screen.tab === id ? 'page' : undefined}
            onClick={() => setTab(id)}
            className={`flex flex-col items-center justify-center gap-1 text-[11px] ${screen.tab === id ? 'text-primary' : 'text-muted-foreground'}`}
          >
            <Icon className="h-5 w-5" />
            {t(label)}
          </button>
        ))}
      </nav>

      {/* Kept while the layout lives, so the chat keeps its conversation between openings. */}
      <SupportPanel onClose={closeOverlay} email={user?.email} uuid={user?.uuid} shown={overlay === 'support'} />
      <Suspense fallback={null}>
        <AnimatePresence>
          {Panel && <Panel key={overlay} user={user} onClose={closeOverlay} onLogout={onLogout} onViewChange={navigate} onSupport={() => {}} />}
          {overlay === 'connection-details' && (
            <ConnectionDetails
              key="connection-details"
              state={connectionState}
              location={activeLocation}
              node={activeNode}
              realIp={props.realIp}
              proxyIp={props.proxyIp}
              connectionTime={props.connectionTime}
              onClose={closeOverlay}
            />
          )}
          {overlay === 'advanced-settings' && <AdvancedSettings key="advanced-settings" onClose={closeOverlay} />}
        </AnimatePresence>
        {pairing && <TVPairingDialog isOpen={pairing} onClose={() => setPairing(false)} user={user} />}
      </Suspense>
    </div>
  );
}

function Spinner() {
  return (
    <div className="flex h-full items-center justify-center">
      <Loader2 className="h-6 w-6 animate-spin text-muted-foreground" />
    </div>
  );
}
