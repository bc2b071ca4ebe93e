import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from 'react';
import { earlyConfig } from './earlyStart';
import type { RemoteConfig } from './types';

/** Host of the hosted chat service's embed page, used when `crispId` is an account id. */
export const CHAT_EMBED_ORIGIN = 'https://go.crisp.chat';

/** The support chat address for a user, or null when the configuration names no chat. */
export function buildChatUrl(config: RemoteConfig | null, email?: string | null, uuid?: string | null): string | null {
  const crispId = config?.crispId;
  if (!crispId) return null;
  let asUrl: URL | null = null;
  try {
    const parsed = new URL(crispId);
    if (parsed.protocol === 'http:' || parsed.protocol === 'https:') asUrl = parsed;
  } catch {
    asUrl = null;
  }
  const query = new URLSearchParams();
  if (asUrl) {
    if (email) query.set('email', email);
    if (uuid) query.set('uuid', uuid);
    const tail = query.toString();
    return tail ? `${crispId}?${tail}` : crispId;
  }
  query.set('website_id', crispId);
  if (email) query.set('user_email', email);
  if (uuid) query.set('user_nickname', uuid);
  return `${CHAT_EMBED_ORIGIN}/chat/embed/?${query.toString()}`;
}

export interface OssConfigValue {
  config: RemoteConfig | null;
  setConfig: (config: RemoteConfig | null) => void;
  buildChatUrl: (email?: string | null, uuid?: string | null) => string | null;
}

const OssConfigContext = createContext<OssConfigValue | null>(null);

export function OssConfigProvider({ children }: { children: ReactNode }) {
  // An answer the entry script already has is used from the first render on.
  const [config, setConfigState] = useState<RemoteConfig | null>(earlyConfig);
  const setConfig = useCallback((next: RemoteConfig | null) => setConfigState(next), []);
  const value = useMemo<OssConfigValue>(
    () => ({ config, setConfig, buildChatUrl: (email, uuid) => buildChatUrl(config, email, uuid) }),
    [config, setConfig],
  );
  return <OssConfigContext.Provider value={value}>{children}</OssConfigContext.Provider>;
}

export function useOssConfig(): OssConfigValue {
  const value = useContext(OssConfigContext);
  if (!value) throw new Error('useOssConfig must be used within an OssConfigProvider');
  return value;
}
