import { useState } from 'react';
import { Info, Loader2, Power, RefreshCw } from 'lucide-react';
import { motion } from 'motion/react';
import { FlagIcon } from '../../components/FlagIcon';
import type { ConnectionState, IpInfo, Location } from '../../connection/logic';
import { useLanguage } from '../../i18n/LanguageProvider';
import type { CountryNode } from '../../init/types';
import { GlowBorder } from '../../ui/GlowBorder';

export interface ConnectionCardProps {
  state: ConnectionState;
  location: Location | null;
  node: CountryNode | null;
  proxyIp: IpInfo | null;
  availableCountries: string[];
  onConnect: () => void;
  onDisconnect: () => void;
  onCancel: () => void;
  onChangeServer?: () => void;
}

/** The location shown: the fastest choice becomes the proxy address's country once known. */
export function displayLocation(location: Location | null, proxyIp: IpInfo | null): Location | null {
  if (location?.id === 'auto' && proxyIp?.countryCode) {
    return { id: proxyIp.countryCode, flagCode: proxyIp.countryCode, country: proxyIp.country || proxyIp.countryCode };
  }
  return location;
}

export function ConnectionCard({ state, location, node, proxyIp, availableCountries, onConnect, onDisconnect, onCancel, onChangeServer }: ConnectionCardProps) {
  const { t } = useLanguage();
  const [tipOpen, setTipOpen] = useState(false);
  if (state === 'reconnecting') return null;
  const shown = state === 'connected' ? displayLocation(location, proxyIp) : location;
  const specific = shown !== null && shown.id !== 'auto';
  const title = specific ? (node?.name ?? `${shown.country} ${t('fastest_server')}`) : t('fastest_server');
  const flag = specific ? shown.flagCode || shown.id : (availableCountries[0] ?? null);
  if (state === 'connected' && !shown) return null;

  const flagView = flag ? <FlagIcon code={flag} size={36} /> : <span className="flex h-9 w-9 items-center justify-center text-2xl" data-testid="globe-glyph">🌐</span>;
  return (
    <motion.div
      data-testid="connection-card"
      data-state={state}
      initial={{ opacity: 0, y: -8 }}
      animate={{ opacity: 1, y: 0 }}
      transition={{ duration: 0.25 }}
      className="relative w-[480px] max-w-[calc(100%-32px)]"
    >
      {state === 'connected' && <div aria-hidden className="absolute -inset-6 rounded-[40px] bg-accent/20 blur-3xl" />}
      <div className="relative rounded-3xl border border-border/70 bg-card/75 p-5 shadow-2xl shadow-black/30 backdrop-blur-xl">
        <div className="flex items-center gap-3.5">
          {flagView}
          <div className="min-w-0 flex-1">
            <div className="truncate text-base font-semibold" data-testid="card-title">
              {title}
            </div>
            {state === 'connected' && shown && <div className="truncate text-xs text-muted-foreground">{shown.country}</div>}
            {state === 'connecting' && <div className="text-xs text-muted-foreground">{t('assigning_ip')}</div>}
            {state === 'disconnected' && !specific && (
              <div className="mt-1 flex items-center gap-1.5 text-xs text-muted-foreground">
                <span>{t('auto_selected_from')}</span>
                {availableCountries.length === 0 ? (
                  <span>🌐</span>
                ) : (
                  <span className="flex items-center gap-1">
                    <span className="flex -space-x-1">
                      {availableCountries.slice(0, 3).map((c) => (
                        <FlagIcon key={c} code={c} size={16} className="ring-2 ring-card" />
                      ))}
                    </span>
                    {availableCountries.length > 3 && <span>+{availableCountries.length - 3}</span>}
                  </span>
                )}
                <span className="relative">
                  <button
                    type="button"
                    aria-label="info"
                    onClick={() => setTipOpen((o) => !o)}
                    onMouseEnter={() => setTipOpen(true)}
                    onMouseLeave={() => setTipOpen(false)}
                    className="flex text-muted-foreground hover:text-foreground"
                  >
                    <Info className="h-3.5 w-3.5" />
                  </button>
                  {tipOpen && (
                    <span role="tooltip" className="absolute top-5 left-1/2 z-20 w-56 -translate-x-1/2 rounded-md border border-border bg-popover px-2.5 py-1.5 text-[11px] text-popover-foreground shadow-lg">
                      延迟测试会自动选择延迟最低的服务器
                    </span>
                  )}
                </span>
              </div>
            )}
          </div>
        </div>
        <div className="mt-4 flex justify-center">
          {state === 'disconnected' && (
            <GlowBorder animated animation="rotate">
              <button
                type="button"
                onClick={onConnect}
                className="flex h-12 w-[280px] items-center justify-center gap-2 rounded-full bg-primary text-base font-semibold text-primary-foreground transition-[filter] hover:brightness-110"
                data-testid="connect-button"
              >
                <Power className="h-4 w-4" />
                {t('connect')}
              </button>
            </GlowBorder>
          )}
          {state === 'connecting' && (
            <button
              type="button"
              onClick={onCancel}
              disabled
              className="flex h-12 w-[280px] items-center justify-center gap-2 rounded-full bg-secondary text-sm font-medium text-secondary-foreground disabled:cursor-not-allowed disabled:opacity-80"
            >
              <Loader2 className="h-4 w-4 animate-spin" />
              {t('cancel')}
            </button>
          )}
          {state === 'connected' && (
            <div className="flex w-full gap-3">
              <button
                type="button"
                onClick={onChangeServer}
                disabled={!onChangeServer}
                className="flex h-[47px] flex-1 items-center justify-center gap-2 rounded-full border border-border bg-secondary/70 text-sm font-medium transition-colors hover:bg-secondary disabled:opacity-50"
              >
                <RefreshCw className="h-4 w-4" />
                {t('change_server')}
              </button>
              <GlowBorder color="accent" className="flex-1">
                <button
                  type="button"
                  onClick={onDisconnect}
                  className="flex h-11 w-full items-center justify-center gap-2 rounded-full bg-secondary text-sm font-medium text-foreground transition-colors hover:bg-destructive hover:text-destructive-foreground"
                  data-testid="disconnect-button"
                >
                  <Power className="h-4 w-4" />
                  {t('disconnect')}
                </button>
              </GlowBorder>
            </div>
          )}
        </div>
      </div>
    </motion.div>
  );
}
