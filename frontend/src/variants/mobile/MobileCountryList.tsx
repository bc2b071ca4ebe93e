import { useEffect, useState } from 'react';
import { ChevronDown, Loader2, Search, Zap } from 'lucide-react';
import { FlagIcon } from '../../components/FlagIcon';
import type { Location } from '../../connection/logic';
import { useLanguage } from '../../i18n/LanguageProvider';
import { useSubscription } from '../../init/subscription';
import type { CountryInfo, CountryNode } from '../../init/types';
import { useProxyMode } from '../../nodes/useProxyMode';
import { TONE_CLASS, nodeDelayTone, useDelayTest } from '../../nodes/useDelayTest';
import { useFailureToast } from '../../shell/useFailureToast';
import { useLatest } from '../../shell/useLatest';
import { AUTO_TEST_DELAY_MS, REFRESH_TEST_DELAY_MS } from '../desktop/NodeSidebar';
import { phoneCountries } from './logic';
import { PullToRefresh } from './PullToRefresh';

const MODE_LABELS = { rule: '规则', global: '全局', direct: '直连' } as const;

export const locationOf = (country: CountryInfo): Location => ({ id: country.code, country: country.name, flagCode: country.code });

interface Props {
  onSelect: (location: Location, node: CountryNode) => void;
  onFastest?: () => void;
}

