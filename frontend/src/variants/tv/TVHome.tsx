import { useEffect, useRef } from 'react';
import { Loader2, Zap } from 'lucide-react';
import { FlagIcon } from '../../components/FlagIcon';
import { maskIp, type ConnectionState, type IpInfo, type Location } from '../../connection/logic';
import { useLanguage } from '../../i18n/LanguageProvider';
import type { CountryNode, User } from '../../init/types';
import { FocusableButton, useTVFocus } from './focus';

/** Bytes for the television: B below 1 KiB, KB and MB with one decimal, then GB with two. */
export function formatTvBytes(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1_048_576) return `${(bytes / 1024).toFixed(1)} KB`;
  if (bytes < 1_073_741_824) return `${(bytes / 1_048_576).toFixed(1)} MB`;
  return `${(bytes / 1_073_741_824).toFixed(2)} GB`;
}

/** "h:mm:ss" from an hour on, else "m:ss". */
export function formatTvClock(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  const pad = (n: number) => String(n).padStart(2, '0');
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return h > 0 ? `${h}:${pad(m)}:${pad(s % 60)}` : `${m}:${pad(s % 60)}`;
}

interface CardProps {
  state: ConnectionState;
  location: Location | null;
  node: CountryNode | null;
  onConnect: () => void;
  onDisconnect: () => void;
}

export function TVConnectionCard({ state, location, node, onConnect, onDisconnect }: CardProps) {
  const { t } = useLanguage();
  const { activeRegion } = useTVFocus();
  const button = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (activeRegion === 'connection') button.current?.focus();
  }, [activeRegion]);
  const connected = state === 'connected';
  const connecting = state === 'connecting' || state === 'reconnecting';
  const lightning = !location || location.flagCode === '⚡';
  return (
    <section className="w-[640px] rounded-[32px] border border-border bg-card/85 p-10" data-testid="tv-connection-card" data-state={state}>
      <div className="flex items-center gap-6">
        {lightning ? (
          <span className="flex h-20 w-20 items-center justify-center rounded-full bg-primary/20 text-primary">
            <Zap className="h-10 w-10" />
          </span>
        ) : (
          <FlagIcon code={location?.flagCode} size={80} />
        )}
        <div className="min-w-0">
          <p className="truncate font-semibold text-foreground" style={{ fontSize: 'var(--tv-font-3xl)' }} data-testid="tv-card-title">
            {node?.name || location?.country || 'Auto'}
          </p>
          <p className="mt-1 flex items-center gap-3 text-muted-foreground" style={{ fontSize: 'var(--tv-font-lg)' }}>
            {connecting ? (
              <>
                <Loader2 className="h-5 w-5 animate-spin text-primary" /> {t('connecting')}
              </>
            ) : (
              <>
                <span className={`h-3 w-3 rounded-full ${connected ? 'bg-accent' : 'bg-destructive'}`} /> {t(connected ? 'connected' : 'disconnected')}
              </>
            )}
          </p>
        </div>
      </div>
      <FocusableButton
        ref={button}
        focusKey="connection-btn"
        variant={connected ? 'secondary' : 'primary'}
        disabled={connecting}
        onClick={connected ? onDisconnect : onConnect}
        className="mt-10 h-20 w-full"
      >
        {t(connected ? 'disconnect' : 'quick_connect')}
      </FocusableButton>
      {state === 'disconnected' && !location && (
        <p className="mt-4 text-center text-muted-foreground" style={{ fontSize: 'var(--tv-font-md)' }}>
          {t('press_select_to_connect')}
        </p>
      )}
    </section>
  );
}

interface PanelProps {
  user: User | null;
  connectionTime: number;
  realIp: IpInfo | null;
  proxyIp: IpInfo | null;
}

/** Whole days, rounded up, until an expiry in Unix seconds; negative once it has passed. */
function daysUntil(expiry: number): number {
  return Math.ceil((expiry - Date.now() / 1000) / 86400);
}

export function TVUserPanel({ user, connectionTime, realIp, proxyIp }: PanelProps) {
  const { t } = useLanguage();
  const used = (user?.upload_traffic ?? 0) + (user?.download_traffic ?? 0);
  const total = user?.transfer_enable ?? 0;
  const share = total > 0 ? Math.min((used / total) * 100, 100) : 0;
  const remaining = Math.max(total - used, 0);
  const expiry = user?.expired_at;
  const days = expiry ? daysUntil(expiry) : null;
  const line = { fontSize: 'var(--tv-font-md)' };
  return (
    <section className="w-[520px] space-y-6 rounded-[32px] border border-border bg-card/85 p-10" data-testid="tv-user-panel">
      <div>
        <p className="truncate font-semibold text-foreground" style={{ fontSize: 'var(--tv-font-xl)' }}>
          {user?.email || t('guest')}
        </p>
        {user?.plan_name && <p className="text-muted-foreground" style={line}>{user.plan_name}</p>}
      </div>
      <div>
        <p className="flex justify-between text-muted-foreground" style={line}>
          <span>{t('traffic')}</span>
          <span className="text-foreground" data-testid="tv-remaining">
            {formatTvBytes(remaining)} {t('remaining')}
          </span>
        </p>
        <div className="mt-2 h-3 overflow-hidden rounded-full bg-muted">
          <div className="h-full origin-left rounded-full bg-primary" style={{ transform: `scaleX(${share / 100})` }} />
        </div>
        <p className="mt-2 text-right text-muted-foreground" style={line}>
          {formatTvBytes(used)} / {formatTvBytes(total)}
        </p>
      </div>
      {expiry ? (
        <p className={days !== null && days <= 7 ? 'text-yellow-500' : 'text-muted-foreground'} style={line} data-testid="tv-expiry">
          {new Date(expiry * 1000).toLocaleDateString('zh-CN', { month: 'short', day: 'numeric' })}
          {days !== null && days <= 7 ? ` (${days} ${t('days_left')})` : ''}
        </p>
      ) : null}
      {connectionTime > 0 && (
        <p className="flex justify-between text-muted-foreground" style={line}>
          <span>{t('connection_time')}</span>
          <span className="font-mono text-foreground">{formatTvClock(connectionTime)}</span>
        </p>
      )}
      <p className="flex justify-between text-muted-foreground" style={line}>
        {proxyIp ? (
          <>
            <span>{t('protected_ip')}</span>
            <span className="font-mono text-accent" data-testid="tv-ip">{maskIp(proxyIp.ip)}</span>
          </>
        ) : (
          <>
            <span>{t('your_ip')}</span>
            <span className="font-mono text-foreground" data-testid="tv-ip">{maskIp(realIp?.ip)}</span>
          </>
        )}
      </p>
    </section>
  );
}
