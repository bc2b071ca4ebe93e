import { useState } from 'react';
import { CheckCircle2, Lock } from 'lucide-react';
import { invoke } from '../bridge';
import { useLanguage } from '../i18n/LanguageProvider';
import { getErrorMessage } from '../init/errors';
import { useOssConfig } from '../init/OssConfigProvider';
import { Button } from '../ui/Button';
import { Input } from '../ui/Input';
import { CodeField } from './CodeStep';
import { EmailChip, EmailField, ErrorBox, FormHeader, Label, Step, WAITING_TEXT, useCountdown } from './formParts';
import { useAddress } from './useAddress';

export function ResetPasswordForm({ onBackToLogin }: { onBackToLogin: () => void }) {
  const { t } = useLanguage();
  const { config } = useOssConfig();
  // The reset form waits for the panel address itself rather than starting discovery.
  const ready = Boolean(config?.bestApi);
  const { address, fieldProps } = useAddress();
  const countdown = useCountdown();
  const [step, setStep] = useState(0);
  const [code, setCode] = useState('');
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [done, setDone] = useState(false);

  const back = () => {
    setError(null);
    if (step === 2) setPassword('');
    if (step === 1) setCode('');
    setStep(Math.max(0, step - 1));
  };

  const submit = async () => {
    setError(null);
    const field = step === 0 ? address : step === 1 ? code : password;
    if (!field) return;
    if (!ready) return setError(WAITING_TEXT);
    if (step < 2) return setStep(step + 1);
    setBusy(true);
    try {
      await invoke('reset_password', { email: address, password, emailCode: code });
      setDone(true);
    } catch (e) {
      setError(getErrorMessage(e, '') || t('reset_password_failed'));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div data-testid="reset-form">
      <FormHeader title={t('reset_password_title')} subtitle={t('reset_password_subtitle')} ready={ready} />
      {done && (
        <div role="status" className="mb-4 flex items-start gap-2 rounded-lg border border-green-500/30 bg-green-500/10 px-3 py-2.5 text-sm text-green-500">
          <CheckCircle2 className="mt-0.5 h-4 w-4 shrink-0" />
          {t('reset_password_success')}
        </div>
      )}
      <ErrorBox error={error} />
      <Step step={step} onSubmit={submit}>
        {step > 0 && <EmailChip email={address} onChange={back} />}
        {step === 0 && (
          <div className="flex flex-col gap-1.5">
            <Label htmlFor="email">{t('email')}</Label>
            <EmailField {...fieldProps} />
          </div>
        )}
        {step === 1 && <CodeField address={address} code={code} onCode={setCode} ready={ready} setError={setError} countdown={countdown} />}
        {step === 2 && (
          <div className="flex flex-col gap-1.5">
            <Label htmlFor="password">{t('new_password')}</Label>
            <Input
              id="password"
              type="password"
              autoFocus
              autoComplete="new-password"
              placeholder={t('enter_new_password')}
              startIcon={<Lock />}
              value={password}
              onChange={(e) => setPassword(e.target.value)}
            />
            <p className="text-xs text-muted-foreground">{t('password_hint')}</p>
          </div>
        )}
        <div className="flex gap-2">
          {step > 0 && (
            <Button variant="ghost" size="lg" onClick={back}>
              {t('back')}
            </Button>
          )}
          <Button type="submit" size="lg" className="flex-1" busy={busy} disabled={!ready || !(step === 0 ? address : step === 1 ? code : password)}>
            {step === 2 ? t('reset_password') : t('next')}
          </Button>
        </div>
      </Step>
      {done && (
        <Button variant="outline" size="lg" className="mt-4 w-full" onClick={onBackToLogin}>
          {t('back_to_login')}
        </Button>
      )}
    </div>
  );
}
