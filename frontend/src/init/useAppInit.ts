import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { invoke, listen } from '../bridge';
import { earlyView, takeEarlyStart } from './earlyStart';
import { parseAppError } from './errors';
import { useOssConfig } from './OssConfigProvider';
import { subscriptionEvents } from './subscription';
import { forgetPanelData } from '../account/panelData';
import type { StartupView, User } from './types';
import { useLatest } from '../shell/useLatest';
import { logFailure } from '../shell/failures';

/** Pause between two subscription download attempts. */
export const SUBSCRIPTION_RETRY_DELAY_MS = 2000;

// Page-wide: a second download request while one runs does nothing.
let subscriptionFetchRunning = false;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** Whether a failed `get_user_info` means the stored sign-in is no longer valid. */
export function isSignedOutError(error: unknown): boolean {
  const parsed = parseAppError(error);
  return (
    parsed.message.includes('未登录') ||
    parsed.message.includes('过期') ||
    parsed.code === 'E4004' ||
    parsed.code === 'E4005'
  );
}

export interface AppInitCallbacks {
  onLoginSuccess?: (user: User) => void;
  onLogout?: () => void;
}

export interface AppInit {
  view: StartupView;
  user: User | null;
  initError: string | null;
  setView: (view: StartupView) => void;
  setUser: (user: User | null) => void;
  handleLoginSuccess: (user: User) => void;
  handleLogout: () => Promise<void>;
  fetchSubscription: (attempts?: number) => Promise<void>;
  retry: () => void;
}

/**
 * Start-up of every variant: decides between the loading view, the start-up error,
 * the sign-in forms and the signed-in view, and keeps the user record current.
 */
