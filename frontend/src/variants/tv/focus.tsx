import { createContext, forwardRef, useContext, useEffect, useMemo, useRef, useState, type ButtonHTMLAttributes, type KeyboardEvent, type ReactNode } from 'react';

export type FocusRegion = 'nav' | 'content' | 'connection';

interface TVFocusValue {
  activeRegion: FocusRegion;
  setActiveRegion: (region: FocusRegion) => void;
}

const TVFocusContext = createContext<TVFocusValue | null>(null);

/** Which part of the stage holds the remote's focus: the menu, the content or the connect card. */
export function TVFocusProvider({ children }: { children: ReactNode }) {
  const [activeRegion, setActiveRegion] = useState<FocusRegion>('connection');
  const value = useMemo(() => ({ activeRegion, setActiveRegion }), [activeRegion]);
  return <TVFocusContext.Provider value={value}>{children}</TVFocusContext.Provider>;
}

export function useTVFocus(): TVFocusValue {
  const value = useContext(TVFocusContext);
  if (!value) throw new Error('useTVFocus must be used within TVFocusProvider');
  return value;
}

const activate = (onSelect?: () => void) => (e: KeyboardEvent) => {
  if (e.key === 'Enter' || e.key === ' ') {
    e.preventDefault();
    e.stopPropagation();
    onSelect?.();
  }
};

function useAutoFocus(autoFocus: boolean | undefined, disabled: boolean | undefined) {
  const ref = useRef<HTMLElement | null>(null);
  // Only on mount: a later change of the flags does not move the focus.
  const wanted = useRef(autoFocus && !disabled);
  useEffect(() => {
    if (wanted.current) ref.current?.focus();
  }, []);
  return ref;
}

interface CardProps {
  children: ReactNode;
  onSelect?: () => void;
  disabled?: boolean;
  variant?: 'default' | 'accent';
  autoFocus?: boolean;
  focusKey: string;
  className?: string;
  active?: boolean;
}

/** A block the remote can focus and choose. */
export function FocusableCard({ children, onSelect, disabled, variant = 'default', autoFocus, focusKey, className = '', active }: CardProps) {
  const ref = useAutoFocus(autoFocus, disabled);
  return (
    <div
      ref={(el) => {
        ref.current = el;
      }}
      role="button"
      tabIndex={disabled ? -1 : 0}
      data-tv-focusable=""
      data-tv-disabled={disabled ? '' : undefined}
      data-focus-key={focusKey}
      data-active={active ? '' : undefined}
      aria-disabled={disabled || undefined}
      onClick={() => !disabled && onSelect?.()}
      onKeyDown={disabled ? undefined : activate(onSelect)}
      className={`tv-focusable ${variant === 'accent' ? 'tv-focus-accent' : ''} ${className}`}
    >
      {children}
    </div>
  );
}

/** A card of a node: focused without growing, so a dense grid does not shift. */
export function FocusableNodeCard(props: CardProps) {
  return <FocusableCard {...props} className={`tv-no-scale ${props.className ?? ''}`} />;
}

interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: 'primary' | 'secondary';
  focusKey: string;
}

export const FocusableButton = forwardRef<HTMLButtonElement, ButtonProps>(function FocusableButton(
  { variant = 'primary', focusKey, autoFocus, disabled, className = '', children, ...rest },
  forwarded,
) {
  const ref = useAutoFocus(autoFocus, disabled);
  return (
    <button
      type="button"
      ref={(el) => {
        ref.current = el;
        if (typeof forwarded === 'function') forwarded(el);
        else if (forwarded) forwarded.current = el;
      }}
      disabled={disabled}
      data-tv-focusable=""
      data-tv-disabled={disabled ? '' : undefined}
      data-focus-key={focusKey}
      className={`tv-focusable tv-no-scale inline-flex items-center justify-center gap-3 rounded-2xl px-8 font-semibold ${
        variant === 'primary' ? 'bg-primary text-primary-foreground' : 'bg-secondary text-secondary-foreground'
      } ${className}`}
      style={{ fontSize: 'var(--tv-font-lg)', minHeight: 64 }}
      {...rest}
    >
      {children}
    </button>
  );
});

/** An entry of the stage's menu. */
export function FocusableNavItem({ children, active, onSelect, focusKey }: { children: ReactNode; active: boolean; onSelect: () => void; focusKey: string }) {
  return (
    <div
      role="button"
      tabIndex={0}
      data-tv-focusable=""
      data-focus-key={focusKey}
      aria-current={active ? 'page' : undefined}
      onClick={onSelect}
      onKeyDown={activate(onSelect)}
      className={`tv-focusable flex items-center gap-4 rounded-2xl px-6 py-4 ${active ? 'text-foreground' : 'text-muted-foreground'}`}
      style={{ fontSize: 'var(--tv-font-lg)' }}
    >
      {children}
    </div>
  );
}
