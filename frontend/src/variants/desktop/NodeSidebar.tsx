import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { ChevronDown, ChevronRight, Gift, Loader2, RefreshCw, Search, Server, Timer } from 'lucide-react';
import { appConfig } from '../../appConfig';
import { FlagIcon } from '../../components/FlagIcon';
import type { Location } from '../../connection/logic';
import { useLanguage } from '../../i18n/LanguageProvider';
import { useSubscription } from '../../init/subscription';
import type { CountryNode } from '../../init/types';
import { filterCountries } from '../../nodes/filter';
import { TONE_CLASS, countryDelayTone, testAllDelays, useDelayTest } from '../../nodes/useDelayTest';
import { GlowBorder } from '../../ui/GlowBorder';
import { AdvancedTab } from './AdvancedTab';

/** First delay test after the node list appears, unless the cache is still fresh. */
export const AUTO_TEST_DELAY_MS = 500;
export const REFRESH_TEST_DELAY_MS = 1000;

interface NodeSidebarProps {
  onConnect: (location?: Location, node?: CountryNode) => void;
  onViewChange: (view: string) => void;
}

/** The hint label beside each control; the keys below are the ones these labels name. */
export const SHORTCUT_HINTS = { search: 'ctrl + F', countries: 'ctrl + 2', advanced: 'ctrl + 3' } as const;

/** What a key press does in the sidebar: the keys its hint labels name, with Control alone. */
export function sidebarShortcut(e: Pick<KeyboardEvent, 'key' | 'code' | 'ctrlKey' | 'altKey' | 'metaKey' | 'shiftKey'>): 'search' | 'countries' | 'advanced' | null {
  if (!e.ctrlKey || e.altKey || e.metaKey || e.shiftKey) return null;
  // By physical key first, so the shortcuts work with any keyboard layout.
  if (e.code === 'KeyF' || e.key.toLowerCase() === 'f') return 'search';
  if (e.code === 'Digit2' || e.code === 'Numpad2' || e.key === '2') return 'countries';
  if (e.code === 'Digit3' || e.code === 'Numpad3' || e.key === '3') return 'advanced';
  return null;
}

function Hint({ children }: { children: string }) {
  return <kbd className="rounded border border-border bg-muted/60 px-1 font-sans text-[9px] leading-4 text-muted-foreground">{children}</kbd>;
}

function IconAction({ label, onClick, disabled, spinning, children }: { label: string; onClick: () => void; disabled: boolean; spinning: boolean; children: ReactNode }) {
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      onClick={onClick}
      disabled={disabled}
      className="group relative flex h-7 w-7 items-center justify-center rounded-md text-muted-foreground transition-colors hover:bg-muted hover:text-foreground disabled:opacity-60"
    >
      <span className={spinning ? 'animate-spin' : ''}>{children}</span>
    </button>
  );
}

