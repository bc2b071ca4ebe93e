import { AnimatePresence, motion } from 'motion/react';
import { AlertCircle, AlertTriangle, Clock, X, Zap } from 'lucide-react';
import type { AlertType, UserAlert } from './useUserAlerts';

const STYLE: Record<AlertType, { icon: typeof Zap; tone: string }> = {
  traffic_exhausted: { icon: Zap, tone: 'text-red-500' },
  traffic_90: { icon: AlertTriangle, tone: 'text-yellow-500' },
  expired: { icon: AlertCircle, tone: 'text-red-500' },
  expiring_soon: { icon: Clock, tone: 'text-orange-500' },
};

/** The undismissed usage alerts, centred near the top of the window above everything else. */
export function AlertBanner({ alerts, onDismiss }: { alerts: UserAlert[]; onDismiss: (type: AlertType) => void }) {
  const open = alerts.filter((a) => !a.dismissed);
  return (
    <div className="pointer-events-none fixed top-12 left-1/2 z-[950] flex w-full max-w-md -translate-x-1/2 flex-col gap-2 px-4" data-testid="alert-banner">
      <AnimatePresence>
        {open.map((alert) => {
          const { icon: Icon, tone } = STYLE[alert.type];
          return (
            <motion.div
              key={alert.type}
              role="alert"
              data-alert={alert.type}
              initial={{ opacity: 0, y: -20, scale: 0.96 }}
              animate={{ opacity: 1, y: 0, scale: 1 }}
              exit={{ opacity: 0, y: -10 }}
              transition={{ duration: 0.2 }}
              className="pointer-events-auto flex items-center gap-3 rounded-xl border border-border bg-popover/95 px-4 py-2.5 text-sm shadow-lg backdrop-blur"
            >
              <Icon className={`h-4 w-4 shrink-0 ${tone}`} />
              <span className="flex-1">{alert.message}</span>
              <button type="button" aria-label="dismiss" onClick={() => onDismiss(alert.type)} className="rounded p-0.5 text-muted-foreground hover:text-foreground">
                <X className="h-4 w-4" />
              </button>
            </motion.div>
          );
        })}
      </AnimatePresence>
    </div>
  );
}
