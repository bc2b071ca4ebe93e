import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../bridge';
import { parseAppError, type ParsedError } from '../init/errors';

export type ConnectError = ParsedError & { command?: string };
import type { CountryNode } from '../init/types';
import {
  AUTO_LOCATION,
  formatConnectionTime,
  selectNodeInGroup,
  type ConnectionState,
  type IpInfo,
  type Location,
} from './logic';
import type { Translate } from '../i18n/dictionary';
import { logFailure } from '../shell/failures';

/** Pause between two proxy-address lookups that failed while connected. */
export const PROXY_IP_RETRY_MS = 10_000;
export const WAIT_API_TIMEOUT_MS = 5000;
export const VERIFY_TIMEOUT_MS = 15_000;

export type Platform = 'desktop' | 'mobile' | 'tv';

export interface ConnectionApi {
  connectionState: ConnectionState;
  activeLocation: Location | null;
  activeNode: CountryNode | null;
  connectionTime: number;
  realIp: IpInfo | null;
  proxyIp: IpInfo | null;
  /** Why the last connect failed, until the next connect or `clearConnectError`; screens pick what to show. */
  /** Why the last connect failed, with the native command that failed when one did. */
  connectError: ConnectError | null;
  clearConnectError: () => void;
  handleConnect: (location?: Location | null, node?: CountryNode | null) => Promise<void>;
  handleDisconnect: () => Promise<void>;
  handleCancel: () => Promise<void>;
  resetState: () => void;
  formatTime: (seconds: number) => string;
  setConnectionState: (next: ConnectionState | ((current: ConnectionState) => ConnectionState)) => void;
  clearConnectingGuard: () => void;
  /** Whether a connect of this page is still taking its steps (it decides its own outcome). */
  connectInFlight: () => boolean;
}

/** Thrown inside a connect sequence that a cancel, disconnect or newer connect has replaced. */
class Superseded extends Error {}

/**
 * Connecting on the desktop: the core runs, a node is selected in its selector
 * group, the path is verified, and the system proxy is pointed at the core.
 * Disconnecting only switches the system proxy off; the core keeps running.
 *
 * Every connect, cancel, disconnect and reset takes a new generation number; a
 * connect sequence checks its number after each step and stops quietly once it
 * has been replaced, so a cancelled connect never switches the proxy on later.
 */
export function useConnection({ platform = 'desktop' }: { platform?: Platform; t?: Translate } = {}): ConnectionApi {
  // Only the desktop road exists on this build; the phone and television roads go
  // through the vpn plugin, which the Linux native side does not offer.
  void platform;
  const [connectionState, setConnectionState] = useState<ConnectionState>('disconnected');
  const [activeLocation, setActiveLocation] = useState<Location | null>(null);
  const [activeNode, setActiveNode] = useState<CountryNode | null>(null);
  const [connectionTime, setConnectionTime] = useState(0);
  const [realIp, setRealIp] = useState<IpInfo | null>(null);
  const [proxyIp, setProxyIp] = useState<IpInfo | null>(null);
  const [connectError, setConnectError] = useState<ConnectError | null>(null);

  const generation = useRef(0);
  /** Generation of the connect sequence that holds the guard, or null. */
  const guard = useRef<number | null>(null);
  const mounted = useRef(true);
  const startedAt = useRef<number | null>(null);

  useEffect(() => {
    mounted.current = true;
    invoke('get_real_ip')
      .then((ip) => mounted.current && setRealIp(ip))
      .catch(logFailure('reading the address without the proxy'));
    return () => {
      mounted.current = false;
      generation.current += 1;
    };
  }, []);

  // The clock and the proxy address while connected.
  useEffect(() => {
    if (connectionState !== 'connected') {
      startedAt.current = null;
      // eslint-disable-next-line react-hooks/set-state-in-effect -- the clock and the address end with the connection, in the same commit
      setConnectionTime(0);
      setProxyIp(null);
      return;
    }
    if (startedAt.current === null) startedAt.current = Date.now();
    const tick = () => setConnectionTime(Math.floor((Date.now() - (startedAt.current ?? Date.now())) / 1000));
    tick();
    const clock = setInterval(tick, 1000);
    let active = true;
    let retry: ReturnType<typeof setTimeout> | undefined;
    const lookUp = async (first: boolean) => {
      try {
        if (first) await invoke('clear_ip_cache').catch(logFailure('clearing the address cache'));
        const ip = await invoke('get_proxy_ip');
        if (active) setProxyIp(ip);
      } catch {
        if (active) retry = setTimeout(() => void lookUp(false), PROXY_IP_RETRY_MS);
      }
    };
    void lookUp(true);
    return () => {
      active = false;
      clearInterval(clock);
      if (retry !== undefined) clearTimeout(retry);
    };
  }, [connectionState]);

  const clearActive = useCallback(() => {
    setConnectionState('disconnected');
    setActiveLocation(null);
    setActiveNode(null);
  }, []);

  const handleConnect = useCallback(
    async (location?: Location | null, node?: CountryNode | null) => {
      if (guard.current !== null) return;
      const own = ++generation.current;
      guard.current = own;
      setConnectError(null);
      setConnectionState('connecting');
      setActiveLocation(location ?? AUTO_LOCATION);
      setActiveNode(node ?? null);
      let command: string | undefined;
      const step = async <T,>(call: Promise<T>, name?: string): Promise<T> => {
        command = name;
        const value = await call;
        if (generation.current !== own) throw new Superseded();
        return value;
      };
      try {
        const status = await step(invoke('get_core_status'));
        if (!status?.running) {
          await step(invoke('start_core'), 'start_core');
          await step(invoke('wait_api_ready', { timeoutMs: WAIT_API_TIMEOUT_MS }));
          await step(invoke('reload_config'));
        }
        const selection = await step(selectNodeInGroup(node ? { nodeName: node.name } : {}));
        if (!selection.success) throw new Error(selection.error);
        // The native side answers false when no path got through: that is a failed check.
        const ready = await step(invoke('verify_proxy_ready', { timeoutMs: VERIFY_TIMEOUT_MS }));
        if (ready === false) throw new Error('proxy path not ready');
        try {
          await step(invoke('enable_system_proxy'));
        } catch (error) {
          // Cancelled while the proxy was being switched on: switch it off again.
          if (error instanceof Superseded) await invoke('disable_system_proxy').catch(logFailure('switching the system proxy off again'));
          throw error;
        }
        setConnectionState('connected');
      } catch (error) {
        if (!(error instanceof Superseded) && mounted.current) {
          clearActive();
          setConnectError({ ...parseAppError(error), command });
        }
      } finally {
        if (guard.current === own) guard.current = null;
      }
    },
    [clearActive],
  );

  const switchOff = useCallback(async () => {
    generation.current += 1;
    await invoke('disable_system_proxy').catch(logFailure('switching the system proxy off'));
    if (mounted.current) clearActive();
  }, [clearActive]);

  const resetState = useCallback(() => {
    generation.current += 1;
    guard.current = null;
    clearActive();
  }, [clearActive]);

  const clearConnectError = useCallback(() => setConnectError(null), []);

  const connectInFlight = useCallback(() => guard.current !== null, []);

  const clearConnectingGuard = useCallback(() => {
    guard.current = null;
  }, []);

  return {
    connectionState,
    activeLocation,
    activeNode,
    connectionTime,
    realIp,
    proxyIp,
    connectError,
    clearConnectError,
    handleConnect,
    handleDisconnect: switchOff,
    handleCancel: switchOff,
    resetState,
    formatTime: formatConnectionTime,
    setConnectionState,
    clearConnectingGuard,
    connectInFlight,
  };
}
