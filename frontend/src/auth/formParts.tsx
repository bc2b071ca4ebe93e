import { useCallback, useEffect, useRef, useState, type FormEvent, type KeyboardEvent, type ReactNode } from 'react';
import { motion } from 'motion/react';
import { AlertCircle, ChevronDown, Mail } from 'lucide-react';
import { appConfig } from '../appConfig';
import { useLanguage } from '../i18n/LanguageProvider';
import { Input } from '../ui/Input';

export const WAITING_TEXT = '正在初始化配置，请稍候...';
export const RESEND_SECONDS = 60;
export const SAMPLE_EMAIL = 'you@example.com';

const EASE = [0.16, 1, 0.3, 1] as const;

/** The address from a user name and a whitelisted suffix; at signs typed into the name are dropped. */
export function composeEmail(username: string, suffix: string): string {
  const name = username.replace(/@/g, '');
  if (name === '') return '';
  return name + (suffix.startsWith('@') ? suffix : `@${suffix}`);
}

/** Counts down once a second to 0; start(60) begins a new count. */
export function useCountdown() {
  const [seconds, setSeconds] = useState(0);
  const timer = useRef<ReturnType<typeof setInterval> | null>(null);
  const stop = () => {
    if (timer.current !== null) clearInterval(timer.current);
    timer.current = null;
  };
  useEffect(() => stop, []);
  const start = useCallback((from: number) => {
    stop();
    setSeconds(from);
    timer.current = setInterval(() => {
      setSeconds((s) => {
        if (s <= 1) {
          stop();
          return 0;
        }
        return s - 1;
      });
    }, 1000);
  }, []);
  return { seconds, start };
}

export function FormHeader({ title, subtitle, ready }: { title: string; subtitle: string; ready: boolean }) {
  return (
    <div className="mb-7">
      <div className="mb-7 flex items-center gap-2.5">
        <img src="/app-icon.png" width={32} height={32} alt="" className="h-8 w-8 rounded-lg shadow-md shadow-primary/20" />
        <span className="text-lg font-semibold tracking-tight">{appConfig.displayName}</span>
      </div>
      <h1 className="text-2xl font-semibold tracking-tight">{title}</h1>
      <p className="mt-1.5 text-sm text-muted-foreground">{subtitle}</p>
      {!ready && (
        <p className="mt-2 text-xs text-muted-foreground/80" data-testid="waiting-line">
          {WAITING_TEXT}
        </p>
      )}
    </div>
  );
}

export function ErrorBox({ error }: { error: string | null }) {
  if (!error) return null;
  return (
    <div role="alert" className="mb-4 flex items-start gap-2 rounded-lg border border-destructive/30 bg-destructive/10 px-3 py-2.5 text-sm text-destructive">
      <AlertCircle className="mt-0.5 h-4 w-4 shrink-0" />
      <span className="break-words">{error}</span>
    </div>
  );
}

/** One step of a form: enters from 12 px below. */
export function Step({ step, onSubmit, children }: { step: number; onSubmit: () => void; children: ReactNode }) {
  const submit = (e: FormEvent) => {
    e.preventDefault();
    onSubmit();
  };
  // Enter submits even while the button is disabled, so an empty field or a
  // configuration that is not ready yet still clears or explains the error.
  const onKeyDown = (e: KeyboardEvent<HTMLFormElement>) => {
    if (e.key !== 'Enter' || e.nativeEvent.isComposing) return;
    if (e.target instanceof HTMLButtonElement || e.target instanceof HTMLSelectElement) return;
    e.preventDefault();
    onSubmit();
  };
  return (
    <motion.form
      key={step}
      data-step={step}
      onSubmit={submit}
      onKeyDown={onKeyDown}
      initial={{ opacity: 0, y: 12 }}
      animate={{ opacity: 1, y: 0 }}
      transition={{ duration: 0.3, ease: EASE }}
      className="flex flex-col gap-4"
      noValidate
    >
      {children}
    </motion.form>
  );
}

export function Label({ htmlFor, children }: { htmlFor: string; children: ReactNode }) {
  return (
    <label htmlFor={htmlFor} className="text-xs font-medium text-muted-foreground">
      {children}
    </label>
  );
}

/** The address chip of the later steps; a click goes one step back. */
export function EmailChip({ email, onChange }: { email: string; onChange: () => void }) {
  const { t } = useLanguage();
  return (
    <div className="flex items-center gap-3 rounded-xl border border-border bg-muted/40 px-3 py-2">
      <span className="flex h-8 w-8 shrink-0 items-center justify-center rounded-full bg-primary/15 text-sm font-semibold text-primary">
        {email.charAt(0).toUpperCase()}
      </span>
      <span className="min-w-0 flex-1 truncate text-sm" data-testid="email-chip">
        {email}
      </span>
      <button type="button" onClick={onChange} className="text-xs font-medium text-primary hover:underline">
        {t('change')}
      </button>
    </div>
  );
}

/** The e-mail field: plain, or a user name with a whitelisted suffix. */
export function EmailField({
  suffixes,
  username,
  suffix,
  email,
  onUsername,
  onSuffix,
  onEmail,
}: {
  suffixes: string[];
  username: string;
  suffix: string;
  email: string;
  onUsername: (v: string) => void;
  onSuffix: (v: string) => void;
  onEmail: (v: string) => void;
}) {
  const { t } = useLanguage();
  if (suffixes.length === 0) {
    return (
      <Input
        id="email"
        type="email"
        autoFocus
        autoComplete="email"
        placeholder={SAMPLE_EMAIL}
        startIcon={<Mail />}
        value={email}
        onChange={(e) => onEmail(e.target.value)}
      />
    );
  }
  return (
    <div className="flex h-10 items-center rounded-lg border border-input bg-background/60 focus-within:border-primary/70 focus-within:ring-2 focus-within:ring-primary/20">
      <Mail className="ml-3 h-4 w-4 shrink-0 text-muted-foreground" />
      <input
        id="email"
        autoFocus
        className="h-full min-w-0 flex-1 bg-transparent px-2 text-sm outline-none placeholder:text-muted-foreground/70"
        placeholder={t('email_username')}
        value={username}
        onChange={(e) => onUsername(e.target.value.replace(/@/g, ''))}
      />
      <span className="h-5 w-px bg-border" />
      <div className="relative flex h-full items-center">
        <select
          aria-label="suffix"
          value={suffix}
          onChange={(e) => onSuffix(e.target.value)}
          className="h-full cursor-pointer appearance-none bg-transparent pr-7 pl-2 text-sm text-foreground outline-none"
        >
          {suffixes.map((s) => (
            <option key={s} value={s} className="bg-popover">
              {s.startsWith('@') ? s : `@${s}`}
            </option>
          ))}
        </select>
        <ChevronDown className="pointer-events-none absolute right-2 h-3.5 w-3.5 text-muted-foreground" />
      </div>
    </div>
  );
}
