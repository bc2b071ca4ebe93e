import { useState, type ReactNode } from 'react';
import { AnimatePresence, motion } from 'motion/react';
import { Bell, Check, ChevronRight, FileText, Gift, Globe, Headphones, LogOut, Receipt, Settings2, Tv } from 'lucide-react';
import { daysLeft, formatBytes } from '../../account/format';
import { useLanguage } from '../../i18n/LanguageProvider';
import { useOssConfig } from '../../init/OssConfigProvider';
import type { User } from '../../init/types';
import { useDaysLeftText } from '../../settings/usage';
import { PHONE_LANGUAGES, phoneLanguageRow, usageOf, usageTone } from './logic';
import { PullToRefresh } from './PullToRefresh';

const SHEET_SPRING = { type: 'spring', damping: 30, stiffness: 300 } as const;
const BAR = { red: 'bg-destructive', yellow: 'bg-yellow-500', normal: 'bg-primary' } as const;

interface Props {
  user: User | null;
  onLogout: () => void;
  onNavigate: (target: string) => void;
  onRefresh?: () => Promise<unknown>;
  onPairTv: () => void;
}

function Row({ icon, label, value, onClick, testId }: { icon: ReactNode; label: string; value?: ReactNode; onClick?: () => void; testId?: string }) {
  const body = (
    <>
      <span className="flex h-8 w-8 items-center justify-center rounded-lg bg-primary/10 text-primary">{icon}</span>
      <span className="min-w-0 flex-1 truncate text-sm text-foreground">{label}</span>
      {value !== undefined && <span className="text-xs text-muted-foreground">{value}</span>}
      {onClick && <ChevronRight className="h-4 w-4 text-muted-foreground" />}
    </>
  );
  return onClick ? (
    <button type="button" onClick={onClick} data-testid={testId} className="flex w-full items-center gap-3 px-3 py-2.5 text-left hover:bg-muted/50">
      {body}
    </button>
  ) : (
    <div className="flex items-center gap-3 px-3 py-2.5" data-testid={testId}>
      {body}
    </div>
  );
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="mt-4">
      <h3 className="mb-1.5 px-1 text-xs font-semibold uppercase tracking-wide text-muted-foreground">{title}</h3>
      <div className="divide-y divide-border/60 overflow-hidden rounded-2xl border border-border bg-card">{children}</div>
    </section>
  );
}

