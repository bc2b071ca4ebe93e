import { lazy, Suspense, useState } from 'react';
import type { ConnectionApi } from '../../connection/useConnection';
import type { Location } from '../../connection/logic';
import { useSubscription } from '../../init/subscription';
import type { CountryNode, User } from '../../init/types';
import { useTVFocus } from './focus';
import { useTVNavigation } from './navigation';
import { TVCountriesView } from './TVCountriesView';
import { TVConnectionCard, TVUserPanel } from './TVHome';
import { TVNavMenu, type TVView } from './TVNavMenu';
import { TVSettingsView } from './TVSettingsView';

const MapVisualization = lazy(() => import('../../map/MapVisualization'));

interface Props {
  user: User | null;
  connection: ConnectionApi;
  onLogout: () => void;
  onRefresh: () => Promise<unknown>;
}

/** The signed-in stage: the map behind, the menu at the left and the chosen view. */
export function TVLayout({ user, connection, onLogout, onRefresh }: Props) {
  const { groupedNodes } = useSubscription();
  const { setActiveRegion } = useTVFocus();
  const [view, setView] = useState<TVView>('home');
  const [selected, setSelected] = useState<{ location: Location | null; node: CountryNode | null }>({
    location: connection.activeLocation,
    node: connection.activeNode,
  });
  const { connectionState, activeLocation, activeNode } = connection;

  const goHome = () => {
    setView('home');
    setActiveRegion('connection');
  };
  useTVNavigation({ onBack: () => view !== 'home' && goHome(), initialFocusSelector: '[data-focus-key="connection-btn"]' });

  const choose = (next: TVView) => {
    setView(next);
    setActiveRegion(next === 'home' ? 'connection' : 'content');
  };
  const connect = (location?: Location | null, node?: CountryNode | null) => {
    const target = location === undefined ? selected : { location, node: node ?? null };
    void connection.handleConnect(target.location ?? undefined, target.node ?? undefined);
    if (view === 'countries') goHome();
  };
  const select = (location: Location, node?: CountryNode) => {
    setSelected({ location, node: node ?? null });
    connect(location, node ?? null);
  };

  const connected = connectionState === 'connected';
  const availableCountries = groupedNodes?.countries.map((c) => c.code) ?? [];
  return (
    <div className="relative flex h-full w-full" data-testid="main-view" data-tv-view={view} data-connection={connectionState}>
      <div className="absolute inset-0">
        <Suspense fallback={null}>
          <MapVisualization
            connectionState={connectionState}
            activeLocation={activeLocation}
            availableCountries={availableCountries}
            userCountryCode={connection.realIp?.countryCode ?? undefined}
            proxyIpObtained={connection.proxyIp !== null}
            proxyCountryCode={connection.proxyIp?.countryCode}
          />
        </Suspense>
      </div>
      {/* A still veil over the map while a list is shown. */}
      {view !== 'home' && <div aria-hidden className="absolute inset-0 bg-background/85" />}
      <TVNavMenu selected={view} onSelect={choose} />
      <main className="relative flex min-w-0 flex-1 flex-col p-16">
        {view === 'home' && (
          <div className="flex flex-1 items-end justify-between">
            <TVConnectionCard
              state={connectionState}
              location={connected ? activeLocation : selected.location}
              node={connected ? activeNode : selected.node}
              onConnect={() => connect()}
              onDisconnect={() => void connection.handleDisconnect()}
            />
            <TVUserPanel user={user} connectionTime={connection.connectionTime} realIp={connection.realIp} proxyIp={connection.proxyIp} />
          </div>
        )}
        {view === 'countries' && <TVCountriesView connectionState={connectionState} activeLocation={activeLocation} onSelect={select} />}
        {view === 'settings' && <TVSettingsView user={user} onBack={goHome} onLogout={onLogout} onRefresh={onRefresh} />}
      </main>
    </div>
  );
}
