import { useEffect, useState } from 'react';
import { motion } from 'motion/react';
import { ArrowDown, ArrowLeft, ArrowUp, Globe } from 'lucide-react';
import { Area, AreaChart, ResponsiveContainer } from 'recharts';
import { invoke, listen } from '../../bridge';
import { FlagIcon } from '../../components/FlagIcon';
import { maskIp, type ConnectionState, type IpInfo, type Location } from '../../connection/logic';
import type { DictionaryKey } from '../../i18n/dictionary';
import { useLanguage } from '../../i18n/LanguageProvider';
import { logFailure } from '../../shell/failures';
import type { CountryNode } from '../../init/types';
import { emptySamples, formatDuration, formatSpeed, pushSample, type SpeedSample } from './logic';

export const SHEET_SPRING = { type: 'spring', damping: 30, stiffness: 300, mass: 0.8 } as const;

interface TrafficEvent {
  upload_speed?: number;
  download_speed?: number;
}

interface Props {
  state: ConnectionState;
  location: Location | null;
  node: CountryNode | null;
  realIp: IpInfo | null;
  proxyIp: IpInfo | null;
  connectionTime: number;
  onClose: () => void;
}

/** Live speed, addresses and the node in use, over the home tab. */
export function ConnectionDetails({ state, location, node, realIp, proxyIp, connectionTime, onClose }: Props) {
  const { t } = useLanguage();
  const [speed, setSpeed] = useState({ up: 0, down: 0 });
  const [samples, setSamples] = useState<SpeedSample[]>(emptySamples);

  useEffect(() => {
    let active = true;
    let off: (() => void) | null = null;
    invoke('start_traffic_events').catch(logFailure('starting the traffic events'));
    // The native traffic events keep running after the sheet closes; only this listener goes.
    listen<TrafficEvent>('traffic-update', (e) => {
      const up = e.payload?.upload_speed ?? 0;
      const down = e.payload?.download_speed ?? 0;
      setSpeed({ up, down });
      setSamples((s) => pushSample(s, up, down, Date.now()));
    })
      .then((unlisten) => (active ? (off = unlisten) : unlisten()))
      .catch(logFailure('listening to the traffic events'));
    return () => {
      active = false;
      off?.();
    };
  }, []);

  const connected = state === 'connected';
  const masked = (ip: IpInfo | null) => {
    const text = maskIp(ip?.ip);
    return text === '...' ? t('fetching') : text;
  };
  const rows: [DictionaryKey, string][] = [
    ['connection_duration', formatDuration(connectionTime, t)],
    ['location', location?.country || '-'],
    ['city_node', proxyIp?.city || location?.id || '-'],
    ['server', node?.name || '-'],
    ['encryption_protocol', node?.protocol ? node.protocol.toUpperCase() : '-'],
  ];

  return (
    <motion.section
      className="fixed inset-0 z-40 flex flex-col bg-background"
      data-testid="connection-details"
      initial={{ y: '100%' }}
      animate={{ y: 0 }}
      exit={{ y: '100%' }}
      transition={SHEET_SPRING}
    >
      <header className="drag-region flex h-14 shrink-0 items-center gap-2 border-b border-border/60 px-3">
        <button type="button" onClick={onClose} aria-label={t('back')} data-testid="overlay-back" className="flex h-9 w-9 items-center justify-center rounded-lg hover:bg-muted">
          <ArrowLeft className="h-5 w-5" />
        </button>
        <h2 className="text-base font-semibold text-foreground">{t('connection_details')}</h2>
      </header>
      <div className="min-h-0 flex-1 space-y-3 overflow-y-auto p-4">
        <div className="flex items-center gap-3 rounded-2xl border border-border bg-card p-4">
          {location ? <FlagIcon code={location.flagCode} size={40} /> : <Globe className="h-10 w-10 text-muted-foreground" />}
          <div className="min-w-0 flex-1">
            <p className="truncate font-semibold text-foreground">{location?.country || t('no_server_selected')}</p>
            <p className="truncate text-xs text-muted-foreground">{node?.name}</p>
          </div>
          <span
            data-testid="details-status"
            className={`rounded-full px-2.5 py-1 text-xs font-medium ${connected ? 'pulse-briefly bg-green-500/15 text-green-500' : 'bg-muted text-muted-foreground'}`}
          >
            {t(connected ? 'connected_status' : 'disconnected_status')}
          </span>
        </div>
        <div className="grid grid-cols-2 gap-3 rounded-2xl border border-border bg-card p-4 text-sm">
          <div>
            <p className="text-xs text-muted-foreground">{t('local_ip')}</p>
            <p className="font-mono text-foreground" data-testid="details-local-ip">{masked(realIp)}</p>
          </div>
          <div>
            <p className="text-xs text-muted-foreground">{t('vpn_ip')}</p>
            <p className="font-mono text-foreground" data-testid="details-vpn-ip">{masked(proxyIp)}</p>
          </div>
        </div>
        <div className="rounded-2xl border border-border bg-card p-4">
          <div className="flex items-center justify-between text-sm">
            <span className="font-semibold text-foreground">{t('realtime_speed')}</span>
            <span className="flex gap-3 tabular-nums">
              <span className="flex items-center gap-1 text-[#4ade80]" data-testid="details-download">
                <ArrowDown className="h-3.5 w-3.5" />
                {formatSpeed(speed.down)}
              </span>
              <span className="flex items-center gap-1 text-[#a855f7]" data-testid="details-upload">
                <ArrowUp className="h-3.5 w-3.5" />
                {formatSpeed(speed.up)}
              </span>
            </span>
          </div>
          <div className="mt-2 h-28">
            <ResponsiveContainer width="100%" height="100%">
              <AreaChart data={samples} margin={{ top: 4, right: 0, bottom: 0, left: 0 }}>
                <defs>
                  <linearGradient id="details-down" x1="0" y1="0" x2="0" y2="1">
                    <stop offset="5%" stopColor="#4ade80" stopOpacity={0.35} />
                    <stop offset="95%" stopColor="#4ade80" stopOpacity={0} />
                  </linearGradient>
                  <linearGradient id="details-up" x1="0" y1="0" x2="0" y2="1">
                    <stop offset="5%" stopColor="#a855f7" stopOpacity={0.35} />
                    <stop offset="95%" stopColor="#a855f7" stopOpacity={0} />
                  </linearGradient>
                </defs>
                <Area type="monotone" dataKey="download" stroke="#4ade80" fill="url(#details-down)" isAnimationActive={false} dot={false} />
                <Area type="monotone" dataKey="upload" stroke="#a855f7" fill="url(#details-up)" isAnimationActive={false} dot={false} />
              </AreaChart>
            </ResponsiveContainer>
          </div>
        </div>
        <dl className="divide-y divide-border/60 rounded-2xl border border-border bg-card">
          {rows.map(([key, value]) => (
            <div key={key} className="flex justify-between gap-3 px-4 py-2.5 text-sm" data-row={key}>
              <dt className="text-muted-foreground">{t(key)}</dt>
              <dd className="truncate text-right text-foreground">{value}</dd>
            </div>
          ))}
        </dl>
      </div>
    </motion.section>
  );
}