/** The settings tab: the account card, the account's screens, pairing a TV, language and sign-out. */
export function MobileSettings({ user, onLogout, onNavigate, onRefresh, onPairTv }: Props) {
  const { t, language, setLanguage } = useLanguage();
  const { config } = useOssConfig();
  const daysText = useDaysLeftText();
  const [sheet, setSheet] = useState(false);
  const [refreshing, setRefreshing] = useState(false);
  const usage = user ? usageOf(user) : null;
  const { entry, offered } = phoneLanguageRow(language);
  const refresh = async () => {
    if (!onRefresh) return;
    setRefreshing(true);
    try {
      await onRefresh();
    } finally {
      setRefreshing(false);
    }
  };

  return (
    <div className="relative h-full" data-testid="mobile-settings">
      <PullToRefresh onRefresh={refresh} disabled={refreshing || !onRefresh} className="h-full px-4 pb-6 pt-4">
        <div className="drag-region rounded-2xl bg-gradient-to-br from-primary/25 to-accent/15 p-4" data-testid="account-card">
          <p className="truncate text-base font-semibold text-foreground">{user?.email || 'Guest'}</p>
          <p className="text-xs text-muted-foreground">{user?.plan_name || 'Free Plan'}</p>
          <p className="mt-3 text-xs text-muted-foreground">
            {t('traffic_used')}: {formatBytes(usage?.used)} / {formatBytes(usage?.total)}
          </p>
          <div className="mt-1.5 h-1.5 overflow-hidden rounded-full bg-background/50">
            <div className={`h-full origin-left rounded-full ${BAR[usageTone(usage?.percent ?? 0)]}`} style={{ transform: `scaleX(${(usage?.percent ?? 0) / 100})` }} />
          </div>
          <div className="mt-2 flex justify-between text-xs text-muted-foreground">
            <span>
              {t('expires')}: {daysText(daysLeft(user?.expired_at))}
            </span>
            <span>
              {t('reset_day')}: {typeof user?.reset_day === 'number' ? user.reset_day : '-'}
            </span>
          </div>
        </div>

        <Section title={t('account')}>
          <Row icon={<Receipt className="h-4 w-4" />} label={t('orders')} onClick={() => onNavigate('orders')} testId="row-orders" />
          <Row icon={<Gift className="h-4 w-4" />} label={t('invite')} onClick={() => onNavigate('invite')} testId="row-invite" />
        </Section>
        <Section title={t('devices')}>
          <Row icon={<Tv className="h-4 w-4" />} label={t('pair_tv')} onClick={onPairTv} testId="row-pair-tv" />
        </Section>
        {/* No features section: the client blocks no ads (nor anything else beyond the
            subscription's own rules), and a row saying it does would not be true. */}
        <Section title={t('general')}>
          <Row
            icon={<Globe className="h-4 w-4" />}
            label={t('language')}
            value={`${entry.flag} ${entry.label}`}
            onClick={() => setSheet(true)}
            testId="row-language"
          />
          <Row icon={<Bell className="h-4 w-4" />} label={t('notifications')} onClick={() => onNavigate('notices')} testId="row-notices" />
          <Row icon={<FileText className="h-4 w-4" />} label={t('traffic_logs')} onClick={() => onNavigate('traffic-log')} testId="row-traffic-log" />
          {config?.uiControl?.showSupport !== false && (
            <Row icon={<Headphones className="h-4 w-4" />} label={t('help_support')} onClick={() => onNavigate('support')} testId="row-support" />
          )}
          <Row icon={<Settings2 className="h-4 w-4" />} label={t('advanced_settings')} onClick={() => onNavigate('advanced-settings')} testId="row-advanced" />
        </Section>
        <button
          type="button"
          onClick={onLogout}
          data-testid="mobile-sign-out"
          className="mt-6 flex h-12 w-full items-center justify-center gap-2 rounded-2xl border border-destructive/40 text-sm font-semibold text-destructive"
        >
          <LogOut className="h-4 w-4" /> {t('sign_out')}
        </button>
      </PullToRefresh>

      <AnimatePresence>
        {sheet && (
          <motion.div key="backdrop" className="fixed inset-0 z-50 bg-black/50" initial={{ opacity: 0 }} animate={{ opacity: 1 }} exit={{ opacity: 0 }} onClick={() => setSheet(false)}>
            <motion.div
              role="dialog"
              aria-label={t('language')}
              data-testid="language-sheet"
              className="absolute inset-x-0 bottom-0 max-h-[70%] overflow-y-auto rounded-t-3xl bg-card p-4"
              initial={{ y: '100%' }}
              animate={{ y: 0 }}
              exit={{ y: '100%' }}
              transition={SHEET_SPRING}
              onClick={(e) => e.stopPropagation()}
            >
              <h3 className="mb-2 text-center text-sm font-semibold text-foreground">{t('language')}</h3>
              {PHONE_LANGUAGES.map((l) => (
                <button
                  key={l.code}
                  type="button"
                  data-language={l.code}
                  aria-checked={offered && l.code === language}
                  role="menuitemradio"
                  onClick={() => {
                    setLanguage(l.code);
                    setSheet(false);
                  }}
                  className="flex w-full items-center gap-3 rounded-xl px-3 py-3 text-left hover:bg-muted/60"
                >
                  <span className="text-lg">{l.flag}</span>
                  <span className="flex-1 text-sm text-foreground">{l.label}</span>
                  {offered && l.code === language && <Check className="h-4 w-4 text-primary" />}
                </button>
              ))}
            </motion.div>
          </motion.div>
        )}
      </AnimatePresence>
    </div>
  );
}