export function useAppInit(callbacks: AppInitCallbacks = {}): AppInit {
  const { config: knownConfig, setConfig } = useOssConfig();
  // The entry script's answers may be in before the first render: the flow below will show the
  // same view a moment later, so start there instead of painting the loading view first. The
  // sign-in view needs the configuration, which the provider took from the same answers.
  const [view, setView] = useState<StartupView>(() => {
    const early = earlyView();
    return early === 'login' && !knownConfig ? 'loading' : (early ?? 'loading');
  });
  const [user, setUser] = useState<User | null>(null);
  const [initError, setInitError] = useState<string | null>(null);

  const callbacksRef = useLatest(callbacks);
  const alive = useRef(false);
  // Every start of the flow gets a number; answers of an older run are dropped.
  const runNumber = useRef(0);
  const onlineListeners = useRef(new Set<() => void>());
  // The flow starts itself again once online; it reaches its own latest version through this.
  const rerunFlow = useRef<() => void>(() => {});

  const dropOnlineListeners = useCallback(() => {
    for (const handler of onlineListeners.current) window.removeEventListener('online', handler);
    onlineListeners.current.clear();
  }, []);

  const onceOnline = useCallback((action: () => void) => {
    const handler = () => {
      onlineListeners.current.delete(handler);
      window.removeEventListener('online', handler);
      action();
    };
    onlineListeners.current.add(handler);
    window.addEventListener('online', handler);
  }, []);

  const fetchSubscription = useCallback(async (attempts = 3) => {
    if (subscriptionFetchRunning) return;
    subscriptionFetchRunning = true;
    try {
      for (let attempt = 1; attempt <= attempts; attempt++) {
        try {
          const refreshed = await invoke('fetch_and_save_subscription');
          if (alive.current) setUser(refreshed);
          subscriptionEvents.emit();
          return;
        } catch (error) {
          if (attempt < attempts) await sleep(SUBSCRIPTION_RETRY_DELAY_MS);
          // All attempts failed: the user is not told; the next sign-in or a manual refresh tries again.
          else logFailure('refreshing the subscription')(error);
        }
      }
    } finally {
      subscriptionFetchRunning = false;
    }
  }, []);

  const startSignedInWork = useCallback(() => {
    void fetchSubscription(3);
    invoke('start_user_refresh').catch(logFailure('starting the account refresh'));
    invoke('preload_user_data').catch(logFailure('preloading the account data'));
  }, [fetchSubscription]);

  const acceptUser = useCallback(
    (signedIn: User) => {
      setUser(signedIn);
      setView('app');
      startSignedInWork();
    },
    [startSignedInWork],
  );

  const runFlow = useCallback(async () => {
    dropOnlineListeners();
    const run = ++runNumber.current;
    const current = () => alive.current && run === runNumber.current;

    // The entry script may have asked the first two questions already.
    const early = takeEarlyStart();
    let hasCredentials: boolean;
    try {
      hasCredentials = (await (early?.credentials ?? invoke('has_credentials'))) === true;
    } catch (error) {
      logFailure('looking for a stored sign-in')(error);
      hasCredentials = false;
    }
    if (!current()) return;
    // A stored sign-in shows the main view at once; the rest happens behind it.
    if (hasCredentials) setView('app');

    try {
      const config = await (early?.config ?? invoke('init_oss_config'));
      if (!current()) return;
      setConfig(config);
    } catch (error) {
      if (!current()) return;
      setInitError(parseAppError(error).message || 'Unknown error');
      if (hasCredentials) {
        onceOnline(() => {
          setInitError(null);
          rerunFlow.current();
        });
      } else {
        setView('init_error');
      }
      return;
    }

    if (!hasCredentials) {
      setView('login');
      return;
    }

    try {
      const signedIn = await invoke('get_user_info');
      if (!current()) return;
      acceptUser(signedIn);
    } catch (error) {
      if (!current()) return;
      if (isSignedOutError(error)) {
        setUser(null);
        setView('login');
        return;
      }
      // The panel is unreachable for now: keep the main view and ask again once online.
      onceOnline(() => {
        invoke('get_user_info')
          .then((signedIn) => {
            if (current()) acceptUser(signedIn);
          })
          .catch(logFailure('reading the account once online again'));
      });
    }
  }, [acceptUser, dropOnlineListeners, onceOnline, setConfig]);
  useLayoutEffect(() => {
    rerunFlow.current = () => void runFlow();
  }, [runFlow]);

  useEffect(() => {
    alive.current = true;
    // eslint-disable-next-line react-hooks/set-state-in-effect -- the flow sets state only after the native side answers
    void runFlow();
    return () => {
      alive.current = false;
      runNumber.current += 1;
      dropOnlineListeners();
    };
  }, [runFlow, dropOnlineListeners]);

  useEffect(() => {
    let active = true;
    const offs: Array<() => void> = [];
    const keep = (p: Promise<() => void>) =>
      p.then((off) => (active ? offs.push(off) : off())).catch(logFailure('listening to the account events'));
    keep(
      listen<User>('user_info_updated', (e) => {
        setUser(e.payload);
        subscriptionEvents.emit();
      }),
    );
    keep(
      listen('session_expired', () => {
        // The panel no longer accepts the stored sign-in: drop it too, so that the next start
        // opens the sign-in form instead of a main view that cannot load.
        invoke('logout').catch(logFailure('dropping the expired sign-in'));
        forgetPanelData();
        setUser(null);
        setView('login');
      }),
    );
    return () => {
      active = false;
      offs.forEach((off) => off());
    };
  }, []);

  const handleLoginSuccess = useCallback(
    (signedIn: User) => {
      acceptUser(signedIn);
      callbacksRef.current.onLoginSuccess?.(signedIn);
    },
    [acceptUser, callbacksRef],
  );

  const handleLogout = useCallback(async () => {
    try {
      await invoke('logout');
    } catch (error) {
      // Signed out locally all the same.
      logFailure('signing out on the native side')(error);
    }
    forgetPanelData();
    setUser(null);
    setView('login');
    callbacksRef.current.onLogout?.();
  }, [callbacksRef]);

  const retry = useCallback(() => {
    setInitError(null);
    setView('loading');
    void runFlow();
  }, [runFlow]);

  return { view, user, initError, setView, setUser, handleLoginSuccess, handleLogout, fetchSubscription, retry };
}
