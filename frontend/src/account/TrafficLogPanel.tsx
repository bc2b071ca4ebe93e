import { useMemo } from 'react';
import { BarChart3, Calendar } from 'lucide-react';
import { useLanguage } from '../i18n/LanguageProvider';
import type { PanelProps } from '../panels/table';
import { SidePanel, Skeleton } from '../panels/SidePanel';
import { VirtualList } from '../panels/VirtualList';
import { formatBytes } from './format';
import { groupTrafficDays, type TrafficLogEntry } from './traffic';
import { useCachedLoad } from './useCachedLoad';

/** The daily upload and download records of the current month. */
export function TrafficLogPanel({ onClose }: PanelProps) {
  const { t } = useLanguage();
  const { data, loading, load } = useCachedLoad<TrafficLogEntry[]>('traffic_log', { live: true });
  const days = useMemo(() => groupTrafficDays(data ?? []), [data]);
  const upload = days.reduce((n, d) => n + d.upload, 0);
  const download = days.reduce((n, d) => n + d.download, 0);
  const max = days.reduce((m, d) => Math.max(m, d.total), 0) || 1;
  return (
    <SidePanel id="traffic-log" icon={BarChart3} title={t('traffic_log')} onClose={onClose} onRefresh={() => void load()} refreshing={loading}>
      <div className="grid grid-cols-3 gap-2 px-5 pt-4 text-center">
        {[
          [t('total_upload'), upload],
          [t('total_download'), download],
          [t('total_traffic'), upload + download],
        ].map(([label, value]) => (
          <div key={label as string} className="rounded-xl bg-muted/40 p-3">
            <div className="text-base font-bold text-foreground">{formatBytes(value as number)}</div>
            <div className="text-[11px] text-muted-foreground">{label}</div>
          </div>
        ))}
      </div>
      {loading && !data ? (
        <Skeleton rows={4} />
      ) : days.length === 0 ? (
        <p className="py-10 text-center text-sm text-muted-foreground">{t('no_traffic_log')}</p>
      ) : (
        <div className="p-5">
          <VirtualList items={days} estimate={92} itemKey={(d) => d.key} testId="traffic-days">
            {(d) => (
            <div key={d.key} className="space-y-2 rounded-xl bg-muted/30 p-3" data-day={d.key}>
              <div className="flex items-center gap-2 text-sm">
                <Calendar className="h-4 w-4 text-primary" />
                <span className="flex-1 text-foreground">
                  {d.key} <span className="text-muted-foreground">({d.label})</span>
                </span>
                <span className="font-semibold text-foreground">{formatBytes(d.total)}</span>
              </div>
              {[
                [t('upload'), d.upload, 'bg-green-500'],
                [t('download'), d.download, 'bg-blue-500'],
              ].map(([label, value, color]) => (
                <div key={label as string} className="flex items-center gap-2 text-[11px] text-muted-foreground">
                  <span className="w-14 shrink-0">{label}</span>
                  <div className="h-1.5 flex-1 overflow-hidden rounded-full bg-background/60">
                    <div className={`h-full rounded-full ${color}`} style={{ width: `${((value as number) / max) * 100}%` }} />
                  </div>
                  <span className="w-20 shrink-0 text-right">{formatBytes(value as number)}</span>
                </div>
              ))}
            </div>
            )}
          </VirtualList>
        </div>
      )}
    </SidePanel>
  );
}
