import { Fragment, useLayoutEffect, useRef } from 'react';
import { Gift, Headphones, ListTree, Settings, ShieldCheck, Wrench, type LucideIcon } from 'lucide-react';
import { useLanguage } from '../../i18n/LanguageProvider';

export interface ActionItem {
  id: string;
  label: string;
  icon: LucideIcon;
  view?: string;
}

interface ActionSidebarProps {
  currentView: string;
  showSupport: boolean;
  onViewChange: (view: string) => void;
  onSupport: () => void;
}

/**
 * Labels wrap to two lines at spaces, never inside a word. A word wider than the item (German
 * "Einstellungen", Portuguese "Configurações") makes the label wider by as much and scales it
 * down by the same factor, so the word fits at a slightly smaller size. A smaller font size
 * would not do: the web view raises every text from 9 px up to its minimum logical size, so
 * sizes between 8.5 px and that minimum cannot be had. Measured again when a font face arrives,
 * since the fallback font's widths differ.
 */
function useFittedLabel(text: string) {
  const ref = useRef<HTMLSpanElement>(null);
  useLayoutEffect(() => {
    let alive = true;
    const fit = () => {
      const el = ref.current;
      const box = el?.parentElement;
      if (!alive || !el || !box) return;
      el.style.width = '';
      el.style.transform = '';
      const room = el.clientWidth;
      const widest = Math.max(0, ...[...el.children].map((w) => (w as HTMLElement).offsetWidth));
      if (room > 0 && widest > room) {
        el.style.width = `${widest}px`;
        el.style.transform = `scale(${room / widest})`;
      }
    };
    fit();
    // Font faces load when first used (a script's subset of the web font arrives with the first
    // text in that script), so measure again whenever a load finishes.
    void document.fonts?.ready.then(fit);
    document.fonts?.addEventListener('loadingdone', fit);
    return () => {
      alive = false;
      document.fonts?.removeEventListener('loadingdone', fit);
    };
  }, [text]);
  return ref;
}

function Item({ item, active, onClick }: { item: ActionItem; active: boolean; onClick: () => void }) {
  const Icon = item.icon;
  const label = useFittedLabel(item.label);
  return (
    <button
      type="button"
      onClick={onClick}
      data-action={item.id}
      aria-pressed={active}
      className={`flex w-[76px] flex-col items-center gap-1 rounded-xl px-0.5 py-2 transition-colors ${active ? 'bg-primary/15 text-primary' : 'text-muted-foreground hover:bg-muted/60 hover:text-foreground'}`}
    >
      <Icon className="h-5 w-5" />
      <span ref={label} className="block w-full shrink-0 origin-top text-center text-[10px] leading-tight" data-testid="action-label">
        {item.label.split(' ').map((word, i) => (
          <Fragment key={i}>
            {i > 0 && ' '}
            <span className="inline-block">{word}</span>
          </Fragment>
        ))}
      </span>
    </button>
  );
}

/** The right-hand column of actions; the item of the open view is highlighted. */
export function ActionSidebar({ currentView, showSupport, onViewChange, onSupport }: ActionSidebarProps) {
  const { t } = useLanguage();
  const items: ActionItem[] = [
    { id: 'rules', label: t('rules_label'), icon: ListTree, view: 'rules' },
    { id: 'killswitch', label: t('kill_switch'), icon: ShieldCheck, view: 'connections' },
    ...(showSupport ? [{ id: 'support', label: t('support_chat'), icon: Headphones }] : []),
    { id: 'invite', label: t('my_invites'), icon: Gift, view: 'invite' },
    { id: 'proxy-tools', label: t('proxy_tools'), icon: Wrench, view: 'proxy-tools' },
  ];
  const settings: ActionItem = { id: 'settings', label: t('settings'), icon: Settings, view: 'settings' };
  const press = (item: ActionItem) => (item.view ? onViewChange(item.view) : onSupport());
  return (
    <nav className="relative z-10 flex h-full w-20 shrink-0 flex-col items-center gap-1 border-l border-border/70 bg-card/50 pt-10 pb-4 backdrop-blur-xl" data-testid="action-sidebar">
      <div className="drag-region absolute inset-x-0 top-0 h-10" />
      {items.map((item) => (
        <Item key={item.id} item={item} active={item.view === currentView} onClick={() => press(item)} />
      ))}
      <div className="mt-auto">
        <Item item={settings} active={currentView === 'settings'} onClick={() => press(settings)} />
      </div>
    </nav>
  );
}
