import { LoadingView } from './LoadingView';

/**
 * Root of the page. It shows the loading view until the platform is known and a
 * variant (desktop, phone, television) is chosen; the variants mount here.
 */
export function AppRoot() {
  return <LoadingView />;
}
