// The side panels of the main view, by the view that opens them. A view without a row here is
// not built yet, and asking for it leaves the main view as it is. Each panel is its own chunk,
// fetched in idle time after the main view shows with the panel's data, so that opening one
// waits neither for code nor for the bridge.
import { lazy, type ComponentType, type LazyExoticComponent } from 'react';
import type { User } from '../init/types';
import { prefetchPanelData } from '../account/panelData';
import { ignoreFailure } from '../shell/failures';

export interface PanelProps {
  user: User | null;
  onClose: () => void;
  onLogout: () => void;
  /** Asks for another view; the panel gives way to it. */
  onViewChange: (view: string) => void;
  /** Opens the support chat, as the action sidebar does. */
  onSupport: () => void;
}

type Loader = () => Promise<{ default: ComponentType<PanelProps> }>;

const LOADERS: Record<string, Loader> = {
  settings: () => import('../settings/SettingsPanel').then((m) => ({ default: m.SettingsPanel })),
  shop: () => import('../shop/ShopPanel').then((m) => ({ default: m.ShopPanel })),
  orders: () => import('../orders/OrdersPanel').then((m) => ({ default: m.OrdersPanel })),
  'traffic-log': () => import('../account/TrafficLogPanel').then((m) => ({ default: m.TrafficLogPanel })),
  invite: () => import('../account/InvitePanel').then((m) => ({ default: m.InvitePanel })),
  notices: () => import('../account/NoticesPanel').then((m) => ({ default: m.NoticesPanel })),
  connections: () => import('../connections/ConnectionsPanel').then((m) => ({ default: m.ConnectionsPanel })),
  rules: () => import('../rules/RulesPanel').then((m) => ({ default: m.RulesPanel })),
  'proxy-tools': () => import('../proxyTools/ProxyToolsPanel').then((m) => ({ default: m.ProxyToolsPanel })),
};

export const PANELS: Partial<Record<string, ComponentType<PanelProps>>> = {};

// Until its code is here a panel is a lazy component; once loaded, the table holds the panel
// itself, so that opening it renders at once instead of suspending for a frame or more.
for (const [view, load] of Object.entries(LOADERS)) {
  const settle = () =>
    load().then((m) => {
      PANELS[view] = m.default;
      return m;
    });
  PANELS[view] = lazy(settle) as LazyExoticComponent<ComponentType<PanelProps>>;
  LOADERS[view] = settle;
}

/** Fetches every panel's code and data ahead of its first opening; failures wait for the real opening. */
export function preloadPanels(): void {
  for (const load of Object.values(LOADERS)) load().catch(ignoreFailure('the real opening loads again and shows its failure'));
  prefetchPanelData();
}
