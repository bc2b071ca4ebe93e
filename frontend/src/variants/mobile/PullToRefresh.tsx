import { useRef, useState, type ReactNode } from 'react';
import { motion, useSpring, useTransform } from 'motion/react';
import { ArrowDown, Check, Loader2 } from 'lucide-react';

export type PullState = 'idle' | 'pulling' | 'ready' | 'refreshing' | 'success';

const TEXT: Record<Exclude<PullState, 'idle'>, string> = {
  pulling: '下拉刷新',
  ready: '松开刷新',
  refreshing: '正在刷新...',
  success: '刷新成功',
};

interface Props {
  children: ReactNode;
  onRefresh: () => Promise<unknown>;
  threshold?: number;
  disabled?: boolean;
  className?: string;
  indicatorColor?: string;
}

/**
 * A scrolling list that refreshes when pulled down from its top. The content moves down with the
 * finger through a spring and uncovers the indicator; only transforms and opacity change.
 */
export function PullToRefresh({ children, onRefresh, threshold = 80, disabled = false, className = '', indicatorColor = 'hsl(var(--primary))' }: Props) {
  const [state, setState] = useState<PullState>('idle');
  const scroller = useRef<HTMLDivElement>(null);
  const start = useRef<number | null>(null);
  const height = useSpring(0, { stiffness: 400, damping: 40 });
  const rotate = useTransform(height, [0, threshold], [0, 180]);
  const opacity = useTransform(height, [threshold * 0.3, threshold], [0, 1]);
  const scale = useTransform(height, [0, threshold], [0.5, 1]);

  const begin = (y: number) => {
    if (disabled || state === 'refreshing' || (scroller.current?.scrollTop ?? 0) > 0) return;
    start.current = y;
  };
  const move = (y: number) => {
    if (start.current === null) return;
    const travel = Math.max(0, y - start.current);
    const shown = Math.min(0.5 * travel, 1.5 * threshold);
    height.set(shown);
    const next = shown >= threshold ? 'ready' : travel > 0 ? 'pulling' : 'idle';
    if (next === 'ready' && state !== 'ready') navigator.vibrate?.(10);
    if (next !== state) setState(next);
  };
  const end = async () => {
    if (start.current === null) return;
    start.current = null;
    if (state !== 'ready') {
      height.set(0);
      setState('idle');
      return;
    }
    setState('refreshing');
    height.set(threshold * 0.6);
    try {
      await onRefresh();
    } catch {
      // The list shows what it had.
    }
    setState('success');
    setTimeout(() => {
      height.set(0);
      setState('idle');
    }, 500);
  };

  return (
    <div
      ref={scroller}
      className={`relative overflow-y-auto overscroll-contain ${className}`}
      data-pull-state={state}
      onTouchStart={(e) => begin(e.touches[0].clientY)}
      onTouchMove={(e) => move(e.touches[0].clientY)}
      onTouchEnd={() => void end()}
      onTouchCancel={() => void end()}
    >
      <motion.div style={{ y: height }} className="relative">
        <div className="absolute inset-x-0 bottom-full flex justify-center pb-2">
          {state !== 'idle' && (
            <motion.div style={{ opacity, scale }} className="flex items-center gap-2 text-xs" data-testid="pull-indicator">
              {state === 'refreshing' ? (
                <Loader2 className="h-4 w-4 animate-spin" style={{ color: indicatorColor }} />
              ) : state === 'success' ? (
                <Check className="h-4 w-4" style={{ color: indicatorColor }} />
              ) : (
                <motion.span style={{ rotate, color: indicatorColor }} className="inline-flex">
                  <ArrowDown className="h-4 w-4" />
                </motion.span>
              )}
              <span className="text-muted-foreground">{TEXT[state]}</span>
            </motion.div>
          )}
        </div>
        {children}
      </motion.div>
    </div>
  );
}