/** The countries tab: proxy mode, search, and every country with its nodes and delays. */
export function MobileCountryList({ onSelect, onFastest }: Props) {
  const { t } = useLanguage();
  const { groupedNodes, loading, fetchSubscription } = useSubscription();
  const delay = useDelayTest();
  const proxyMode = useProxyMode();
  const fail = useFailureToast();
  const [search, setSearch] = useState('');
  const [expanded, setExpanded] = useState<string | null>(null);
  const total = groupedNodes?.totalCount ?? 0;
  const listed = phoneCountries(groupedNodes, search);

  const startTest = delay.testAllDelays;
  // Only a change of the node list starts a test; the cache clock does not.
  const cacheValid = useLatest(delay.isCacheValid);
  useEffect(() => {
    if (total === 0 || cacheValid.current) return;
    const id = setTimeout(() => void startTest(), AUTO_TEST_DELAY_MS);
    return () => clearTimeout(id);
  }, [total, startTest, cacheValid]);

  const refresh = async () => {
    await fetchSubscription();
    setTimeout(() => void startTest(true), REFRESH_TEST_DELAY_MS);
  };

  const choose = (country: CountryInfo) => {
    const nodes = groupedNodes?.nodesByCountry[country.code] ?? [];
    if (nodes[0]) onSelect(locationOf(country), nodes[0]);
  };

  return (
    <div className="flex h-full flex-col" data-testid="mobile-countries">
      <div className="drag-region space-y-3 border-b border-border/60 px-4 pb-3 pt-4">
        <div className="flex items-center justify-between">
          <h2 className="text-lg font-semibold text-foreground">{t('nodes_title')}</h2>
          {delay.testing && (
            <span className="flex items-center gap-1 text-xs text-muted-foreground" data-testid="delay-testing">
              <Loader2 className="h-3 w-3 animate-spin" /> 测试中...
            </span>
          )}
        </div>
        <label className="flex h-10 items-center gap-2 rounded-xl bg-muted/50 px-3">
          <Search className="h-4 w-4 text-muted-foreground" />
          <input
            value={search}
            onChange={(e) => setSearch(e.target.value)}
            placeholder={t('search_nodes')}
            data-testid="mobile-search"
            className="min-w-0 flex-1 bg-transparent text-sm text-foreground outline-none placeholder:text-muted-foreground"
          />
        </label>
        <div className="grid grid-cols-3 gap-1 rounded-xl bg-muted/40 p-1" data-testid="mobile-proxy-mode">
          {proxyMode.modes.map((m) => (
            <button
              key={m.value}
              type="button"
              disabled={proxyMode.switching}
              aria-pressed={proxyMode.mode === m.value}
              onClick={() => void proxyMode.setMode(m.value).catch(fail('err_operation_failed'))}
              className={`h-8 rounded-lg text-xs font-medium ${proxyMode.mode === m.value ? 'bg-primary text-primary-foreground' : 'text-muted-foreground'}`}
            >
              {MODE_LABELS[m.value]}
            </button>
          ))}
        </div>
      </div>
      <PullToRefresh onRefresh={refresh} disabled={loading} className="min-h-0 flex-1 px-4 py-3">
        {loading && listed.length === 0 ? (
          <div className="flex justify-center py-10">
            <Loader2 className="h-6 w-6 animate-spin text-muted-foreground" />
          </div>
        ) : listed.length === 0 ? (
          <p className="py-10 text-center text-sm text-muted-foreground" data-testid="no-servers">
            {t('no_servers_found')}
          </p>
        ) : (
          <ul className="space-y-2">
            {search === '' && total > 0 && (
              <li>
                <button
                  type="button"
                  data-testid="mobile-fastest"
                  onClick={() => (onFastest ? onFastest() : listed[0] && choose(listed[0].country))}
                  className="flex w-full items-center gap-3 rounded-2xl border border-primary/40 bg-primary/10 p-3 text-left"
                >
                  <span className="flex h-8 w-8 items-center justify-center rounded-full bg-primary text-primary-foreground">
                    <Zap className="h-4 w-4" />
                  </span>
                  <span className="min-w-0 flex-1">
                    <span className="block text-sm font-semibold text-foreground">{t('fastest_server')}</span>
                    <span className="block text-xs text-muted-foreground">{t('auto_select_best')}</span>
                  </span>
                  <span className="text-xs text-muted-foreground">
                    {total} {t('nodes_available')}
                  </span>
                </button>
              </li>
            )}
            {listed.map(({ country, nodes }) => {
              const best = delay.getCountryBestDelay(nodes);
              const open = expanded === country.code;
              return (
                <li key={country.code} className="overflow-hidden rounded-2xl border border-border bg-card" data-country={country.code}>
                  <div className="flex items-center gap-3 p-3">
                    <button type="button" onClick={() => setExpanded(open ? null : country.code)} className="flex min-w-0 flex-1 items-center gap-3 text-left" data-testid="country-toggle">
                      <FlagIcon code={country.code} size={32} />
                      <span className="min-w-0 flex-1">
                        <span className="block truncate text-sm font-semibold text-foreground">{country.name}</span>
                        <span className="block text-xs text-muted-foreground">
                          {nodes.length} {t('servers')}
                        </span>
                      </span>
                      {best !== undefined && <span className={`text-xs tabular-nums ${TONE_CLASS[nodeDelayTone(best)]}`}>{best}ms</span>}
                      <ChevronDown className={`h-4 w-4 text-muted-foreground transition-transform ${open ? 'rotate-180' : ''}`} />
                    </button>
                    <button type="button" onClick={() => choose(country)} data-testid="country-connect" className="rounded-lg bg-primary/15 px-3 py-1.5 text-xs font-semibold text-primary">
                      {t('connect')}
                    </button>
                  </div>
                  {open && (
                    <ul className="border-t border-border/60" data-testid="country-nodes">
                      {nodes.map((node) => {
                        const shown = delay.getDelayDisplay(node.name);
                        return (
                          <li key={node.name}>
                            <button type="button" onClick={() => onSelect(locationOf(country), node)} data-node={node.name} className="flex w-full items-center gap-3 px-4 py-2.5 text-left hover:bg-muted/50">
                              <span className="min-w-0 flex-1 truncate text-sm text-foreground">{node.name}</span>
                              <span className="text-[10px] uppercase text-muted-foreground">{node.protocol}</span>
                              {shown && <span className={`w-12 text-right text-xs tabular-nums ${TONE_CLASS[shown.tone]}`}>{shown.text}</span>}
                            </button>
                          </li>
                        );
                      })}
                    </ul>
                  )}
                </li>
              );
            })}
          </ul>
        )}
      </PullToRefresh>
    </div>
  );
}
