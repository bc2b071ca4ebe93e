import { useState } from 'react';
import { KeyRound } from 'lucide-react';
import { invoke } from '../bridge';
import { useLanguage } from '../i18n/LanguageProvider';
import { getErrorMessage } from '../init/errors';
import { Input } from '../ui/Input';
import { Label, RESEND_SECONDS, WAITING_TEXT, useCountdown } from './formParts';

/** The code field with its send button and the 60-second resend countdown. */
export function CodeField({
  address,
  code,
  onCode,
  ready,
  setError,
  countdown,
}: {
  address: string;
  code: string;
  onCode: (v: string) => void;
  ready: boolean;
  setError: (e: string | null) => void;
  countdown: ReturnType<typeof useCountdown>;
}) {
  const { t } = useLanguage();
  const [sending, setSending] = useState(false);
  const send = async () => {
    if (!ready) return setError(WAITING_TEXT);
    setError(null);
    setSending(true);
    try {
      await invoke('send_email_verify', { email: address });
      countdown.start(RESEND_SECONDS);
    } catch (e) {
      setError(getErrorMessage(e, '') || t('verify_failed'));
    } finally {
      setSending(false);
    }
  };
  return (
    <div className="flex flex-col gap-1.5">
      <Label htmlFor="code">{t('verification_code')}</Label>
      <div className="flex gap-2">
        <Input
          id="code"
          autoFocus
          inputMode="numeric"
          maxLength={6}
          autoComplete="one-time-code"
          placeholder={t('enter_code')}
          startIcon={<KeyRound />}
          value={code}
          onChange={(e) => onCode(e.target.value.slice(0, 6))}
        />
        <button
          type="button"
          data-testid="send-code"
          onClick={send}
          disabled={!ready || countdown.seconds > 0 || sending}
          className="h-10 w-28 shrink-0 rounded-lg border border-primary/40 bg-primary/10 text-sm font-medium text-primary transition-colors hover:bg-primary/20 disabled:cursor-not-allowed disabled:opacity-50"
        >
          {countdown.seconds > 0 ? `${countdown.seconds}s` : t('send_code')}
        </button>
      </div>
      <p className="text-xs text-muted-foreground">{t('code_sent_hint')}</p>
    </div>
  );
}
