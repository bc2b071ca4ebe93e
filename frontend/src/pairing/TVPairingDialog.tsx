import { useCallback, useEffect, useRef, useState } from 'react';
import { CheckCircle2, Loader2, Tv, XCircle } from 'lucide-react';
import { invoke } from '../bridge';
import { DialogHeader, DialogShell } from '../dialogs/DialogShell';
import { useLanguage } from '../i18n/LanguageProvider';
import type { User } from '../init/types';
import { CODE_LENGTH, authorizeRequest, lastDigit, pasteDigits, type TvAddress } from './logic';

export const SCAN_TIMEOUT_MS = 200;
export const SCAN_TICK_MS = 200;
export const CLOSE_AFTER_SUCCESS_MS = 2000;

type Phase = 'scanning' | 'input' | 'authorizing' | 'success' | 'error';

const empty = () => Array.from({ length: CODE_LENGTH }, () => '');

/**
 * Signs a television in with this phone's account: finds the television's pairing service on
 * the local network, takes the code it shows, and sends the account to it.
 */
export default function TVPairingDialog({ isOpen, onClose, user }: { isOpen: boolean; onClose: () => void; user?: User | null }) {
  const { t } = useLanguage();
  const [phase, setPhase] = useState<Phase>('scanning');
  const [digits, setDigits] = useState<string[]>(empty);
  const [tv, setTv] = useState<TvAddress | null>(null);
  const [progress, setProgress] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const boxes = useRef<(HTMLInputElement | null)[]>([]);
  // Each scan and each opening gets a number; a late answer of an older one is dropped.
  const run = useRef(0);

  const scan = useCallback(async () => {
    const own = ++run.current;
    setPhase('scanning');
    setError(null);
    setProgress(0);
    const tick = setInterval(() => setProgress((p) => Math.min(90, p + 10)), SCAN_TICK_MS);
    let found: TvAddress | null;
    try {
      found = await invoke('scan_for_tv', { timeoutMs: SCAN_TIMEOUT_MS });
    } catch {
      found = null;
    }
    clearInterval(tick);
    if (own !== run.current) return;
    setProgress(100);
    setTv(found);
    if (found) setPhase('input');
    else {
      setError(null);
      setPhase('error');
    }
  }, []);

  useEffect(() => {
    if (!isOpen) return;
    // eslint-disable-next-line react-hooks/set-state-in-effect -- each opening starts a scan; its first state is the scanning screen
    void scan();
    return () => {
      run.current += 1;
      setDigits(empty());
      setTv(null);
      setError(null);
      setProgress(0);
      setPhase('scanning');
    };
  }, [isOpen, scan]);

  useEffect(() => {
    if (phase !== 'input') return;
    const id = setTimeout(() => boxes.current[0]?.focus(), 100);
    return () => clearTimeout(id);
  }, [phase]);

  const setBox = (index: number, text: string) => {
    const digit = lastDigit(text);
    setDigits((d) => d.map((v, i) => (i === index ? digit : v)));
    if (digit && index < CODE_LENGTH - 1) boxes.current[index + 1]?.focus();
  };
  const onPaste = (text: string) => {
    const pasted = pasteDigits(text);
    setDigits(pasted.digits);
    boxes.current[pasted.focus]?.focus();
  };

  const complete = digits.every((d) => d !== '');
  const authorize = async () => {
    if (!complete) {
      setError(t('enter_complete_code'));
      return;
    }
    if (!tv) {
      setError(t('no_tv_found'));
      return;
    }
    const own = run.current;
    setPhase('authorizing');
    setError(null);
    // The signed-in account: the session check answers the account record, or nothing.
    let account: User | null;
    try {
      const answer: User | boolean | null = await invoke('check_session');
      account = answer && typeof answer === 'object' ? answer : answer === true ? (user ?? null) : null;
    } catch {
      account = null;
    }
    if (own !== run.current) return;
    if (!account) {
      setError(t('not_logged_in'));
      setPhase('error');
      return;
    }
    const request = authorizeRequest(tv, digits.join(''), account);
    let reply: { success?: boolean; message?: string } | null;
    try {
      const response = await fetch(request.url, request.init);
      reply = (await response.json()) as { success?: boolean; message?: string };
    } catch {
      reply = null;
    }
    if (own !== run.current) return;
    if (!reply || typeof reply !== 'object') {
      setError(t('network_error_check_wifi'));
      setPhase('error');
    } else if (reply.success) {
      setPhase('success');
      setTimeout(() => own === run.current && onClose(), CLOSE_AFTER_SUCCESS_MS);
    } else {
      setError(reply.message || t('pairing_failed'));
      setPhase('error');
    }
  };

  return (
    <DialogShell open={isOpen} onClose={onClose} accent="hsl(var(--primary))" label={t('pair_tv')}>
      <DialogHeader title={t('pair_tv')} onClose={onClose} />
      <div className="px-5 pb-5 pt-3" data-testid="pairing-dialog" data-phase={phase}>
        {phase === 'scanning' && (
          <div className="flex flex-col items-center gap-3 py-6">
            <Tv className="h-10 w-10 text-primary" />
            <p className="text-sm text-foreground">{t('scanning_tv')}</p>
            <div className="h-1.5 w-full overflow-hidden rounded-full bg-muted">
              <div className="h-full origin-left rounded-full bg-primary transition-transform" style={{ transform: `scaleX(${progress / 100})` }} />
            </div>
          </div>
        )}
        {phase === 'input' && tv && (
          <div className="space-y-4">
            <p className="flex items-center gap-2 text-sm text-accent" data-testid="tv-found">
              <CheckCircle2 className="h-4 w-4" /> {t('tv_found')}: {tv.ip}:{tv.port}
            </p>
            <div>
              <p className="mb-2 text-xs text-muted-foreground">{t('pairing_code')}</p>
              <div className="flex justify-between gap-2">
                {digits.map((d, i) => (
                  <input
                    key={i}
                    ref={(el) => {
                      boxes.current[i] = el;
                    }}
                    value={d}
                    inputMode="numeric"
                    aria-label={`${t('pairing_code')} ${i + 1}`}
                    data-box={i}
                    onChange={(e) => setBox(i, e.target.value)}
                    onKeyDown={(e) => {
                      if (e.key === 'Backspace' && d === '' && i > 0) boxes.current[i - 1]?.focus();
                    }}
                    onPaste={(e) => {
                      e.preventDefault();
                      onPaste(e.clipboardData.getData('text'));
                    }}
                    className="h-12 w-10 rounded-xl border border-border bg-muted/40 text-center text-lg font-semibold text-foreground outline-none focus:border-primary"
                  />
                ))}
              </div>
            </div>
            {error && <p className="text-xs text-destructive">{error}</p>}
            <p className="text-xs text-muted-foreground">{t('ensure_same_wifi')}</p>
            <button
              type="button"
              disabled={!complete}
              onClick={() => void authorize()}
              data-testid="pairing-authorize"
              className="h-11 w-full rounded-xl bg-primary font-semibold text-primary-foreground disabled:opacity-50"
            >
              {t('authorize')}
            </button>
          </div>
        )}
        {phase === 'authorizing' && (
          <div className="flex flex-col items-center gap-3 py-8">
            <Loader2 className="h-8 w-8 animate-spin text-primary" />
            <p className="text-sm text-foreground">{t('authorizing')}</p>
          </div>
        )}
        {phase === 'success' && (
          <div className="flex flex-col items-center gap-2 py-8 text-center">
            <CheckCircle2 className="h-10 w-10 text-accent" />
            <p className="font-semibold text-foreground">{t('pairing_success')}</p>
            <p className="text-sm text-muted-foreground">{t('tv_login_complete')}</p>
          </div>
        )}
        {phase === 'error' && (
          <div className="flex flex-col items-center gap-2 py-6 text-center" data-testid="pairing-error">
            <XCircle className="h-10 w-10 text-destructive" />
            <p className="font-semibold text-foreground">{t(tv ? 'pairing_failed' : 'no_tv_found')}</p>
            <p className="text-sm text-muted-foreground" data-testid="pairing-error-text">
              {error ?? `${t('no_tv_found_hint')}. ${t('ensure_same_wifi')}`}
            </p>
            <button type="button" onClick={() => void scan()} data-testid="pairing-rescan" className="mt-3 h-10 rounded-xl bg-secondary px-5 text-sm font-semibold text-secondary-foreground">
              {t('rescan')}
            </button>
          </div>
        )}
      </div>
    </DialogShell>
  );
}
