import { useState } from 'react';
import { Gift, Lock } from 'lucide-react';
import { invoke } from '../bridge';
import { useLanguage } from '../i18n/LanguageProvider';
import { getErrorMessage } from '../init/errors';
import type { User } from '../init/types';
import { useOssInit } from '../init/useOssInit';
import { Button } from '../ui/Button';
import { Input } from '../ui/Input';
import { CodeField } from './CodeStep';
import { EmailChip, EmailField, ErrorBox, FormHeader, Label, Step, WAITING_TEXT, useCountdown } from './formParts';
import { useAddress } from './useAddress';

export function RegisterForm({ onSuccess }: { onSuccess: (user: User) => void }) {
  const { t } = useLanguage();
  const { apiReady } = useOssInit();
  const { address, fieldProps } = useAddress();
  const countdown = useCountdown();
  const [step, setStep] = useState(0);
  const [inviteCode, setInviteCode] = useState('');
  const [code, setCode] = useState('');
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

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
    if (!apiReady) return setError(WAITING_TEXT);
    if (step < 2) return setStep(step + 1);
    setBusy(true);
    try {
      const user = await invoke('register', {
        email: address,
        password,
        emailCode: code,
        inviteCode: inviteCode === '' ? null : inviteCode,
      });
      onSuccess(user);
    } catch (e) {
      setError(getErrorMessage(e, '') || t('register_failed'));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div data-testid="register-form">
      <FormHeader title={t('create_account_title')} subtitle={t('register_subtitle')} ready={apiReady} />
      <ErrorBox error={error} />
      <Step step={step} onSubmit={submit}>
        {step > 0 && <EmailChip email={address} onChange={back} />}
        {step === 0 && (
          <>
            <div className="flex flex-col gap-1.5">
              <Label htmlFor="email">{t('email')}</Label>
              <EmailField {...fieldProps} />
            </div>
            <div className="flex flex-col gap-1.5">
              <Label htmlFor="invite">{t('invite_code')}</Label>
              <Input id="invite" placeholder={t('invite_code_placeholder')} startIcon={<Gift />} value={inviteCode} onChange={(e) => setInviteCode(e.target.value)} />
            </div>
          </>
        )}
        {step === 1 && <CodeField address={address} code={code} onCode={setCode} ready={apiReady} setError={setError} countdown={countdown} />}
        {step === 2 && (
          <div className="flex flex-col gap-1.5">
            <Label htmlFor="password">{t('choose_password')}</Label>
            <Input
              id="password"
              type="password"
              autoFocus
              autoComplete="new-password"
              placeholder={t('create_strong_password')}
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
          <Button
            type="submit"
            size="lg"
            className="flex-1"
            busy={busy}
            disabled={!apiReady || !(step === 0 ? address : step === 1 ? code : password)}
          >
            {step === 2 ? t('create_account') : t('next')}
          </Button>
        </div>
      </Step>
    </div>
  );
}
