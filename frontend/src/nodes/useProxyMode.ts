import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../bridge';
import type { ProxyGroup } from '../connection/logic';
import { logFailure } from '../shell/failures';

export type ProxyMode = 'rule' | 'global' | 'direct';

export const PROXY_MODES: ReadonlyArray<{ value: ProxyMode; label: string; description: string }> = [
  { value: 'rule', label: '规则模式', description: '根据规则分流' },
  { value: 'global', label: '全局代理', description: '所有流量走代理' },
  { value: 'direct', label: '直连模式', description: '不使用代理' },
];

const EXCLUDED = ['GLOBAL', 'DIRECT', 'REJECT'];

/** The member the core's "GLOBAL" group should point at in global mode, or null to leave it. */
export function globalTarget(groups: ProxyGroup[]): string | null {
  const global = groups.find((g) => g.name === 'GLOBAL');
  if (!global) return null;
  const members = global.all ?? [];
  const allowed = (name: string) => !EXCLUDED.includes(name.toUpperCase());
  const preferred = groups.find((g) => g.type.toLowerCase() === 'selector' && allowed(g.name))?.name;
  const target = preferred && members.includes(preferred) ? preferred : members.find(allowed);
  if (!target || target === global.now) return null;
  return target;
}

/** The rule / global / direct switch of the running core. */
export function useProxyMode() {
  const [mode, setModeState] = useState<ProxyMode>('rule');
  const [loading, setLoading] = useState(true);
  const [switching, setSwitching] = useState(false);
  const busy = useRef(false);
  const mounted = useRef(true);

  const refresh = useCallback(async () => {
    try {
      const current = await invoke('get_proxy_mode');
      if (mounted.current && PROXY_MODES.some((m) => m.value === current)) setModeState(current);
    } catch (error) {
      // The previous display stays.
      logFailure('reading the proxy mode')(error);
    } finally {
      if (mounted.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    // eslint-disable-next-line react-hooks/set-state-in-effect -- the mode is set only from the native side's answer
    void refresh();
    return () => {
      mounted.current = false;
    };
  }, [refresh]);

  const setMode = useCallback(
    async (next: ProxyMode) => {
      if (next === mode || busy.current) return;
      busy.current = true;
      setSwitching(true);
      try {
        if (next === 'global') {
          try {
            const target = globalTarget((await invoke('get_proxy_groups')) ?? []);
            if (target) await invoke('select_proxy', { group: 'GLOBAL', proxy: target });
          } catch (error) {
            // Global mode works without a chosen member too.
            logFailure('choosing the member of global mode')(error);
          }
        }
        await invoke('set_proxy_mode', { mode: next });
        if (mounted.current) setModeState(next);
      } finally {
        busy.current = false;
        if (mounted.current) setSwitching(false);
      }
    },
    [mode],
  );

  return { mode, loading, switching, setMode, refresh, modes: PROXY_MODES };
}
