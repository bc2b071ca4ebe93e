// The side panels of the main view, by the view that opens them. A view without a row here is
// not built yet, and asking for it leaves the main view as it is.
import type { ComponentType } from 'react';
import type { User } from '../init/types';
import { InvitePanel } from '../account/InvitePanel';
import { NoticesPanel } from '../account/NoticesPanel';
import { TrafficLogPanel } from '../account/TrafficLogPanel';
import { OrdersPanel } from '../orders/OrdersPanel';
import { SettingsPanel } from '../settings/SettingsPanel';
import { ShopPanel } from '../shop/ShopPanel';

export interface PanelProps {
  user: User | null;
  onClose: () => void;
  onLogout: () => void;
  /** Asks for another view; the panel gives way to it. */
  onViewChange: (view: string) => void;
  /** Opens the support chat, as the action sidebar does. */
  onSupport: () => void;
}

export const PANELS: Partial<Record<string, ComponentType<PanelProps>>> = {
  settings: SettingsPanel,
  shop: ShopPanel,
  orders: OrdersPanel,
  'traffic-log': TrafficLogPanel,
  invite: InvitePanel,
  notices: NoticesPanel,
};
