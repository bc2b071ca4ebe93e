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

function Item({ item, active, onClick }: { item: ActionItem; active: boolean; onClick: () => void }) {
  const Icon = item.icon;
  return (
    <button
      type="button"
      onClick={onClick}
      data-action={item.id}
      aria-pressed={active}
      className={`flex w-[60px] flex-col items-center gap-1 rounded-xl py-2 transition-colors ${active ? 'bg-primary/15 text-primary' : 'text-muted-foreground hover:bg-muted/60 hover:text-foreground'}`}
    >
      <Icon className="h-5 w-5" />
      {/* Long labels (German, Russian) wrap to a second line instead of being cut. */}
      <span className="line-clamp-2 w-full text-center text-[10px] leading-tight [hyphens:auto] [overflow-wrap:anywhere]" data-testid="action-label">
        {item.label}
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
