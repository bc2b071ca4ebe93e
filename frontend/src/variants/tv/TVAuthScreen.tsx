import { useEffect, useState, type FormEvent, type ReactNode } from 'react';
import { Eye, EyeOff, Loader2, Lock, Mail, Smartphone } from 'lucide-react';
import { appConfig } from '../../appConfig';
import { invoke } from '../../bridge';
import { useLanguage } from '../../i18n/LanguageProvider';
import { getErrorMessage } from '../../init/errors';
import type { User } from '../../init/types';
import { useOssInit } from '../../init/useOssInit';
import { TVPairingScreen } from '../../pairing/TVPairingScreen';
import { useToast } from '../../shell/toast';
import { FocusableButton, TVFocusProvider } from './focus';
import { useTVNavigation } from './navigation';

/** The account a paired sign-in starts with until the panel's record arrives. */
export function pairedUser(email: string, token: string): User {
  return {
    email,
    transfer_enable: 0,
    upload_traffic: 0,
    download_traffic: 0,
    expired_at: null,
    plan_id: null,
    uuid: token,
    banned: false,
    subscribe_token: token,
    subscribe_url: null,
    reset_day: null,
    plan_name: null,
    commission_balance: null,
    balance: null,
  };
}

/** Sign-in on the television: e-mail and password with the remote, or pairing with a phone. */
export function TVAuthScreen({ onLoginSuccess }: { onLoginSuccess: (user: User) => void }) {
  const [mode, setMode] = useState<'login' | 'pairing'>('login');
  const [signingIn, setSigningIn] = useState(false);
  const { t } = useLanguage();

  const paired = async (token: string, email: string) => {
    setSigningIn(true);
    let user: User | null = null;
    try {
      const answer = await invoke('check_session');
      if (answer && typeof answer === 'object') user = answer;
    } catch {
      user = null;
    }
    onLoginSuccess(user ?? pairedUser(email, token));
  };

  return (
    <TVFocusProvider>
      <div className="relative h-full w-full overflow-hidden bg-background" data-testid="sign-in-view" data-tv-auth={mode}>
        <div aria-hidden className="absolute -left-40 -top-40 h-[700px] w-[700px] rounded-full bg-primary/20 blur-3xl" />
        <div aria-hidden className="absolute -bottom-40 -right-40 h-[700px] w-[700px] rounded-full bg-accent/15 blur-3xl" />
        <div className="relative h-full w-full">
          {signingIn ? (
            <div className="flex h-full items-center justify-center gap-4 text-foreground" style={{ fontSize: 'var(--tv-font-xl)' }}>
              <Loader2 className="h-10 w-10 animate-spin text-primary" /> 正在登录...
            </div>
          ) : mode === 'login' ? (
            <TVLoginForm onSuccess={onLoginSuccess} onPair={() => setMode('pairing')} />
          ) : (
            <TVPairingScreen onPairingSuccess={(token, email) => void paired(token, email)} onCancel={() => setMode('login')} />
          )}
        </div>
        <p className="absolute inset-x-0 bottom-6 text-center text-muted-foreground" style={{ fontSize: 'var(--tv-font-xs)' }}>
          {appConfig.displayName} v{appConfig.version}
        </p>
        <span className="sr-only">{t('login_to_continue')}</span>
      </div>
    </TVFocusProvider>
  );
}

function TVInput({ id, icon: Icon, type, value, onChange, placeholder, onArrow, trailing }: {
  id: string;
  icon: typeof Mail;
  type: string;
  value: string;
  onChange: (v: string) => void;
  placeholder: string;
  onArrow: (direction: 'up' | 'down') => void;
  trailing?: ReactNode;
}) {
  return (
    <label className="tv-focusable tv-no-scale flex h-20 items-center gap-4 rounded-2xl bg-muted/50 px-6 focus-within:border-primary">
      <Icon className="h-7 w-7 text-muted-foreground" />
      <input
        id={id}
        type={type}
        value={value}
        data-tv-focusable=""
        data-focus-key={id}
        placeholder={placeholder}
        onChange={(e) => onChange(e.target.value)}
        // Inside a field the arrows belong to the text, except up and down, which change field.
        onKeyDown={(e) => {
          if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
            e.preventDefault();
            onArrow(e.key === 'ArrowDown' ? 'down' : 'up');
          }
        }}
        className="min-w-0 flex-1 bg-transparent text-foreground outline-none placeholder:text-muted-foreground"
        style={{ fontSize: 'var(--tv-font-xl)' }}
      />
      {trailing}
    </label>
  );
}

