import { useState, type ReactNode } from 'react';
import { ArrowLeft, Globe, Info, LogOut, Moon, RefreshCw, Sun, User as UserIcon } from 'lucide-react';
import { appConfig } from '../../appConfig';
import { useLanguage } from '../../i18n/LanguageProvider';
import type { Language } from '../../i18n/languages';
import type { User } from '../../init/types';
import { useThemeContext } from '../../theme/ThemeProvider';
import { FocusableButton, FocusableCard } from './focus';
import { Hints } from './TVNavMenu';

/** The television's language switch goes between Chinese and English only. */
export const nextTvLanguage = (language: Language): Language => (language === 'zh-CN' ? 'en' : 'zh-CN');
export const tvLanguageLabel = (language: Language) => (language === 'zh-CN' || language === 'zh-TW' ? '中文' : 'English');

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section>
      <h3 className="mb-3 font-semibold uppercase tracking-wide text-muted-foreground" style={{ fontSize: 'var(--tv-font-sm)' }}>
        {title}
      </h3>
      <div className="space-y-3">{children}</div>
    </section>
  );
}

function Item({ icon, title, detail, value, onSelect, focusKey, variant }: { icon: ReactNode; title: string; detail?: string; value?: ReactNode; onSelect?: () => void; focusKey: string; variant?: 'accent' }) {
  return (
    <FocusableCard focusKey={focusKey} onSelect={onSelect} variant={variant} className="flex items-center gap-5 rounded-2xl bg-card/90 px-6 py-5">
      <span className="text-primary">{icon}</span>
      <span className="min-w-0 flex-1">
        <span className="block text-foreground" style={{ fontSize: 'var(--tv-font-lg)' }}>
          {title}
        </span>
        {detail && (
          <span className="block text-muted-foreground" style={{ fontSize: 'var(--tv-font-sm)' }}>
            {detail}
          </span>
        )}
      </span>
      {value !== undefined && (
        <span className="text-muted-foreground" style={{ fontSize: 'var(--tv-font-md)' }} data-value={focusKey}>
          {value}
        </span>
      )}
    </FocusableCard>
  );
}

export function TVSettingsView({ user, onBack, onLogout, onRefresh }: { user: User | null; onBack: () => void; onLogout: () => void; onRefresh: () => Promise<unknown> }) {
  const { t, language, setLanguage } = useLanguage();
  const { isDark, nextTheme } = useThemeContext();
  const [refreshing, setRefreshing] = useState(false);
  const refresh = async () => {
    if (refreshing) return;
    setRefreshing(true);
    try {
      await onRefresh();
    } catch {
      // The list stays as it was.
    } finally {
      setRefreshing(false);
    }
  };
  return (
    <div className="flex h-full flex-col" data-testid="tv-settings">
      <div className="mb-8 flex items-center gap-6">
        <FocusableButton focusKey="settings-back" variant="secondary" onClick={onBack} className="h-14">
          <ArrowLeft className="h-6 w-6" /> {t('back')}
        </FocusableButton>
        <h2 className="font-bold text-foreground" style={{ fontSize: 'var(--tv-font-3xl)' }}>
          {t('settings')}
        </h2>
      </div>
      <div className="grid max-w-[1100px] grid-cols-2 gap-8">
        <Section title={t('account')}>
          <Item focusKey="account" icon={<UserIcon className="h-7 w-7" />} title={t('email')} value={user?.email || t('not_logged_in')} />
        </Section>
        <Section title={t('subscription')}>
          <Item
            focusKey="refresh-subscription"
            icon={<RefreshCw className={`h-7 w-7 ${refreshing ? 'animate-spin' : ''}`} />}
            title={t('refresh_subscription')}
            detail={t('sync_latest_nodes')}
            onSelect={() => void refresh()}
          />
        </Section>
        <Section title={t('appearance')}>
          <Item focusKey="language" icon={<Globe className="h-7 w-7" />} title={t('language')} value={tvLanguageLabel(language)} onSelect={() => setLanguage(nextTvLanguage(language))} />
          <Item
            focusKey="theme"
            icon={isDark ? <Moon className="h-7 w-7" /> : <Sun className="h-7 w-7" />}
            title={t('theme')}
            value={t(isDark ? 'dark' : 'light')}
            onSelect={nextTheme}
          />
        </Section>
        <Section title={t('about')}>
          <Item focusKey="version" icon={<Info className="h-7 w-7" />} title={t('version')} value={appConfig.version} />
          <Item focusKey="logout" icon={<LogOut className="h-7 w-7 text-destructive" />} title={t('logout')} detail={t('logout_desc')} onSelect={onLogout} />
        </Section>
      </div>
      <Hints items={[['▲▼', t('navigate')], ['OK', t('select')], ['BACK', t('go_back')]]} />
    </div>
  );
}
