import { forwardRef, type InputHTMLAttributes, type ReactNode } from 'react';

export interface InputProps extends InputHTMLAttributes<HTMLInputElement> {
  startIcon?: ReactNode;
  endIcon?: ReactNode;
}

/** A 40 px text field with optional icons inside its edges. */
export const Input = forwardRef<HTMLInputElement, InputProps>(function Input({ startIcon, endIcon, className = '', ...rest }, ref) {
  return (
    <div className="relative w-full">
      {startIcon && (
        <span className="pointer-events-none absolute top-1/2 left-3 flex -translate-y-1/2 text-muted-foreground [&_svg]:h-4 [&_svg]:w-4">
          {startIcon}
        </span>
      )}
      <input
        ref={ref}
        className={`h-10 w-full rounded-lg border border-input bg-background/60 text-sm text-foreground transition-colors outline-none placeholder:text-muted-foreground/70 focus:border-primary/70 focus:ring-2 focus:ring-primary/20 disabled:opacity-50 ${startIcon ? 'pl-9' : 'pl-3'} ${endIcon ? 'pr-9' : 'pr-3'} ${className}`}
        {...rest}
      />
      {endIcon && (
        <span className="absolute top-1/2 right-3 flex -translate-y-1/2 text-muted-foreground [&_svg]:h-4 [&_svg]:w-4">{endIcon}</span>
      )}
    </div>
  );
});
