import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { invoke } from '../bridge';
import { useOssConfig } from './OssConfigProvider';
import type { RemoteConfig } from './types';
import { useLatest } from '../shell/useLatest';
import { logFailure } from '../shell/failures';

// The one `init_oss_config` call under way in the page; every user of the hook waits on it.
let sharedCall: Promise<RemoteConfig | null> | null = null;

function initOssConfigOnce(): Promise<RemoteConfig | null> {
  if (!sharedCall) {
    sharedCall = invoke('init_oss_config')
      .then((config) => config ?? null)
      .catch((error: unknown) => {
        // The caller tries again once online.
        logFailure('reading the remote configuration')(error);
        return null;
      })
      .finally(() => {
        sharedCall = null;
      });
  }
  return sharedCall;
}

/**
 * Makes sure the remote configuration (and so the panel address) is known before
 * a sign-in form submits; tries again whenever the browser comes back online.
 */
export function useOssInit(): { apiReady: boolean; isInitializing: boolean; retry: () => void } {
  const { config, setConfig } = useOssConfig();
  const apiReady = Boolean(config?.bestApi);
  const [isInitializing, setIsInitializing] = useState(false);
  const mounted = useRef(true);
  const busy = useRef(false);
  const readyRef = useLatest(apiReady);
  const onlineArmed = useRef<(() => void) | null>(null);

  const attemptRef = useRef<() => void>(() => {});

  const armOnline = useCallback(() => {
    if (onlineArmed.current) window.removeEventListener('online', onlineArmed.current);
    const handler = () => {
      onlineArmed.current = null;
      attemptRef.current();
    };
    onlineArmed.current = handler;
    window.addEventListener('online', handler, { once: true });
  }, []);

  const attempt = useCallback(async () => {
    if (readyRef.current || busy.current) return;
    busy.current = true;
    setIsInitializing(true);
    const result = await initOssConfigOnce();
    busy.current = false;
    if (!mounted.current) return;
    setIsInitializing(false);
    if (result) setConfig(result);
    else armOnline();
  }, [setConfig, armOnline, readyRef]);
  useLayoutEffect(() => {
    attemptRef.current = () => void attempt();
  }, [attempt]);

  useEffect(() => {
    mounted.current = true;
    if (navigator.onLine) void attempt();
    else armOnline();
    const onOffline = () => armOnline();
    window.addEventListener('offline', onOffline);
    return () => {
      mounted.current = false;
      window.removeEventListener('offline', onOffline);
      if (onlineArmed.current) window.removeEventListener('online', onlineArmed.current);
      onlineArmed.current = null;
    };
  }, [attempt, armOnline]);

  return { apiReady, isInitializing, retry: () => void attempt() };
}