/** The left column: search, protocol filter, countries with their nodes, and the advanced tab. */
export function NodeSidebar({ onConnect, onViewChange }: NodeSidebarProps) {
  const { t } = useLanguage();
  const { groupedNodes, loading, fetchSubscription } = useSubscription();
  const delay = useDelayTest();
  const [tab, setTab] = useState<'countries' | 'advanced'>('countries');
  const [search, setSearch] = useState('');
  const [expanded, setExpanded] = useState<string | null>(null);
  const [protocol, setProtocol] = useState<string | null>(null);

  const searchField = useRef<HTMLInputElement>(null);

  // The keys the hint labels show. The sidebar exists only in the main window's main view, so
  // the keys do nothing on the sign-in screens.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const action = sidebarShortcut(e);
      if (!action) return;
      e.preventDefault();
      if (action === 'search') {
        // The search filters the country list, so that tab comes forward with the field.
        setTab('countries');
        searchField.current?.focus();
        searchField.current?.select();
      } else {
        setTab(action);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const listed = useMemo(() => filterCountries(groupedNodes, search, protocol), [groupedNodes, search, protocol]);
  const hasNodes = (groupedNodes?.totalCount ?? 0) > 0;

  useEffect(() => {
    if (!hasNodes || delay.isCacheValid) return;
    const timer = setTimeout(() => void testAllDelays(), AUTO_TEST_DELAY_MS);
    return () => clearTimeout(timer);
  }, [hasNodes, delay.isCacheValid]);

  const refresh = async () => {
    await fetchSubscription();
    setTimeout(() => void testAllDelays(true), REFRESH_TEST_DELAY_MS);
  };

  const allNodes = useMemo(() => Object.values(groupedNodes?.nodesByCountry ?? {}).flat(), [groupedNodes]);
  const fastest = delay.getFastestDelay(allNodes);
  const locationOf = (code: string, name: string): Location => ({ id: code, country: name, flagCode: code });

  return (
    <aside className="relative z-10 flex h-full w-[260px] shrink-0 flex-col border-r border-border/70 bg-card/50 backdrop-blur-xl" data-testid="node-sidebar">
      <div className="drag-region flex items-center gap-2 px-4 pt-10 pb-3">
        <img src="/app-icon.png" width={24} height={24} alt="" className="h-6 w-6 rounded-md" />
        <span className="font-semibold tracking-tight">{appConfig.displayName}</span>
      </div>
      <div className="px-3">
        <label className="flex h-9 items-center gap-2 rounded-lg border border-border bg-background/50 px-2.5 focus-within:border-primary/60">
          <Search className="h-3.5 w-3.5 shrink-0 text-muted-foreground" />
          <input
            ref={searchField}
            data-testid="node-search"
            value={search}
            onChange={(e) => setSearch(e.target.value)}
            placeholder={t('search_placeholder')}
            aria-label={t('search_placeholder')}
            className="h-full min-w-0 flex-1 bg-transparent text-sm outline-none placeholder:text-muted-foreground/70"
          />
          <Hint>{SHORTCUT_HINTS.search}</Hint>
        </label>
      </div>
      <div className="mt-2 flex flex-col px-3">
        {(
          [
            ['countries', t('countries'), SHORTCUT_HINTS.countries],
            ['advanced', t('advanced_settings'), SHORTCUT_HINTS.advanced],
          ] as const
        ).map(([id, label, hint]) => (
          <button
            key={id}
            type="button"
            onClick={() => setTab(id)}
            aria-pressed={tab === id}
            data-tab={id}
            className={`flex h-8 items-center justify-between border-l-2 px-2.5 text-left text-sm transition-colors ${tab === id ? 'border-primary bg-primary/5 font-medium text-foreground' : 'border-transparent text-muted-foreground hover:text-foreground'}`}
          >
            {label}
            <Hint>{hint}</Hint>
          </button>
        ))}
      </div>
      <div className="no-scrollbar mt-2 flex gap-3 overflow-x-auto px-4 text-[11px] whitespace-nowrap" data-testid="protocol-filter">
        <button type="button" onClick={() => setProtocol(null)} className={`pb-1 ${protocol === null ? 'border-b-2 border-primary text-foreground' : 'text-muted-foreground hover:text-foreground'}`}>
          {t('all')} ({groupedNodes?.totalCount ?? 0})
        </button>
        {(groupedNodes?.protocolStats ?? []).slice(0, 4).map((p) => (
          <button
            key={p.protocol}
            type="button"
            onClick={() => setProtocol(p.protocol)}
            className={`pb-1 ${protocol === p.protocol ? 'border-b-2 border-primary text-foreground' : 'text-muted-foreground hover:text-foreground'}`}
          >
            {p.protocol.toUpperCase()} ({p.count})
          </button>
        ))}
      </div>
      <div className="px-3 pt-2 pb-1">
        <GlowBorder animated animation="rotate" radius={12} className="w-full">
          <button type="button" onClick={() => onViewChange('shop')} className="flex w-full items-center gap-2.5 rounded-[11px] bg-card px-3 py-2 text-left" data-testid="purchase-banner">
            <Gift className="pulse-briefly h-5 w-5 shrink-0 text-primary" />
            <span className="min-w-0 flex-1">
              <span className="block text-sm font-semibold">{t('get_worldwide')}</span>
              <span className="block truncate text-[11px] text-muted-foreground">{t('coverage_vpn_plus')}</span>
            </span>
            <ChevronRight className="h-4 w-4 text-muted-foreground" />
          </button>
        </GlowBorder>
      </div>
      {tab === 'advanced' ? (
        <AdvancedTab />
      ) : (
        <div className="flex min-h-0 flex-1 flex-col">
          <div className="flex items-center justify-between px-4 pt-2 pb-1">
            <span className="text-xs font-medium tracking-wide text-muted-foreground uppercase">
              {t('countries')} ({listed.length})
            </span>
            <div className="flex gap-0.5">
              <IconAction label="更新节点" onClick={() => void refresh()} disabled={loading} spinning={loading}>
                <RefreshCw className="h-3.5 w-3.5" />
              </IconAction>
              <IconAction label="测试延迟" onClick={() => void testAllDelays(true)} disabled={delay.testing} spinning={delay.testing}>
                {delay.testing ? <Loader2 className="h-3.5 w-3.5" /> : <Timer className="h-3.5 w-3.5" />}
              </IconAction>
            </div>
          </div>
          <ul className="custom-scrollbar min-h-0 flex-1 overflow-y-auto px-2 pb-3" data-testid="country-list">
            {hasNodes && (
              <li>
                <button type="button" onClick={() => onConnect()} className="flex w-full items-center gap-2.5 rounded-lg px-2 py-2 text-sm hover:bg-muted/60" data-testid="fastest-row">
                  <span className="flex h-5 w-5 items-center justify-center rounded-full bg-primary/15 text-xs">⚡</span>
                  <span className="flex-1 text-left">{t('fastest_country')}</span>
                  {delay.testing ? (
                    <span className="text-xs text-muted-foreground">...</span>
                  ) : fastest !== undefined ? (
                    <span className="text-xs font-medium text-accent" data-testid="fastest-delay">
                      {fastest}ms
                    </span>
                  ) : null}
                </button>
              </li>
            )}
            {loading && !hasNodes && (
              <li className="flex flex-col items-center gap-2 py-8 text-xs text-muted-foreground">
                <Loader2 className="h-5 w-5 animate-spin" />
                加载节点中...
              </li>
            )}
            {!loading && !hasNodes && (
              <li className="flex flex-col items-center gap-1.5 px-3 py-8 text-center" data-testid="no-nodes">
                <span className="text-sm font-medium">暂无可用节点</span>
                <span className="text-xs text-muted-foreground">请购买套餐后获取订阅</span>
                <button type="button" onClick={() => onViewChange('shop')} className="mt-2 h-8 rounded-lg bg-primary px-4 text-xs font-medium text-primary-foreground hover:brightness-110">
                  前往商店
                </button>
              </li>
            )}
            {listed.map(({ country, nodes }) => {
              const best = delay.getCountryBestDelay(nodes);
              const open = expanded === country.code;
              const location = locationOf(country.code, country.name);
              return (
                <li key={country.code}>
                  <div
                    role="button"
                    tabIndex={0}
                    data-country={country.code}
                    onClick={() => setExpanded(open ? null : country.code)}
                    onDoubleClick={() => nodes.length > 0 && onConnect(location, delay.getCountryBestNode(nodes))}
                    className={`flex cursor-pointer items-center gap-2.5 rounded-lg px-2 py-2 text-sm transition-colors hover:bg-muted/60 ${open ? 'bg-muted/40' : ''}`}
                  >
                    <FlagIcon code={country.code} size={20} />
                    <span className="min-w-0 flex-1 truncate">{country.name}</span>
                    {best !== undefined && <span className={`text-xs font-medium ${TONE_CLASS[countryDelayTone(best)]}`}>{best}ms</span>}
                    <span className="min-w-4 text-right text-[11px] text-muted-foreground">{nodes.length}</span>
                    <ChevronDown className={`h-3.5 w-3.5 text-muted-foreground transition-transform ${open ? '' : '-rotate-90'}`} />
                  </div>
                  {open && (
                    <ul className="mt-0.5 mb-1 ml-4 border-l border-border/60 pl-2">
                      {nodes.map((node) => {
                        const shown = delay.getDelayDisplay(node.name);
                        return (
                          <li
                            key={node.name}
                            data-node={node.name}
                            onDoubleClick={() => onConnect(location, node)}
                            className="group flex items-center gap-2 rounded-md px-2 py-1.5 hover:bg-muted/50"
                          >
                            <Server className="h-3.5 w-3.5 shrink-0 text-muted-foreground" />
                            <div className="min-w-0 flex-1">
                              <div className="truncate text-xs" title={node.name}>
                                {node.name}
                              </div>
                              <div className="flex gap-2 text-[10px] text-muted-foreground">
                                <span>{node.protocol.toUpperCase()}</span>
                                {shown && <span className={TONE_CLASS[shown.tone]}>{shown.text}</span>}
                              </div>
                            </div>
                            <button
                              type="button"
                              onClick={() => onConnect(location, node)}
                              className="h-6 rounded-md bg-primary/15 px-2 text-[10px] font-medium text-primary opacity-0 transition-opacity group-hover:opacity-100 hover:bg-primary/25"
                            >
                              {t('connect')}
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
        </div>
      )}
    </aside>
  );
}
