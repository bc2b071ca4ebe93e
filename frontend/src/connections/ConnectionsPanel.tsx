import { memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { logFailure } from '../shell/failures';
import { useLatest } from '../shell/useLatest';
import { ArrowDown, ArrowUp, Loader2, Network, Search, X } from 'lucide-react';
import { useLanguage } from '../i18n/LanguageProvider';
import type { PanelProps } from '../panels/table';
import { SidePanel } from '../panels/SidePanel';
import { VirtualList } from '../panels/VirtualList';
import { Input } from '../ui/Input';
import { byTraffic, formatSize, formatSpeed, searchConnections, type ShownConnection } from './connectionList';
import { useConnections } from './useConnections';

type Tab = 'active' | 'closed';

// The same element every render, so drawing a row again never rebuilds its icon.
const CLOSE_ICON = <X className="h-4 w-4" />;

interface ItemProps {
  connection: ShownConnection;
  onClose?: () => void;
  closed: boolean;
  unknown: string;
  closeTip: string;
}

/** One connection: where it goes, how, through which proxies, and its speed while it moves. */
export const ConnectionItem = memo(function ConnectionItem({ connection: c, onClose, closed, unknown, closeTip }: ItemProps) {
  const name = c.host || c.destinationIp || unknown;
  const chain = [...c.chains].reverse().join(' → ');
  return (
    <div
      className={`group flex items-center gap-3 rounded-lg border border-border/50 bg-muted/20 px-3 py-2 ${closed ? 'opacity-60' : ''}`}
      data-connection={c.id}
    >
      <div className="min-w-0 flex-1">
        <div className="truncate text-sm font-medium text-foreground" title={name} data-testid="connection-host">
          {name}
        </div>
        <div className="mt-1 flex flex-wrap items-center gap-1.5 text-[10px] text-muted-foreground">
          {c.network && <span className="rounded bg-muted/60 px-1.5 py-0.5">{c.network.toUpperCase()}</span>}
          {c.connType && <span className="rounded bg-muted/60 px-1.5 py-0.5">{c.connType}</span>}
          {chain && (
            <span className="max-w-[150px] truncate rounded bg-primary/15 px-1.5 py-0.5 text-primary" title={chain}>
              {chain}
            </span>
          )}
          {c.moving && (
            <span className="rounded bg-accent/15 px-1.5 py-0.5 text-accent" data-testid="connection-speed">
              ↓ {formatSpeed(c.curDownload)} ↑ {formatSpeed(c.curUpload)}
            </span>
          )}
        </div>
      </div>
      <div className="shrink-0 text-right text-[11px] leading-4 text-muted-foreground" data-testid="connection-bytes" data-bytes={c.upload + c.download}>
        <div>↓ {formatSize(c.download)}</div>
        <div>↑ {formatSize(c.upload)}</div>
      </div>
      {!closed && onClose && (
        <button
          type="button"
          onClick={onClose}
          title={closeTip}
          data-testid="connection-close"
          className="flex h-7 w-7 shrink-0 items-center justify-center rounded-md text-muted-foreground opacity-0 group-hover:opacity-100 hover:bg-destructive/15 hover:text-destructive focus-visible:opacity-100"
        >
          {CLOSE_ICON}
        </button>
      )}
    </div>
  );
});

/** The core's live connections and the last ones that closed; close one or all. */
export function ConnectionsPanel({ onClose }: PanelProps) {
  const { t } = useLanguage();
  const conns = useConnections();
  const { startPolling, stopPolling, closeConnection, closeAllConnections } = conns;
  const [tab, setTab] = useState<Tab>('active');
  const [search, setSearch] = useState('');
  const [closingAll, setClosingAll] = useState(false);

  useEffect(() => {
    startPolling();
    return stopPolling;
  }, [startPolling, stopPolling]);

  // One close handler per id, made once, so a poll redraws only the rows whose data changed.
  const handlers = useRef(new Map<string, () => void>());
  const closeRef = useLatest(closeConnection);
  const handlerFor = useCallback((id: string) => {
    let h = handlers.current.get(id);
    if (!h) {
      h = () => void closeRef.current(id).catch(logFailure('closing a connection'));
      handlers.current.set(id, h);
    }
    return h;
  }, [closeRef]);

  const source = tab === 'active' ? conns.activeConnections : conns.closedConnections;
  const shown = useMemo(() => byTraffic(searchConnections(source, search)), [source, search]);

  const closeAll = async () => {
    setClosingAll(true);
    try {
      await closeAllConnections();
    } catch {
      // The list shows what is still open.
    } finally {
      setClosingAll(false);
    }
  };

  const empty = search.trim()
    ? t('connections_no_match')
    : tab === 'active'
      ? conns.coreDown
        ? t('connections_core_stopped')
        : t('connections_none_active')
      : t('connections_none_closed');
  const unknown = t('connections_unknown_host');
  const closeTip = t('connections_close_one');

  const actions = (
    <div className="flex items-center gap-3">
      <span className="flex items-center gap-2 text-xs text-muted-foreground" data-testid="connections-totals">
        <span className="flex items-center gap-0.5">
          <ArrowDown className="h-3 w-3" />
          {formatSize(conns.downloadTotal)}
        </span>
        <span className="flex items-center gap-0.5">
          <ArrowUp className="h-3 w-3" />
          {formatSize(conns.uploadTotal)}
        </span>
      </span>
      <button
        type="button"
        onClick={() => void closeAll()}
        disabled={closingAll || conns.activeConnections.length === 0}
        data-testid="connections-close-all"
        className="flex h-7 items-center gap-1 rounded-md bg-destructive/15 px-2.5 text-xs font-medium text-destructive hover:bg-destructive/25 disabled:cursor-not-allowed disabled:opacity-50"
      >
        {closingAll && <Loader2 className="h-3 w-3 animate-spin" />}
        {t('connections_close_all')}
      </button>
    </div>
  );

  const tabButton = (id: Tab, label: string, count: number) => (
    <button
      type="button"
      onClick={() => setTab(id)}
      data-testid={`connections-tab-${id}`}
      className={`h-8 rounded-md px-3 text-xs font-medium ${tab === id ? 'bg-primary text-primary-foreground' : 'text-muted-foreground hover:bg-muted/60'}`}
    >
      {label} ({count})
    </button>
  );

  return (
    <SidePanel id="connections" icon={Network} title={t('connections_title')} onClose={onClose} actions={actions}>
      <div className="sticky top-0 z-10 flex items-center gap-2 border-b border-border/40 bg-card px-5 py-3">
        {tabButton('active', t('connections_active'), conns.activeConnections.length)}
        {tabButton('closed', t('connections_closed'), conns.closedConnections.length)}
        <div className="ml-2 flex-1">
          <Input
            value={search}
            onChange={(e) => setSearch(e.target.value)}
            placeholder={t('connections_search')}
            startIcon={<Search />}
            className="h-8"
            data-testid="connections-search"
          />
        </div>
        {tab === 'closed' && conns.closedConnections.length > 0 && (
          <button
            type="button"
            onClick={conns.clearClosedConnections}
            data-testid="connections-clear"
            className="h-8 rounded-md px-3 text-xs text-muted-foreground hover:bg-muted/60 hover:text-foreground"
          >
            {t('connections_clear')}
          </button>
        )}
      </div>
      {conns.coreDown && shown.length > 0 && (
        <p className="mx-5 mt-3 rounded-lg bg-warning/15 px-3 py-2 text-xs text-warning" data-testid="connections-core-down">
          {t('connections_core_stopped')}
        </p>
      )}
      {shown.length === 0 ? (
        <p className="py-12 text-center text-sm text-muted-foreground" data-testid="connections-empty">
          {empty}
        </p>
      ) : (
        <div className="px-5 py-3">
          {/* Rows are keyed by their place: a poll that reorders the list refills the rows in the page instead of building new ones. */}
          <VirtualList items={shown} estimate={58} gap={6} itemKey={(_, i) => i} testId={`connections-${tab}`}>
            {(c) => (
              <ConnectionItem
                connection={c}
                closed={tab === 'closed'}
                onClose={tab === 'active' ? handlerFor(c.id) : undefined}
                unknown={unknown}
                closeTip={closeTip}
              />
            )}
          </VirtualList>
        </div>
      )}
    </SidePanel>
  );
}
