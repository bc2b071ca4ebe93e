import { useState, type ReactNode } from 'react';
import { Lock } from 'lucide-react';
import type { DictionaryKey } from '../i18n/dictionary';
import { useLanguage } from '../i18n/LanguageProvider';
import { getErrorMessage } from '../init/errors';
import { Button } from '../ui/Button';
import { Input } from '../ui/Input';
import { CodeField } from './CodeStep';
import { EmailChip, EmailField, ErrorBox, Label, Step, WAITING_TEXT, useCountdown } from './formParts';
import { useAddress } from './useAddress';

export interface CodeStepsEntry {
  address: string;
  code: string;
  password: string;
}

/**
 * The three steps of the forms that confirm an address by mail: the address, the mailed code,
 * then the new password. `finish` runs on the last step; its rejection shows the native side's
 * words, or `failedKey`'s text when there are none.
 */
export function useCodeSteps(ready: boolean, finish: (entry: CodeStepsEntry) => Promise<void>, failedKey: DictionaryKey) {
  const { t } = useLanguage();
  const { address, fieldProps } = useAddress();
  const countdown = useCountdown();
  const [step, setStep] = useState(0);
  const [code, setCode] = useState('');
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const current = step === 0 ? address : step === 1 ? code : password;

  const back = () => {
    setError(null);
    if (step === 2) setPassword('');
    if (step === 1) setCode('');
    setStep(Math.max(0, step - 1));
  };

  const submit = async () => {
    setError(null);
    if (!current) return;
    if (!ready) return setError(WAITING_TEXT);
    if (step < 2) return setStep(step + 1);
    setBusy(true);
    try {
      await finish({ address, code, password });
    } catch (e) {
      setError(getErrorMessage(e, '') || t(failedKey));
    } finally {
      setBusy(false);
    }
  };

  return { address, fieldProps, countdown, step, code, setCode, password, setPassword, busy, error, setError, back, submit, filled: Boolean(current) };
}

/** The last step's field: a new password with the rule under it. */
function NewPasswordField({ labelKey, placeholderKey, value, onChange }: {
  labelKey: DictionaryKey;
  placeholderKey: DictionaryKey;
  value: string;
  onChange: (value: string) => void;
}) {
  const { t } = useLanguage();
  return (
    <div className="flex flex-col gap-1.5">
      <Label htmlFor="password">{t(labelKey)}</Label>
      <Input
        id="password"
        type="password"
        autoFocus
        autoComplete="new-password"
        placeholder={t(placeholderKey)}
        startIcon={<Lock />}
        value={value}
        onChange={(e) => onChange(e.target.value)}
      />
      <p className="text-xs text-muted-foreground">{t('password_hint')}</p>
    </div>
  );
}

/** Back (after the first step) and next, which reads `finalKey` on the last step. */
function StepButtons({ step, onBack, busy, disabled, finalKey }: {
  step: number;
  onBack: () => void;
  busy: boolean;
  disabled: boolean;
  finalKey: DictionaryKey;
}) {
  const { t } = useLanguage();
  return (
    <div className="flex gap-2">
      {step > 0 && (
        <Button variant="ghost" size="lg" onClick={onBack}>
          {t('back')}
        </Button>
      )}
      <Button type="submit" size="lg" className="flex-1" busy={busy} disabled={disabled}>
        {step === 2 ? t(finalKey) : t('next')}
      </Button>
    </div>
  );
}

/**
 * The error line and the three steps of `form`: the address (with `moreFirst` under it), the
 * mailed code, the new password (`passwordKeys`: label and placeholder), and the buttons.
 */
export function CodeStepsBody({ form, ready, moreFirst, passwordKeys, finalKey }: {
  form: ReturnType<typeof useCodeSteps>;
  ready: boolean;
  moreFirst?: ReactNode;
  passwordKeys: [DictionaryKey, DictionaryKey];
  finalKey: DictionaryKey;
}) {
  const { t } = useLanguage();
  const { step } = form;
  return (
    <>
      <ErrorBox error={form.error} />
      <Step step={step} onSubmit={form.submit}>
        {step > 0 && <EmailChip email={form.address} onChange={form.back} />}
        {step === 0 && (
          <>
            <div className="flex flex-col gap-1.5">
              <Label htmlFor="email">{t('email')}</Label>
              <EmailField {...form.fieldProps} />
            </div>
            {moreFirst}
          </>
        )}
        {step === 1 && <CodeField address={form.address} code={form.code} onCode={form.setCode} ready={ready} setError={form.setError} countdown={form.countdown} />}
        {step === 2 && <NewPasswordField labelKey={passwordKeys[0]} placeholderKey={passwordKeys[1]} value={form.password} onChange={form.setPassword} />}
        <StepButtons step={step} onBack={form.back} busy={form.busy} disabled={!ready || !form.filled} finalKey={finalKey} />
      </Step>
    </>
  );
}
