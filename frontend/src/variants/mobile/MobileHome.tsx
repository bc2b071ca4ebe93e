import { Loader2, Shield, ShieldAlert, ShieldCheck, Zap } from 'lucide-react';
import { FlagIcon } from '../../components/FlagIcon';
import type { ConnectionState, Location } from '../../connection/logic';
import type { DictionaryKey } from '../../i18n/dictionary';
import { useLanguage } from '../../i18n/LanguageProvider';
import type { CountryNode, User } from '../../init/types';
import { formatUsageBytes, usageOf, usageTone } from './logic';

const BAND: Record<'connected' | 'connecting' | 'off', string> = {
  connected: 'bg-accent/90 text-accent-foreground',
  connecting: 'bg-primary/90 text-primary-foreground',
  off: 'bg-destructive/90 text-destructive-foreground',
};

function bandOf(state: ConnectionState): 'connected' | 'connecting' | 'off' {
  if (state === 'connected') return 'connected';
  if (state === 'connecting' || state === 'reconnecting') return 'connecting';
  return 'off';
}

/** The coloured band at the top of the home tab that says whether traffic is protected. */
export function MobileHeader({ state }: { state: ConnectionState }) {
  const { t } = useLanguage();
  const band = bandOf(state);
  const Icon = band === 'connected' ? ShieldCheck : band === 'connecting' ? Loader2 : ShieldAlert;
  const [title, subtitle]: [DictionaryKey, DictionaryKey] =
    band === 'connected'
      ? ['protected', 'connection_secure']
      : band === 'connecting'
        ? ['connecting_text', 'establishing_tunnel']
        : ['unprotected', 'connect_to_protect'];
  return (
    <header className={`drag-region flex items-center gap-3 px-4 py-3 ${BAND[band]}`} data-testid="mobile-header" data-band={band}>
      <Icon className={`h-6 w-6 shrink-0 ${band === 'connecting' ? 'animate-spin' : ''}`} aria-hidden />
      <div className="min-w-0">
        <p className="text-base font-semibold leading-tight">{t(title)}</p>
        <p className="truncate text-xs opacity-85">{t(subtitle)}</p>
      </div>
    </header>
  );
}

const BAR: Record<ReturnType<typeof usageTone>, string> = { red: 'bg-red-500', yellow: 'bg-yellow-500', normal: 'bg-accent' };

/** The plan's traffic and days; a tap opens the connection details. */
export function UsageCard({ user, onOpen }: { user: User | null; onOpen: () => void }) {
  const { t } = useLanguage();
  if (!user) return null;
  const usage = usageOf(user);
  return (
    <button
      type="button"
      onClick={onOpen}
      data-testid="usage-card"
      className="mx-4 mt-3 block w-[calc(100%-2rem)] rounded-2xl border border-border bg-card/90 p-4 text-left shadow-sm"
    >
      <div className="flex items-baseline justify-between gap-2 text-xs text-muted-foreground">
        <span className="truncate">
          {t('traffic_usage')} · <span className="text-foreground">{user.plan_name || t('free_plan')}</span>
        </span>
        <span className="shrink-0 tabular-nums">
          {t('used')} {formatUsageBytes(usage.used)} / {t('total')} {formatUsageBytes(usage.total)}
        </span>
      </div>
      <div className="mt-2 h-1.5 overflow-hidden rounded-full bg-muted">
        <div className={`h-full origin-left rounded-full ${BAR[usageTone(usage.percent)]}`} style={{ transform: `scaleX(${usage.percent / 100})` }} />
      </div>
      <div className="mt-3 grid grid-cols-3 gap-2 text-center">
        <Cell label={t('remaining_traffic')} value={formatUsageBytes(usage.remaining)} testId="usage-remaining" />
        <Cell label={t('remaining_days')} value={usage.daysLeft === null ? '∞' : String(usage.daysLeft)} testId="usage-days" />
        {/* Per-session counting is not kept on this build. */}
        <Cell label={t('session_usage')} value="0 B" testId="usage-session" />
      </div>
    </button>
  );
}

function Cell({ label, value, testId }: { label: string; value: string; testId: string }) {
  return (
    <div className="rounded-lg bg-muted/40 px-1 py-1.5">
      <p className="text-sm font-semibold tabular-nums text-foreground" data-testid={testId}>
        {value}
      </p>
      <p className="truncate text-[10px] text-muted-foreground">{label}</p>
    </div>
  );
}

interface ConnectPanelProps {
  state: ConnectionState;
  location: Location | null;
  node: CountryNode | null;
  fastest: boolean;
  onConnect: () => void;
  onDisconnect: () => void;
  onChoose: () => void;
}

/** The selection row and the one big button of the home tab. */
export function MobileConnectPanel({ state, location, node, fastest, onConnect, onDisconnect, onChoose }: ConnectPanelProps) {
  const { t } = useLanguage();
  const label = state === 'connected' ? 'connected_to' : state === 'connecting' ? 'connecting_status' : 'current_selection';
  const fastestLook = fastest || !location;
  const city = (location as (Location & { city?: string }) | null)?.city;
  return (
    <section className="mx-4 mb-4 rounded-2xl border border-border bg-card/95 p-4 shadow-lg" data-testid="connect-panel">
      <p className="text-xs text-muted-foreground">{t(label)}</p>
      <button type="button" onClick={onChoose} data-testid="selection-row" className="mt-2 flex w-full items-center gap-3 rounded-xl bg-muted/40 p-3 text-left hover:bg-muted/70">
        {fastestLook ? (
          <span className="flex h-8 w-8 items-center justify-center rounded-full bg-primary/15 text-primary">
            <Zap className="h-4 w-4" />
          </span>
        ) : (
          <FlagIcon code={location?.flagCode} size={32} />
        )}
        <span className="min-w-0 flex-1">
          <span className="block truncate text-sm font-semibold text-foreground" data-testid="selection-title">
            {fastestLook ? t('fastest_server') : location?.country}
          </span>
          <span className="block truncate text-xs text-muted-foreground" data-testid="selection-node">
            {node?.name || city || t('auto_select_optimal')}
          </span>
        </span>
      </button>
      {state === 'connected' ? (
        <button type="button" onClick={onDisconnect} data-testid="mobile-disconnect" className="mt-3 flex h-12 w-full items-center justify-center gap-2 rounded-xl bg-destructive font-semibold text-destructive-foreground">
          <Shield className="h-4 w-4" /> {t('disconnect')}
        </button>
      ) : state === 'connecting' || state === 'reconnecting' ? (
        <button type="button" onClick={onDisconnect} data-testid="mobile-cancel" className="mt-3 flex h-12 w-full items-center justify-center gap-2 rounded-xl bg-secondary font-semibold text-secondary-foreground">
          <Loader2 className="h-4 w-4 animate-spin" /> {t('cancel')}
        </button>
      ) : (
        <button type="button" onClick={onConnect} data-testid="mobile-connect" className="mt-3 flex h-12 w-full items-center justify-center gap-2 rounded-xl bg-primary font-semibold text-primary-foreground">
          <Zap className="h-4 w-4" /> {t('quick_connect')}
        </button>
      )}
    </section>
  );
}
