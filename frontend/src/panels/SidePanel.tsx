import { useRef, type ReactNode } from 'react';
import { motion } from 'motion/react';
import { RefreshCw, X, type LucideIcon } from 'lucide-react';
import { useLanguage } from '../i18n/LanguageProvider';
import { useIsMobile } from '../shell/useIsMobile';
import { PanelScrollContext } from './VirtualList';

interface SidePanelProps {
  id: string;
  icon: LucideIcon;
  title: string;
  onClose: () => void;
  /** Shown as a refresh button when given; it spins while `refreshing`. */
  onRefresh?: () => void;
  refreshing?: boolean;
  /** Extra header controls, left of refresh and close. */
  actions?: ReactNode;
  children: ReactNode;
}

const SPRING = { type: 'spring', damping: 30, stiffness: 300, mass: 0.8 } as const;
// No backdrop blur: painted in software, blurring the map behind the panel made every frame of the
// entry and of every scroll about 30 % longer, so the panel is nearly opaque instead.
// The entry starts from a state that already shows the content, so the panel's first frame holds
// its data and the spring only finishes the movement; closing still shrinks it to the edge.
const WIDE_MOTION = { initial: { scaleX: 0.9, opacity: 0.6 }, animate: { scaleX: 1, opacity: 1 }, exit: { scaleX: 0, opacity: 0 } };
const NARROW_MOTION = { initial: { x: '15%', opacity: 0.6 }, animate: { x: 0, opacity: 1 }, exit: { x: '100%' } };

/**
 * The frame every side panel of the main view shares: it covers the centre, grows from the
 * right edge (or slides in full-screen on a narrow window), and carries a draggable header with
 * the panel's icon and title, its refresh and its close button.
 */
export function SidePanel({ id, icon: Icon, title, onClose, onRefresh, refreshing = false, actions, children }: SidePanelProps) {
  const narrow = useIsMobile();
  const { t } = useLanguage();
  const body = useRef<HTMLDivElement>(null);
  const motionProps = narrow ? NARROW_MOTION : WIDE_MOTION;
  return (
    <motion.section
      {...motionProps}
      transition={SPRING}
      style={{ transformOrigin: 'right center' }}
      data-panel={id}
      className={
        narrow
          ? 'fixed inset-0 z-40 flex flex-col bg-background'
          : 'absolute inset-[5px] z-20 flex flex-col overflow-hidden rounded-2xl border border-border bg-card/95 shadow-2xl'
      }
    >
      <header className={`drag-region flex shrink-0 items-center gap-3 border-b border-border/60 px-5 ${narrow ? 'h-14' : 'h-16'}`}>
        <span className="flex h-8 w-8 items-center justify-center rounded-lg bg-primary/15 text-primary">
          <Icon className="h-4 w-4" />
        </span>
        <h2 className="min-w-0 flex-1 truncate text-base font-semibold text-foreground" data-testid="panel-title">
          {title}
        </h2>
        {actions}
        {onRefresh && (
          <button
            type="button"
            onClick={onRefresh}
            disabled={refreshing}
            title={t('panel_refresh')}
            data-testid="panel-refresh"
            className="flex h-8 w-8 items-center justify-center rounded-lg text-muted-foreground hover:bg-muted/60 hover:text-foreground"
          >
            <RefreshCw className={`h-4 w-4 ${refreshing ? 'animate-spin' : ''}`} />
          </button>
        )}
        <button
          type="button"
          onClick={onClose}
          title={t('panel_close')}
          data-testid="panel-close"
          className="flex h-8 w-8 items-center justify-center rounded-lg text-muted-foreground hover:bg-muted/60 hover:text-foreground"
        >
          <X className="h-4 w-4" />
        </button>
      </header>
      <div ref={body} data-panel-body className="custom-scrollbar relative min-h-0 flex-1 overflow-y-auto">
        <PanelScrollContext.Provider value={body}>{children}</PanelScrollContext.Provider>
      </div>
    </motion.section>
  );
}

/** Grey placeholder rows while a panel's first load runs. */
export function Skeleton({ rows = 4, height = 'h-16' }: { rows?: number; height?: string }) {
  return (
    <div className="space-y-3 p-5" data-testid="panel-skeleton">
      {Array.from({ length: rows }, (_, i) => (
        <div key={i} className={`${height} animate-pulse rounded-xl bg-muted/50`} />
      ))}
    </div>
  );
}
