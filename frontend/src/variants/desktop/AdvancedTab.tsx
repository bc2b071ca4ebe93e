import { useEffect, useState } from 'react';
import { Network, SlidersHorizontal } from 'lucide-react';
import { invoke, listen } from '../../bridge';
import { useProxyMode } from '../../nodes/useProxyMode';
import { logFailure } from '../../shell/failures';
import { useFailureToast } from '../../shell/useFailureToast';

/** The TUN switch and the proxy mode. */
export function AdvancedTab() {
  const [tunOn, setTunOn] = useState(false);
  const [busy, setBusy] = useState(true);
  const { mode, switching, setMode, modes } = useProxyMode();
  const fail = useFailureToast();

  useEffect(() => {
    let alive = true;
    invoke('get_tun_status')
      .then((on) => alive && setTunOn(on === true))
      .catch(logFailure('reading the TUN state'))
      .finally(() => alive && setBusy(false));
    let off: (() => void) | null = null;
    listen<{ enabled: boolean }>('tun-status-changed', (e) => {
      setTunOn(e.payload?.enabled === true);
      setBusy(false);
    }).then((unlisten) => (alive ? (off = unlisten) : unlisten()));
    return () => {
      alive = false;
      off?.();
    };
  }, []);

  const toggle = () => {
    setBusy(true);
    // The switch moves only when the native side reports the new state.
    invoke('toggle_tun_mode', { enable: !tunOn }).catch((error: unknown) => {
      setBusy(false);
      fail('err_operation_failed')(error);
    });
  };

  const current = modes.find((m) => m.value === mode);
  return (
    <div className="flex flex-col gap-3 px-3 py-2" data-testid="advanced-tab">
      <div className="flex items-center gap-3 rounded-xl border border-border bg-card/60 p-3">
        <div className={`flex h-9 w-9 shrink-0 items-center justify-center rounded-lg ${tunOn ? 'bg-accent/20 text-accent' : 'bg-muted text-muted-foreground'}`}>
          <Network className="h-4 w-4" />
        </div>
        <div className="min-w-0 flex-1">
          <div className="text-sm font-medium">TUN 模式</div>
          <div className="truncate text-[11px] text-muted-foreground">虚拟网卡代理全部流量</div>
        </div>
        <button
          type="button"
          role="switch"
          aria-checked={tunOn}
          aria-label="TUN 模式"
          disabled={busy}
          onClick={toggle}
          className={`relative h-5 w-10 shrink-0 rounded-full transition-colors disabled:opacity-50 ${tunOn ? 'bg-accent' : 'bg-muted-foreground/30'}`}
        >
          <span className={`absolute top-0.5 left-0.5 h-4 w-4 rounded-full bg-white shadow transition-transform ${tunOn ? 'translate-x-5' : ''}`} />
        </button>
      </div>
      <div className="rounded-xl border border-border bg-card/60 p-3">
        <div className="mb-2.5 flex items-center gap-2 text-sm font-medium">
          <SlidersHorizontal className="h-4 w-4 text-muted-foreground" />
          代理模式
        </div>
        <div className="grid grid-cols-3 gap-1 rounded-lg bg-muted/50 p-1">
          {modes.map((m) => (
            <button
              key={m.value}
              type="button"
              disabled={switching}
              aria-pressed={mode === m.value}
              onClick={() => void setMode(m.value).catch(fail('err_operation_failed'))}
              className={`h-8 rounded-md text-xs font-medium transition-colors disabled:cursor-wait ${mode === m.value ? 'bg-primary text-primary-foreground shadow' : 'text-muted-foreground hover:text-foreground'}`}
            >
              {m.label}
            </button>
          ))}
        </div>
        <p className="mt-2 text-[11px] text-muted-foreground" data-testid="mode-description">
          {current?.description}
        </p>
      </div>
    </div>
  );
}
