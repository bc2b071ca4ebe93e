// How the main view's open screen carries over between the wide layout and the phone layout of
// a narrow window: the account panels are the same screens in both, the shop and settings
// panels are tabs of the phone layout.
import type { DashboardView } from './Dashboard';
import { PANEL_OVERLAYS, type PhoneOverlay, type PhoneScreen } from '../mobile/MobileLayout';

const isPanelOverlay = (value: string | null): value is (typeof PANEL_OVERLAYS)[number] =>
  value !== null && (PANEL_OVERLAYS as readonly string[]).includes(value);

/** The phone screen that shows a wide view. */
export function phoneScreenOfView(view: DashboardView, current: PhoneScreen): PhoneScreen {
  if (isPanelOverlay(view)) return { tab: current.tab, overlay: view as PhoneOverlay };
  if (view === 'shop' || view === 'settings') return { tab: view, overlay: null };
  // Closing an account panel returns to the tab it was opened from; closing the shop or the
  // settings panel returns home.
  const closingOverlay = isPanelOverlay(current.overlay);
  const tab = !closingOverlay && (current.tab === 'shop' || current.tab === 'settings') ? 'home' : current.tab;
  // A phone-only overlay (connection details, advanced settings) stays while nothing else opens.
  const overlay = view === 'dashboard' && current.overlay && !isPanelOverlay(current.overlay) ? current.overlay : null;
  return { tab, overlay };
}

/** The wide view that shows a phone screen. */
export function viewOfPhoneScreen(screen: PhoneScreen): DashboardView {
  if (isPanelOverlay(screen.overlay)) return screen.overlay;
  if (screen.overlay) return 'dashboard';
  if (screen.tab === 'shop' || screen.tab === 'settings') return screen.tab;
  return 'dashboard';
}
