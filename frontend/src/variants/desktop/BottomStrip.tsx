import type { ConnectionState, IpInfo, Location } from '../../connection/logic';
import { maskIp } from '../../connection/logic';
import { useLanguage } from '../../i18n/LanguageProvider';
import type { CountryNode } from '../../init/types';
import { TrafficGraph } from '../../traffic/TrafficGraph';

interface BottomStripProps {
  state: ConnectionState;
  realIp: IpInfo | null;
  proxyIp: IpInfo | null;
  location: Location | null;
  node: CountryNode | null;
  connectionTime: string;
}

function Column({ label, value, title, testId }: { label: string; value: string; title?: string; testId?: string }) {
  return (
    <div className="min-w-0 shrink-0">
      <div className="text-[10px] font-medium tracking-wide text-muted-foreground uppercase">{label}</div>
      <div className="mt-0.5 max-w-[200px] truncate text-sm font-medium tabular-nums" title={title} data-testid={testId}>
        {value}
      </div>
    </div>
  );
}

/** The status strip along the bottom edge of the main view. */
export function BottomStrip({ state, realIp, proxyIp, location, node, connectionTime }: BottomStripProps) {
  const { t } = useLanguage();
  const exposed = state === 'disconnected';
  const connected = state === 'connected';
  return (
    <div
      className="@container absolute inset-x-0 bottom-0 z-10 flex h-[120px] items-stretch gap-5 border-t border-border/60 bg-card/70 px-5 py-4 backdrop-blur-xl"
      data-testid="bottom-strip"
      data-protected={connected}
    >
      <div className="flex min-w-0 flex-col justify-between gap-2">
        {exposed ? (
          <div className="flex min-w-0 items-center gap-2 text-sm">
            <span className="h-2.5 w-2.5 shrink-0 rounded-full bg-destructive shadow-[0_0_10px_2px_hsl(var(--destructive)/0.6)]" />
            <span className="font-semibold text-destructive" data-testid="strip-status">
              {t('unprotected')}
            </span>
            <span className="truncate text-xs text-muted-foreground">• {t('encrypt_activity')}</span>
          </div>
        ) : connected ? (
          <div className="flex items-center gap-2 text-sm">
            <span className="relative flex h-2.5 w-2.5">
              <span className="ping-briefly absolute inline-flex h-full w-full rounded-full bg-accent opacity-60" />
              <span className="relative h-2.5 w-2.5 rounded-full bg-accent" />
            </span>
            <span className="font-semibold text-accent" data-testid="strip-status">
              {t('protected')}
            </span>
            <span className="font-mono text-xs text-muted-foreground" data-testid="connection-time">
              {connectionTime}
            </span>
          </div>
        ) : (
          // Connecting or reconnecting: the desktop proxy is not (or no longer) pointed at a
          // working core, so nothing is protected yet and no clock runs.
          <div className="flex items-center gap-2 text-sm">
            <span className="h-2.5 w-2.5 shrink-0 animate-pulse rounded-full bg-warning" />
            <span className="font-semibold text-warning" data-testid="strip-status">
              {t('connecting_text')}
            </span>
          </div>
        )}
        <div className="flex gap-4 @[560px]:gap-6">
          {exposed ? (
            <>
              <Column label={t('your_ip')} value={maskIp(realIp?.ip)} testId="shown-ip" />
              <Column
                label={t('country')}
                value={realIp?.country || realIp?.countryCode || '...'}
                testId="shown-country"
              />
              <Column label={t('provider')} value={realIp?.isp || '...'} title={realIp?.isp ?? undefined} />
            </>
          ) : (
            <>
              <Column label={t('vpn_ip')} value={maskIp(proxyIp?.ip)} testId="shown-ip" />
              <Column
                label={t('country')}
                value={proxyIp?.country || proxyIp?.countryCode || location?.country || '...'}
                testId="shown-country"
              />
              <Column label={t('protocol')} value={node?.protocol ? node.protocol.toUpperCase() : 'Auto'} />
            </>
          )}
        </div>
      </div>
      {!exposed && <TrafficGraph connected={state === 'connected'} />}
    </div>
  );
}
