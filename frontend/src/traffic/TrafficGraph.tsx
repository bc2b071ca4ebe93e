import { useEffect, useReducer } from 'react';
import { ArrowDown, ArrowUp } from 'lucide-react';
import { Area, AreaChart, ResponsiveContainer, YAxis } from 'recharts';
import { invoke, listen } from '../bridge';
import { useWindowVisibility } from '../shell/useWindowVisibility';
import { initialTraffic, trafficReducer, type ConnectionCounters, type Sample, type TrafficMode } from './reducer';
import { useLatest } from '../shell/useLatest';
import { ignoreFailure, logFailure } from '../shell/failures';

interface TrafficEvent {
  upload_speed?: number;
  download_speed?: number;
}

export function TrafficStats({ upload, download, mode, onModeChange }: { upload: number; download: number; mode: TrafficMode; onModeChange: (mode: TrafficMode) => void }) {
  return (
    <div className="flex items-center gap-2 text-[11px] whitespace-nowrap">
      <span className="hidden font-medium text-muted-foreground @[600px]:inline">实时流量</span>
      <button
        type="button"
        onClick={() => onModeChange(mode === 'all' ? 'proxy' : 'all')}
        title={mode === 'all' ? '点击切换为仅代理流量' : '点击切换为全部流量'}
        data-testid="traffic-mode"
        className={`rounded border px-1.5 leading-4 transition-colors ${mode === 'proxy' ? 'border-primary/50 text-primary' : 'border-border text-muted-foreground hover:text-foreground'}`}
      >
        {mode === 'all' ? '全部' : '代理'}
      </button>
      <span className="ml-auto flex items-center gap-0.5 tabular-nums">
        <ArrowDown className="h-3 w-3 text-accent" />
        <span data-testid="download-speed">{Math.round(download)} KB/s</span>
      </span>
      <span className="flex items-center gap-0.5 tabular-nums">
        <ArrowUp className="h-3 w-3 text-primary" />
        <span data-testid="upload-speed">{Math.round(upload)} KB/s</span>
      </span>
    </div>
  );
}

export function TrafficChart({ samples, ceiling }: { samples: Sample[]; ceiling: number }) {
  return (
    <ResponsiveContainer width="100%" height="100%">
      <AreaChart data={samples} margin={{ top: 0, right: 0, bottom: 0, left: 0 }}>
        <defs>
          <linearGradient id="traffic-down" x1="0" y1="0" x2="0" y2="1">
            <stop offset="5%" stopColor="#10b981" stopOpacity={0.4} />
            <stop offset="95%" stopColor="#10b981" stopOpacity={0} />
          </linearGradient>
          <linearGradient id="traffic-up" x1="0" y1="0" x2="0" y2="1">
            <stop offset="5%" stopColor="#6d4aff" stopOpacity={0.4} />
            <stop offset="95%" stopColor="#6d4aff" stopOpacity={0} />
          </linearGradient>
        </defs>
        <YAxis hide domain={[0, Math.max(100, 2 * ceiling)]} />
        <Area type="monotone" dataKey="download" stroke="#10b981" strokeWidth={1.5} fill="url(#traffic-down)" isAnimationActive={false} dot={false} />
        <Area type="monotone" dataKey="upload" stroke="#6d4aff" strokeWidth={1.5} fill="url(#traffic-up)" isAnimationActive={false} dot={false} />
      </AreaChart>
    </ResponsiveContainer>
  );
}

/** Live upload and download speed from the native traffic events. */
export function TrafficGraph({ connected }: { connected: boolean }) {
  const [state, dispatch] = useReducer(trafficReducer, undefined, () => initialTraffic());
  const { isVisible } = useWindowVisibility();
  const visibleRef = useLatest(isVisible);
  const modeRef = useLatest(state.mode);

  useEffect(() => {
    if (!connected) {
      dispatch({ type: 'reset' });
      return;
    }
    let active = true;
    let off: (() => void) | null = null;
    invoke('start_traffic_events').catch(logFailure('starting the traffic events'));
    listen<TrafficEvent>('traffic-update', async (e) => {
      if (!visibleRef.current) return;
      const uploadSpeed = e.payload?.upload_speed ?? 0;
      const downloadSpeed = e.payload?.download_speed ?? 0;
      let connections: ConnectionCounters[] | null | undefined;
      if (modeRef.current === 'proxy') {
        connections = await invoke('get_connections')
          .then((r) => r?.connections ?? [])
          .catch((error: unknown) => {
            ignoreFailure('asked with every traffic event: the counts of the last answer stay')(error);
            return null;
          });
      }
      if (active) dispatch({ type: 'event', uploadSpeed, downloadSpeed, connections, now: Date.now() });
    }).then((unlisten) => (active ? (off = unlisten) : unlisten()));
    return () => {
      active = false;
      off?.();
      invoke('stop_traffic_events').catch(logFailure('stopping the traffic events'));
    };
  }, [connected, visibleRef, modeRef]);

  return (
    <div className="flex h-full min-w-[150px] flex-1 flex-col gap-1.5" data-testid="traffic-graph">
      <TrafficStats upload={state.current.upload} download={state.current.download} mode={state.mode} onModeChange={(mode) => dispatch({ type: 'mode', mode })} />
      <div className="relative min-h-0 flex-1">
        <div aria-hidden className="absolute inset-0 flex flex-col justify-between">
          <div className="border-t border-border/40" />
          <div className="border-t border-border/30" />
          <div className="border-t border-border/40" />
        </div>
        <TrafficChart samples={state.samples} ceiling={state.ceiling} />
      </div>
    </div>
  );
}
