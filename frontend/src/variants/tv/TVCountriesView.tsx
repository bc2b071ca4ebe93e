import { useEffect, useState } from 'react';
import { ArrowLeft, Loader2, RefreshCw, Zap } from 'lucide-react';
import { FlagIcon } from '../../components/FlagIcon';
import { AUTO_LOCATION, type ConnectionState, type Location } from '../../connection/logic';
import { useLanguage } from '../../i18n/LanguageProvider';
import { useSubscription } from '../../init/subscription';
import type { CountryInfo, CountryNode } from '../../init/types';
import { useDelayTest } from '../../nodes/useDelayTest';
import { FocusableButton, FocusableCard, FocusableNodeCard, useTVFocus } from './focus';
import { Hints } from './TVNavMenu';

export const TV_TEST_DELAY_MS = 500;
export const TV_REFRESH_TEST_DELAY_MS = 1000;

/** The badge of a delay: emerald up to 200 ms, amber above, rose above 500 ms or on a time-out. */
export function delayBadge(delay: number | undefined): { text: string; tone: 'emerald' | 'amber' | 'rose' } | null {
  if (delay === undefined) return null;
  if (delay === -1) return { text: 'timeout', tone: 'rose' };
  return { text: `${delay}ms`, tone: delay > 500 ? 'rose' : delay > 200 ? 'amber' : 'emerald' };
}

const TONE = { emerald: 'bg-emerald-500/20 text-emerald-400', amber: 'bg-amber-500/20 text-amber-400', rose: 'bg-rose-500/20 text-rose-400' };

function Badge({ delay }: { delay: number | undefined }) {
  const badge = delayBadge(delay);
  if (!badge) return null;
  return (
    <span className={`rounded-full px-3 py-1 font-mono ${TONE[badge.tone]}`} style={{ fontSize: 'var(--tv-font-sm)' }}>
      {badge.text}
    </span>
  );
}

const locationOf = (country: CountryInfo): Location => ({ id: country.code, country: country.name, flagCode: country.code });

interface Props {
  connectionState: ConnectionState;
  activeLocation: Location | null;
  onSelect: (location: Location, node?: CountryNode) => void;
}

