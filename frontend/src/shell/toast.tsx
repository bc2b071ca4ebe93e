import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { AnimatePresence, motion } from 'motion/react';
import { AlertTriangle, CheckCircle2, Info, X, XCircle } from 'lucide-react';

export type ToastType = 'success' | 'error' | 'warning' | 'info';

export interface Toast {
  id: string;
  type: ToastType;
  title: string;
  description?: string;
  /** Milliseconds until the toast removes itself; 0 keeps it until closed. Default 4000. */
  duration?: number;
}

export interface ToastApi {
  toasts: Toast[];
  addToast: (toast: Omit<Toast, 'id'>) => string;
  removeToast: (id: string) => void;
  success: (title: string, description?: string) => string;
  error: (title: string, description?: string) => string;
  warning: (title: string, description?: string) => string;
  info: (title: string, description?: string) => string;
}

const ToastContext = createContext<ToastApi | null>(null);

// Page-wide, so two providers (or two toasts in the same instant) never share an id.
let toastCounter = 0;

export function ToastProvider({ children }: { children: ReactNode }) {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const timers = useRef(new Map<string, ReturnType<typeof setTimeout>>());

  const removeToast = useCallback((id: string) => {
    const timer = timers.current.get(id);
    if (timer !== undefined) clearTimeout(timer);
    timers.current.delete(id);
    setToasts((list) => list.filter((t) => t.id !== id));
  }, []);

  const addToast = useCallback(
    (toast: Omit<Toast, 'id'>) => {
      toastCounter += 1;
      const id = `toast-${toastCounter}`;
      setToasts((list) => [...list, { ...toast, id }]);
      const duration = toast.duration ?? 4000;
      if (duration > 0) timers.current.set(id, setTimeout(() => removeToast(id), duration));
      return id;
    },
    [removeToast],
  );

  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const timer of pending.values()) clearTimeout(timer);
      pending.clear();
    };
  }, []);

  const api = useMemo<ToastApi>(() => {
    const typed = (type: ToastType) => (title: string, description?: string) =>
      addToast(description === undefined ? { type, title } : { type, title, description });
    return {
      toasts,
      addToast,
      removeToast,
      success: typed('success'),
      error: typed('error'),
      warning: typed('warning'),
      info: typed('info'),
    };
  }, [toasts, addToast, removeToast]);

  return (
    <ToastContext.Provider value={api}>
      {children}
      <ToastStack toasts={toasts} onClose={removeToast} />
    </ToastContext.Provider>
  );
}

export function useToast(): ToastApi {
  const api = useContext(ToastContext);
  if (!api) throw new Error('useToast must be used within a ToastProvider');
  return api;
}

const TOAST_STYLE: Record<ToastType, { icon: typeof Info; tone: string }> = {
  success: { icon: CheckCircle2, tone: 'border-green-500/40 bg-green-500/10 text-green-400' },
  error: { icon: XCircle, tone: 'border-red-500/40 bg-red-500/10 text-red-400' },
  warning: { icon: AlertTriangle, tone: 'border-yellow-500/40 bg-yellow-500/10 text-yellow-400' },
  info: { icon: Info, tone: 'border-blue-500/40 bg-blue-500/10 text-blue-400' },
};

function ToastStack({ toasts, onClose }: { toasts: Toast[]; onClose: (id: string) => void }) {
  return (
    <div className="pointer-events-none fixed top-4 right-4 z-[1000] flex w-80 flex-col gap-2" aria-live="polite">
      <AnimatePresence initial={false}>
        {toasts.map((toast) => {
          const { icon: Icon, tone } = TOAST_STYLE[toast.type];
          return (
            <motion.div
              key={toast.id}
              role="status"
              data-toast-type={toast.type}
              layout
              initial={{ opacity: 0, y: -20, scale: 0.95 }}
              animate={{ opacity: 1, y: 0, scale: 1 }}
              exit={{ opacity: 0, y: -20, scale: 0.95 }}
              transition={{ type: 'spring', damping: 25, stiffness: 300 }}
              className={`pointer-events-auto flex items-start gap-3 rounded-xl border bg-card/95 px-4 py-3 shadow-lg backdrop-blur ${tone}`}
            >
              <Icon className="mt-0.5 h-5 w-5 shrink-0" aria-hidden />
              <div className="min-w-0 flex-1">
                <div className="text-sm font-medium text-foreground">{toast.title}</div>
                {toast.description !== undefined && (
                  <div className="mt-0.5 text-xs break-words text-muted-foreground">{toast.description}</div>
                )}
              </div>
              <button
                type="button"
                aria-label="Close"
                onClick={() => onClose(toast.id)}
                className="shrink-0 rounded p-0.5 text-muted-foreground transition-colors hover:text-foreground"
              >
                <X className="h-4 w-4" />
              </button>
            </motion.div>
          );
        })}
      </AnimatePresence>
    </div>
  );
}
