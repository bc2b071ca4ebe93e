import { useState } from 'react';
import { Gift } from 'lucide-react';
import { invoke } from '../bridge';
import { useLanguage } from '../i18n/LanguageProvider';
import type { User } from '../init/types';
import { useOssInit } from '../init/useOssInit';
import { Input } from '../ui/Input';
import { CodeStepsBody, useCodeSteps } from './codeSteps';
import { FormHeader, Label } from './formParts';

export function RegisterForm({ onSuccess }: { onSuccess: (user: User) => void }) {
  const { t } = useLanguage();
  const { apiReady } = useOssInit();
  const [inviteCode, setInviteCode] = useState('');
  const form = useCodeSteps(
    apiReady,
    async ({ address, code, password }) => {
      const user = await invoke('register', {
        email: address,
        password,
        emailCode: code,
        inviteCode: inviteCode === '' ? null : inviteCode,
      });
      onSuccess(user);
    },
    'register_failed',
  );

  return (
    <div data-testid="register-form">
      <FormHeader title={t('create_account_title')} subtitle={t('register_subtitle')} ready={apiReady} />
      <CodeStepsBody
        form={form}
        ready={apiReady}
        passwordKeys={['choose_password', 'create_strong_password']}
        finalKey="create_account"
        moreFirst={
          <div className="flex flex-col gap-1.5">
            <Label htmlFor="invite">{t('invite_code')}</Label>
            <Input id="invite" placeholder={t('invite_code_placeholder')} startIcon={<Gift />} value={inviteCode} onChange={(e) => setInviteCode(e.target.value)} />
          </div>
        }
      />
    </div>
  );
}
