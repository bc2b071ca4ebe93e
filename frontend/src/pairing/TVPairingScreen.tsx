import { useCallback, useEffect, useRef, useState } from 'react';
import type { DictionaryKey } from '../i18n/dictionary';
import { logFailure } from '../shell/failures';
import { useLatest } from '../shell/useLatest';
import { QRCodeSVG } from 'qrcode.react';
import { AlertTriangle, CheckCircle2, Clock, Loader2, Wifi } from 'lucide-react';
import { invoke } from '../bridge';
import { useLanguage } from '../i18n/LanguageProvider';
import { getErrorMessage } from '../init/errors';
import { FocusableButton } from '../variants/tv/focus';
import { useTVNavigation } from '../variants/tv/navigation';
import { formatCountdown, qrContent, type PairingSession } from './logic';

export const POLL_MS = 2000;
export const TICK_MS = 1000;
export const SUCCESS_PAUSE_MS = 1500;
const UNSTARTED_SECONDS = 300;

type Phase = 'initializing' | 'ready' | 'success' | 'timeout' | 'error';

/**
 * The television's side of pairing: starts the native pairing service, shows its code, QR code
 * and addresses, counts the code's time down and asks for the result until a phone has signed in.
 */
export function TVPairingScreen({ onPairingSuccess, onCancel }: { onPairingSuccess: (token: string, email: string) => void; onCancel: () => void }) {
  const { t } = useLanguage();
  const [phase, setPhase] = useState<Phase>('initializing');
  const [session, setSession] = useState<PairingSession | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [seconds, setSeconds] = useState(UNSTARTED_SECONDS);
  const timers = useRef<ReturnType<typeof setInterval>[]>([]);
  const run = useRef(0);
  const success = useLatest(onPairingSuccess);
  const { containerRef } = useTVNavigation({ onBack: onCancel });

  const stopTimers = () => {
    for (const id of timers.current) clearInterval(id);
    timers.current = [];
  };

  const start = useCallback(async () => {
    const own = ++run.current;
    setPhase('initializing');
    setError(null);
    setSession(null);
    let started: PairingSession;
    try {
      started = await invoke('start_pairing_service');
    } catch (e) {
      if (own !== run.current) return;
      setError(getErrorMessage(e));
      setPhase('error');
      return;
    }
    if (own !== run.current) return;
    setSession(started);
    setSeconds(started.validSeconds);
    setPhase('ready');
    const tick = setInterval(() => {
      setSeconds((s) => {
        if (s <= 1) {
          stopTimers();
          setPhase('timeout');
          return 0;
        }
        return s - 1;
      });
    }, TICK_MS);
    const poll = setInterval(async () => {
      try {
        const result = await invoke('poll_pairing_result');
        if (own !== run.current) return;
        if (result.paired && result.token && result.email) {
          stopTimers();
          setPhase('success');
          const { token, email } = result;
          setTimeout(() => own === run.current && success.current(token, email), SUCCESS_PAUSE_MS);
        } else {
          setSeconds(result.validSeconds);
        }
      } catch (e) {
        if (own !== run.current) return;
        if (getErrorMessage(e).includes('过期')) {
          stopTimers();
          setPhase('timeout');
        }
      }
    }, POLL_MS);
    timers.current = [tick, poll];
  }, [success]);

  const stopAll = useCallback(() => {
    run.current += 1;
    stopTimers();
    invoke('stop_pairing_service').catch(logFailure('stopping the pairing service'));
  }, []);

  useEffect(() => {
    // eslint-disable-next-line react-hooks/set-state-in-effect -- starting the native service; its first state is the waiting screen
    void start();
    return stopAll;
  }, [start, stopAll]);

  const again = () => {
    stopAll();
    void start();
  };

  return (
    <div
      ref={(el) => {
        containerRef.current = el;
      }}
      className="flex h-full w-full items-center justify-center"
      data-testid="tv-pairing"
      data-phase={phase}
    >
      {phase === 'initializing' && (
        <div className="flex flex-col items-center gap-6 text-muted-foreground" style={{ fontSize: 'var(--tv-font-xl)' }}>
          <Loader2 className="h-16 w-16 animate-spin text-primary" />
          {t('initializing_pairing')}
        </div>
      )}
      {phase === 'ready' && session && (
        <div className="grid w-[1400px] grid-cols-2 gap-16 rounded-[32px] border border-border bg-card/80 p-16">
          <div className="flex flex-col items-center gap-6">
            <h2 className="flex items-center gap-3 font-semibold text-foreground" style={{ fontSize: 'var(--tv-font-2xl)' }}>
              <Wifi className="h-8 w-8 text-primary" /> {t('wifi_pairing')}
            </h2>
            <div className="rounded-2xl bg-white p-3" data-testid="pairing-qr" data-qr={qrContent(session)}>
              <QRCodeSVG value={qrContent(session)} size={140} level="M" fgColor="#000000" bgColor="#ffffff" marginSize={4} />
            </div>
            <p className="text-muted-foreground" style={{ fontSize: 'var(--tv-font-md)' }}>
              {t('pairing_code')}
            </p>
            <div className="flex gap-3" data-testid="pairing-code" data-code={session.code}>
              {session.code.split('').map((d, i) => (
                <span key={i} className="flex h-20 w-16 items-center justify-center rounded-xl border-2 border-primary/60 bg-background font-bold text-foreground" style={{ fontSize: 'var(--tv-font-4xl)' }}>
                  {d}
                </span>
              ))}
            </div>
            <p className="font-mono text-muted-foreground" style={{ fontSize: 'var(--tv-font-md)' }} data-testid="pairing-addresses">
              IP: {session.addresses.join(' / ')}
            </p>
            <p className="flex items-center gap-2 text-muted-foreground" style={{ fontSize: 'var(--tv-font-md)' }}>
              <Clock className="h-5 w-5" /> {t('expires_in')} <span data-testid="pairing-countdown">{formatCountdown(seconds)}</span>
            </p>
          </div>
          <div className="flex flex-col justify-center gap-8">
            <h3 className="font-semibold text-foreground" style={{ fontSize: 'var(--tv-font-2xl)' }}>
              {t('how_to_pair')}
            </h3>
            {(['ensure_same_wifi', 'open_app_on_phone', 'scan_or_enter_code'] as const satisfies readonly DictionaryKey[]).map((key, i) => (
              <div key={key} className="flex items-center gap-5 text-foreground" style={{ fontSize: 'var(--tv-font-lg)' }}>
                <span className="flex h-12 w-12 shrink-0 items-center justify-center rounded-full bg-primary/20 font-bold text-primary">{i + 1}</span>
                {t(key)}
              </div>
            ))}
            <FocusableButton focusKey="pairing-back" variant="secondary" onClick={onCancel} className="mt-4 self-start">
              {t('back_to_login')}
            </FocusableButton>
          </div>
        </div>
      )}
      {phase === 'success' && (
        <div className="flex flex-col items-center gap-6 text-center">
          <CheckCircle2 className="h-24 w-24 text-accent" />
          <p className="font-semibold text-foreground" style={{ fontSize: 'var(--tv-font-3xl)' }}>
            {t('pairing_success')}
          </p>
          <p className="text-muted-foreground" style={{ fontSize: 'var(--tv-font-xl)' }}>
            {t('pairing_success_desc')}
          </p>
        </div>
      )}
      {(phase === 'timeout' || phase === 'error') && (
        <div className="flex flex-col items-center gap-6 text-center">
          <AlertTriangle className="h-24 w-24 text-destructive" />
          <p className="font-semibold text-foreground" style={{ fontSize: 'var(--tv-font-3xl)' }}>
            {t(phase === 'timeout' ? 'pairing_timeout' : 'pairing_error')}
          </p>
          <p className="text-muted-foreground" style={{ fontSize: 'var(--tv-font-xl)' }} data-testid="tv-pairing-error">
            {phase === 'timeout' ? t('pairing_timeout_desc') : error}
          </p>
          <FocusableButton key={phase} focusKey="pairing-again" autoFocus onClick={again}>
            {t(phase === 'timeout' ? 'try_again' : 'retry')}
          </FocusableButton>
        </div>
      )}
      <p className="absolute bottom-10 right-16 text-muted-foreground" style={{ fontSize: 'var(--tv-font-sm)' }}>
        <span className="mr-2 rounded border border-border px-2 py-0.5">BACK</span> {t('cancel')}
      </p>
    </div>
  );
}
