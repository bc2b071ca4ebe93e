import { useCallback } from 'react';
import { appConfig } from '../appConfig';
import { invoke } from '../bridge';
import { useOssConfig } from '../init/OssConfigProvider';
import type { User } from '../init/types';
import { logFailure } from '../shell/failures';
import { getPlatformInfo, isDesktopPlatform } from '../shell/platform';
import { isWebAddress } from './supportLink';

/**
 * Opens the support chat: in the app's own browser window on the desktop (the system browser
 * when that window cannot open), in the system browser elsewhere. Without a chat address the
 * build's support link opens in the system browser.
 */
export async function openSupportChat({ chatUrl }: { chatUrl: string | null }): Promise<void> {
  if (!chatUrl) {
    if (isWebAddress(appConfig.supportUrl)) await invoke('open_external_url', { url: appConfig.supportUrl });
    return;
  }
  if (isDesktopPlatform(await getPlatformInfo())) {
    try {
      await invoke('open_browser', { url: chatUrl });
      return;
    } catch (error) {
      logFailure('opening the support chat in the app’s browser')(error);
    }
  }
  await invoke('open_external_url', { url: chatUrl });
}

/** The support action of the account's screens: the user's chat, opened as above. */
export function useOpenSupport(user: Pick<User, 'email' | 'uuid'> | null): () => void {
  const { buildChatUrl } = useOssConfig();
  const email = user?.email;
  const uuid = user?.uuid;
  return useCallback(() => {
    openSupportChat({ chatUrl: buildChatUrl(email, uuid) }).catch(logFailure('opening the support chat'));
  }, [buildChatUrl, email, uuid]);
}
