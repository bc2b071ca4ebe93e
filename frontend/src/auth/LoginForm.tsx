import { useState } from 'react';
import { Lock } from 'lucide-react';
import { invoke } from '../bridge';
import { useLanguage } from '../i18n/LanguageProvider';
import { getErrorMessage } from '../init/errors';
import { useOssConfig } from '../init/OssConfigProvider';
import type { User } from '../init/types';
import { useOssInit } from '../init/useOssInit';
import { Button } from '../ui/Button';
import { Input } from '../ui/Input';
import { EmailChip, EmailField, ErrorBox, FormHeader, Label, Step, WAITING_TEXT } from './formParts';
import { useAddress } from './useAddress';

export function LoginForm({ onSuccess, onForgotPassword }: { onSuccess: (user: User) => void; onForgotPassword: () => void }) {
  const { t } = useLanguage();
  const { config } = useOssConfig();
  const { apiReady } = useOssInit();
  const { address, fieldProps } = useAddress();
  const [step, setStep] = useState(0);
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const back = () => {
    setPassword('');
    setError(null);
    setStep(0);
  };

  const submit = async () => {
    setError(null);
    if (step === 0) {
      if (!address) return;
      if (!apiReady) return setError(WAITING_TEXT);
      setStep(1);
      return;
    }
    if (!password) return;
    if (!apiReady) return setError(WAITING_TEXT);
    setBusy(true);
    try {
      const user = await invoke('login', { email: address, password });
      onSuccess(user);
    } catch (e) {
      setError(getErrorMessage(e, '') || t('login_failed'));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div data-testid="login-form">
      <FormHeader title={t('welcome_back')} subtitle={config?.appDescription || t('sign_in_subtitle')} ready={apiReady} />
      <ErrorBox error={error} />
      {step === 0 ? (
        <Step step={0} onSubmit={submit}>
          <div className="flex flex-col gap-1.5">
            <Label htmlFor="email">{t('email')}</Label>
            <EmailField {...fieldProps} />
          </div>
          <Button type="submit" size="lg" className="w-full" disabled={!address || !apiReady}>
            {t('next')}
          </Button>
        </Step>
      ) : (
        <Step step={1} onSubmit={submit}>
          <EmailChip email={address} onChange={back} />
          <div className="flex flex-col gap-1.5">
            <div className="flex items-center justify-between">
              <Label htmlFor="password">{t('password')}</Label>
              <button type="button" onClick={onForgotPassword} className="text-xs font-medium text-primary hover:underline">
                {t('forgot_password')}
              </button>
            </div>
            <Input
              id="password"
              type="password"
              autoFocus
              autoComplete="current-password"
              placeholder={t('enter_password')}
              startIcon={<Lock />}
              value={password}
              onChange={(e) => setPassword(e.target.value)}
            />
          </div>
          <div className="flex gap-2">
            <Button variant="ghost" size="lg" onClick={back}>
              {t('back')}
            </Button>
            <Button type="submit" size="lg" className="flex-1" busy={busy} disabled={!password || !apiReady}>
              {t('sign_in')}
            </Button>
          </div>
        </Step>
      )}
    </div>
  );
}
