import { useState } from 'react';
import { CheckCircle2 } from 'lucide-react';
import { invoke } from '../bridge';
import { useLanguage } from '../i18n/LanguageProvider';
import { useOssConfig } from '../init/OssConfigProvider';
import { Button } from '../ui/Button';
import { CodeStepsBody, useCodeSteps } from './codeSteps';
import { FormHeader } from './formParts';

export function ResetPasswordForm({ onBackToLogin }: { onBackToLogin: () => void }) {
  const { t } = useLanguage();
  const { config } = useOssConfig();
  // The reset form waits for the panel address itself rather than starting discovery.
  const ready = Boolean(config?.bestApi);
  const [done, setDone] = useState(false);
  const form = useCodeSteps(
    ready,
    async ({ address, code, password }) => {
      await invoke('reset_password', { email: address, password, emailCode: code });
      setDone(true);
    },
    'reset_password_failed',
  );

  return (
    <div data-testid="reset-form">
      <FormHeader title={t('reset_password_title')} subtitle={t('reset_password_subtitle')} ready={ready} />
      {done && (
        <div role="status" className="mb-4 flex items-start gap-2 rounded-lg border border-green-500/30 bg-green-500/10 px-3 py-2.5 text-sm text-green-500">
          <CheckCircle2 className="mt-0.5 h-4 w-4 shrink-0" />
          {t('reset_password_success')}
        </div>
      )}
      <CodeStepsBody form={form} ready={ready} passwordKeys={['new_password', 'enter_new_password']} finalKey="reset_password" />
      {done && (
        <Button variant="outline" size="lg" className="mt-4 w-full" onClick={onBackToLogin}>
          {t('back_to_login')}
        </Button>
      )}
    </div>
  );
}
