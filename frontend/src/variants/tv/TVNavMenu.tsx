import { useEffect } from 'react';
import { motion } from 'motion/react';
import { Globe2, Home, Settings } from 'lucide-react';
import { useLanguage } from '../../i18n/LanguageProvider';
import { FocusableNavItem, useTVFocus } from './focus';

export type TVView = 'home' | 'countries' | 'settings';
const ITEMS: { id: TVView; icon: typeof Home }[] = [
  { id: 'home', icon: Home },
  { id: 'countries', icon: Globe2 },
  { id: 'settings', icon: Settings },
];
const ITEM_HEIGHT = 76;

export function Hints({ items }: { items: [string, string][] }) {
  return (
    <p className="mt-auto flex gap-10 pt-6 text-muted-foreground" style={{ fontSize: 'var(--tv-font-sm)' }}>
      {items.map(([key, text]) => (
        <span key={key}>
          <span className="mr-2 rounded border border-border px-2 py-0.5">{key}</span>
          {text}
        </span>
      ))}
    </p>
  );
}

/** The stage's menu at the left; the indicator slides (transform only) to the chosen entry. */
export function TVNavMenu({ selected, onSelect }: { selected: TVView; onSelect: (view: TVView) => void }) {
  const { t } = useLanguage();
  const { activeRegion } = useTVFocus();
  useEffect(() => {
    if (activeRegion === 'nav') document.querySelector<HTMLElement>(`[data-focus-key="nav-${selected}"]`)?.focus();
  }, [activeRegion, selected]);
  const index = ITEMS.findIndex((i) => i.id === selected);
  return (
    <nav className="relative flex w-[300px] shrink-0 flex-col gap-2 border-r border-border/60 bg-card/70 px-6 py-12" data-testid="tv-nav">
      <div className="relative flex flex-col gap-2">
        <motion.div
          aria-hidden
          className="absolute inset-x-0 top-0 rounded-2xl bg-primary/20"
          style={{ height: ITEM_HEIGHT - 8 }}
          animate={{ y: index * ITEM_HEIGHT }}
          transition={{ type: 'spring', damping: 30, stiffness: 300 }}
        />
        {ITEMS.map(({ id, icon: Icon }) => (
          <div key={id} style={{ height: ITEM_HEIGHT - 8 }} className="relative">
            <FocusableNavItem focusKey={`nav-${id}`} active={id === selected} onSelect={() => onSelect(id)}>
              <Icon className="h-7 w-7" /> {t(id)}
            </FocusableNavItem>
          </div>
        ))}
      </div>
      <Hints items={[['▲▼', t('navigate')], ['OK', t('select')]]} />
    </nav>
  );
}