export function TVLoginForm({ onSuccess, onPair, pairingAvailable = true }: { onSuccess: (user: User) => void; onPair: () => void; pairingAvailable?: boolean }) {
  const { t } = useLanguage();
  const toast = useToast();
  const { apiReady } = useOssInit();
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [reveal, setReveal] = useState(false);
  const [busy, setBusy] = useState(false);
  const { containerRef, moveFocus } = useTVNavigation({ initialFocusSelector: '#tv-email' });

  useEffect(() => {
    const id = setTimeout(() => document.getElementById('tv-email')?.focus(), 300);
    return () => clearTimeout(id);
  }, []);

  const submit = async (e?: FormEvent) => {
    e?.preventDefault();
    if (busy) return;
    if (!email || !password) {
      toast.warning(t('fill_all_fields'));
      return;
    }
    if (!apiReady) {
      toast.warning('正在初始化配置，请稍候...');
      return;
    }
    setBusy(true);
    try {
      const user = await invoke('login', { email, password });
      onSuccess(user);
    } catch (error) {
      toast.error(t('login_failed'), getErrorMessage(error));
    } finally {
      setBusy(false);
    }
  };

  return (
    <form
      ref={(el) => {
        containerRef.current = el;
      }}
      onSubmit={(e) => void submit(e)}
      className="mx-auto flex h-full w-[720px] flex-col justify-center gap-6"
      data-testid="tv-login-form"
    >
      <div className="mb-4 flex flex-col items-center gap-4 text-center">
        <img src="/app-icon.png" width={96} height={96} alt="" />
        <h1 className="font-bold text-foreground" style={{ fontSize: 'var(--tv-font-4xl)' }}>
          {appConfig.displayName}
        </h1>
        <p className="text-muted-foreground" style={{ fontSize: 'var(--tv-font-xl)' }}>
          {t('login_to_continue')}
        </p>
      </div>
      <TVInput id="tv-email" icon={Mail} type="email" value={email} onChange={setEmail} placeholder={t('email')} onArrow={moveFocus} />
      <TVInput
        id="tv-password"
        icon={Lock}
        type={reveal ? 'text' : 'password'}
        value={password}
        onChange={setPassword}
        placeholder={t('password')}
        onArrow={moveFocus}
        trailing={
          <button type="button" tabIndex={-1} onClick={() => setReveal((r) => !r)} className="text-muted-foreground">
            {reveal ? <EyeOff className="h-7 w-7" /> : <Eye className="h-7 w-7" />}
          </button>
        }
      />
      <FocusableButton focusKey="sign-in" type="submit" disabled={busy} className="h-20 w-full">
        {busy && <Loader2 className="h-6 w-6 animate-spin" />}
        {t('sign_in')}
      </FocusableButton>
      {pairingAvailable && (
        <>
          <div className="flex items-center gap-4 text-muted-foreground" style={{ fontSize: 'var(--tv-font-md)' }}>
            <span className="h-px flex-1 bg-border" /> {t('or')} <span className="h-px flex-1 bg-border" />
          </div>
          <FocusableButton focusKey="pair-with-phone" variant="secondary" onClick={onPair} className="h-20 w-full">
            <Smartphone className="h-7 w-7" /> {t('pair_with_phone')}
          </FocusableButton>
        </>
      )}
      <p className="mt-2 flex justify-center gap-10 text-muted-foreground" style={{ fontSize: 'var(--tv-font-sm)' }}>
        <span>
          <span className="mr-2 rounded border border-border px-2 py-0.5">▲▼</span>
          {t('switch_field')}
        </span>
        <span>
          <span className="mr-2 rounded border border-border px-2 py-0.5">OK</span>
          {t('confirm')}
        </span>
      </p>
    </form>
  );
}
