import { Globe2, LogOut } from 'lucide-react';
import { appConfig } from '../../appConfig';
import { FlagIcon } from '../../components/FlagIcon';
import { WindowTitleBar } from '../../components/WindowTitleBar';
import { useLanguage } from '../../i18n/LanguageProvider';
import { useSubscription } from '../../init/subscription';
import type { User } from '../../init/types';

/** The signed-in view's frame; the dashboard screens mount into it. */
export function MainView({ user, onLogout }: { user: User | null; onLogout: () => void }) {
  const { t } = useLanguage();
  const { groupedNodes, loading } = useSubscription();
  const countries = groupedNodes?.countries ?? [];

  return (
    <div className="relative flex h-full w-full bg-background" data-testid="main-view">
      <WindowTitleBar />
      <aside className="flex h-full w-[260px] shrink-0 flex-col border-r border-border bg-card/60 pt-10">
        <div className="flex items-center gap-2 px-4 pb-4">
          <img src="/app-icon.png" width={24} height={24} alt="" className="h-6 w-6 rounded-md" />
          <span className="font-semibold tracking-tight">{appConfig.displayName}</span>
        </div>
        <div className="px-4 pb-2 text-xs font-medium tracking-wide text-muted-foreground uppercase">{t('countries')}</div>
        <ul className="custom-scrollbar flex-1 overflow-y-auto px-2" data-testid="country-list">
          {countries.map((c) => (
            <li key={c.code} className="flex items-center gap-2.5 rounded-lg px-2 py-2 text-sm hover:bg-muted/60">
              <FlagIcon code={c.code} size={20} />
              <span className="flex-1 truncate">{c.name}</span>
              <span className="text-xs text-muted-foreground">{groupedNodes?.nodesByCountry[c.code]?.length ?? 0}</span>
            </li>
          ))}
          {!loading && countries.length === 0 && (
            <li className="px-2 py-6 text-center text-xs text-muted-foreground">{t('no_servers_found')}</li>
          )}
        </ul>
      </aside>
      <main className="relative flex flex-1 flex-col items-center justify-center gap-3" data-testid="dashboard-slot">
        <div className="flex h-20 w-20 items-center justify-center rounded-full bg-primary/10">
          <Globe2 className="h-10 w-10 text-primary" />
        </div>
        <p className="text-sm text-muted-foreground" data-testid="user-email">
          {user?.email ?? ''}
        </p>
        <button
          type="button"
          onClick={onLogout}
          className="mt-2 inline-flex items-center gap-1.5 rounded-lg px-3 py-1.5 text-xs text-muted-foreground hover:bg-muted hover:text-foreground"
        >
          <LogOut className="h-3.5 w-3.5" />
          {t('logout')}
        </button>
      </main>
    </div>
  );
}