/** Countries as a grid of cards, and a country's nodes, chosen with the remote. */
export function TVCountriesView({ connectionState, activeLocation, onSelect }: Props) {
  const { t } = useLanguage();
  const { groupedNodes, loading, fetchSubscription } = useSubscription();
  const delay = useDelayTest();
  const { activeRegion } = useTVFocus();
  const [open, setOpen] = useState<CountryInfo | null>(null);
  const total = groupedNodes?.totalCount ?? 0;
  const connected = connectionState === 'connected';
  const startTest = delay.testAllDelays;

  useEffect(() => {
    if (total === 0) return;
    const id = setTimeout(() => void startTest(), TV_TEST_DELAY_MS);
    return () => clearTimeout(id);
  }, [total, startTest]);

  useEffect(() => {
    if (activeRegion === 'content') document.querySelector<HTMLElement>('[data-tv-countries] [role="button"][data-tv-focusable]:not([data-tv-disabled])')?.focus();
  }, [activeRegion, open]);

  const refresh = async () => {
    await fetchSubscription();
    setTimeout(() => void startTest(true), TV_REFRESH_TEST_DELAY_MS);
  };

  const chooseCountry = (country: CountryInfo) => {
    const nodes = groupedNodes?.nodesByCountry[country.code] ?? [];
    if (nodes.length === 1) onSelect(locationOf(country), nodes[0]);
    else setOpen(country);
  };

  const countries = groupedNodes?.countries ?? [];
  return (
    <div className="flex h-full flex-col" data-tv-countries="" data-testid="tv-countries">
      <div className="mb-8 flex items-center gap-6">
        <h2 className="font-bold text-foreground" style={{ fontSize: 'var(--tv-font-3xl)' }}>
          {t('select_server')}
        </h2>
        {delay.testing && (
          <span className="flex items-center gap-2 text-muted-foreground" style={{ fontSize: 'var(--tv-font-md)' }}>
            <Loader2 className="h-5 w-5 animate-spin" /> {t('testing')}
          </span>
        )}
        <FocusableButton focusKey="refresh" variant="secondary" onClick={() => void refresh()} className="ml-auto h-14 w-14 !px-0" aria-label={t('refresh_subscription')}>
          <RefreshCw className={`h-6 w-6 ${loading ? 'animate-spin' : ''}`} />
        </FocusableButton>
      </div>
      {loading && countries.length === 0 ? (
        <div className="flex flex-1 items-center justify-center gap-4 text-muted-foreground" style={{ fontSize: 'var(--tv-font-xl)' }}>
          <Loader2 className="h-10 w-10 animate-spin" /> {t('loading')}
        </div>
      ) : open ? (
        <div>
          <div className="mb-6 flex items-center gap-5">
            <FocusableButton focusKey="back" variant="secondary" onClick={() => setOpen(null)} className="h-14">
              <ArrowLeft className="h-6 w-6" /> {t('back')}
            </FocusableButton>
            <FlagIcon code={open.code} size={32} />
            <span className="font-semibold text-foreground" style={{ fontSize: 'var(--tv-font-2xl)' }}>
              {open.name}
            </span>
          </div>
          <div className="grid grid-cols-3 gap-5">
            {(groupedNodes?.nodesByCountry[open.code] ?? []).map((node) => (
              <FocusableNodeCard
                key={node.name}
                focusKey={`node-${node.name}`}
                active={connected && activeLocation?.id === open.code}
                onSelect={() => onSelect(locationOf(open), node)}
                className="flex items-center justify-between rounded-2xl bg-card/90 p-6"
              >
                <span className="min-w-0">
                  <span className="block truncate font-semibold text-foreground" style={{ fontSize: 'var(--tv-font-lg)' }}>
                    {node.name}
                  </span>
                  <span className="uppercase text-muted-foreground" style={{ fontSize: 'var(--tv-font-sm)' }}>
                    {node.protocol}
                  </span>
                </span>
                <Badge delay={delay.delays.get(node.name)} />
              </FocusableNodeCard>
            ))}
          </div>
        </div>
      ) : (
        <div className="grid grid-cols-4 gap-5">
          <FocusableCard focusKey="auto-connect" variant="accent" onSelect={() => onSelect(AUTO_LOCATION)} className="flex flex-col gap-3 rounded-2xl bg-primary/15 p-6">
            <Zap className="h-12 w-12 text-primary" />
            <span className="font-semibold text-foreground" style={{ fontSize: 'var(--tv-font-lg)' }}>
              {t('fastest_server')}
            </span>
            <span className="text-muted-foreground" style={{ fontSize: 'var(--tv-font-sm)' }}>
              {t('auto_select_best')}
            </span>
          </FocusableCard>
          {countries.map((country) => {
            const nodes = groupedNodes?.nodesByCountry[country.code] ?? [];
            const here = connected && activeLocation?.id === country.code;
            return (
              <FocusableCard key={country.code} focusKey={`country-${country.code}`} active={here} onSelect={() => chooseCountry(country)} className="relative flex flex-col gap-3 rounded-2xl bg-card/90 p-6">
                <FlagIcon code={country.code} size={48} />
                <span className="font-semibold text-foreground" style={{ fontSize: 'var(--tv-font-lg)' }}>
                  {country.name}
                </span>
                <span className="flex items-center justify-between text-muted-foreground" style={{ fontSize: 'var(--tv-font-sm)' }}>
                  {nodes.length} {t('nodes')}
                  <Badge delay={delay.getCountryBestDelay(nodes)} />
                </span>
                {here && <span className="pulse-briefly absolute right-4 top-4 h-4 w-4 rounded-full bg-accent" aria-hidden />}
              </FocusableCard>
            );
          })}
        </div>
      )}
      <Hints items={[['◀▶▲▼', t('navigate')], ['OK', t('select')], ['BACK', t('go_back')]]} />
    </div>
  );
}
