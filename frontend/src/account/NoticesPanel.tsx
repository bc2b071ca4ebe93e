import { useState } from 'react';
import { Bell } from 'lucide-react';
import { useLanguage } from '../i18n/LanguageProvider';
import { dateLocale } from '../i18n/locale';
import type { Notice } from '../init/types';
import type { PanelProps } from '../panels/table';
import { SidePanel, Skeleton } from '../panels/SidePanel';
import { formatDateTime, looksLikeHtml } from './format';
import { HtmlBlock } from './HtmlBlock';
import { noticePreview } from './notices';
import { useCachedLoad } from './useCachedLoad';

const visible = (list: Notice[]) => (Array.isArray(list) ? list.filter((n) => n.show === true || (n.show as unknown) === 1) : []);

/** The service's announcements; the newest is open. */
export function NoticesPanel({ onClose }: PanelProps) {
  const { t, language } = useLanguage();
  const { data, loading, load } = useCachedLoad<Notice[]>('notices', {
    shape: visible,
    onFresh: (shown) => shown.length > 0 && setExpanded(shown[0].id),
  });
  const [expanded, setExpanded] = useState<Notice['id'] | null>(() => data?.[0]?.id ?? null);
  const notices = data ?? [];
  return (
    <SidePanel id="notices" icon={Bell} title={t('notices')} onClose={onClose} onRefresh={() => void load()} refreshing={loading}>
      {loading && !data ? (
        <Skeleton rows={3} height="h-24" />
      ) : notices.length === 0 ? (
        <div className="flex flex-col items-center gap-2 py-10 text-sm text-muted-foreground">
          <Bell className="h-8 w-8 opacity-50" />
          {t('no_notices')}
        </div>
      ) : (
        <div className="space-y-2 p-5" data-testid="notice-list">
          {notices.map((n, i) => {
            const open = expanded === n.id;
            const content = n.content ?? '';
            return (
              <div key={n.id} data-notice={n.id} className={`rounded-xl border bg-muted/30 ${i === 0 ? 'border-primary/60' : 'border-border/60'}`}>
                <button type="button" className="w-full p-3 text-left" onClick={() => setExpanded(open ? null : n.id)}>
                  <div className="flex items-center gap-2">
                    {i === 0 && <span className="rounded-full bg-primary px-2 py-0.5 text-[10px] text-primary-foreground">{t('latest')}</span>}
                    <span className="min-w-0 flex-1 truncate text-sm font-medium text-foreground">{n.title}</span>
                  </div>
                  <div className="mt-1 text-[11px] text-muted-foreground">
                    {formatDateTime(n.created_at, dateLocale(language))}
                    {n.tags && n.tags.length > 0 && ` · ${n.tags.join(', ')}`}
                  </div>
                </button>
                <div className="px-3 pb-3 text-sm text-foreground/90" data-testid="notice-body">
                  {!open ? (
                    <p className="line-clamp-2 text-muted-foreground">{noticePreview(content)}</p>
                  ) : looksLikeHtml(content) ? (
                    <HtmlBlock html={content} className="prose-notice" />
                  ) : (
                    <p className="whitespace-pre-line">{content}</p>
                  )}
                </div>
              </div>
            );
          })}
        </div>
      )}
    </SidePanel>
  );
}
