import { useState } from 'react';
import { useOssConfig } from '../init/OssConfigProvider';
import { composeEmail } from './formParts';

/** The address of a form: plain, or built from a user name and a whitelisted suffix. */
export function useAddress() {
  const { config } = useOssConfig();
  const suffixes = (config?.emailWhitelistSuffix ?? []).filter((s) => typeof s === 'string' && s !== '');
  const [username, setUsername] = useState('');
  const [chosen, setSuffix] = useState<string | null>(null);
  const [email, setEmail] = useState('');
  const suffix = chosen !== null && suffixes.includes(chosen) ? chosen : (suffixes[0] ?? '');
  const address = suffixes.length > 0 ? composeEmail(username, suffix) : email.trim();
  return {
    address,
    fieldProps: { suffixes, username, suffix, email, onUsername: setUsername, onSuffix: setSuffix, onEmail: setEmail },
  };
}
