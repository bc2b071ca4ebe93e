import { useCallback, useEffect, useState } from 'react';
import { appConfig } from '../appConfig';
import { invoke } from '../bridge';
import { STORAGE_KEYS, readLocal, writeLocal } from '../shell/storage';
import type { Notice, RemoteConfig, StartupView } from './types';
import { logFailure } from '../shell/failures';

/** Delay between showing the main view and looking for notices and updates. */
export const STARTUP_DIALOG_DELAY_MS = 1000;
/** An important notice is shown again once this much time has passed. */
export const NOTICE_REPEAT_MS = 12 * 60 * 60 * 1000;
const IMPORTANT_MARK = '【重要】';

export interface UpdateOffer {
  version: string;
  notes: string | null;
  download: string | null;
}

/** Whether a notice last shown at `storedText` may be shown again at `now`. */
export function noticeDue(storedText: string | null, now: number): boolean {
  if (storedText === null) return true;
  const shownAt = Number(storedText);
  if (!Number.isFinite(shownAt)) return true;
  return now - shownAt > NOTICE_REPEAT_MS;
}

/**
 * After the main view appears: the important notice (at most every 12 hours) and
 * the update offer, the latter only once no notice is open.
 */
export function useStartupDialogs(view: StartupView, config: RemoteConfig | null) {
  const [notice, setNotice] = useState<Notice | null>(null);
  const [update, setUpdate] = useState<UpdateOffer | null>(null);

  useEffect(() => {
    if (view !== 'app' || !config) return;
    let cancelled = false;
    const timer = setTimeout(async () => {
      try {
        const notices = await invoke('get_notices');
        const important = (notices ?? []).find((n) => typeof n.title === 'string' && n.title.includes(IMPORTANT_MARK));
        if (important && !cancelled) {
          const key = STORAGE_KEYS.noticeShownPrefix + String(important.id);
          const now = Date.now();
          if (noticeDue(readLocal(key), now)) {
            writeLocal(key, String(now));
            setNotice(important);
          }
        }
      } catch (error) {
        // Notices are a courtesy; a failure skips them.
        logFailure('reading the notices')(error);
      }
      if (cancelled || config.version === undefined || config.version === null) return;
      try {
        const result = await invoke('check_app_update', {
          localVersion: appConfig.version,
          versions: config.version,
        });
        if (!cancelled && result?.hasUpdate && result.remoteVersion) {
          setUpdate({ version: result.remoteVersion, notes: config.notes ?? null, download: config.download ?? null });
        }
      } catch (error) {
        // The update check is silent when it fails.
        logFailure('checking for an update')(error);
      }
    }, STARTUP_DIALOG_DELAY_MS);
    return () => {
      cancelled = true;
      clearTimeout(timer);
    };
  }, [view, config]);

  const closeNotice = useCallback(() => setNotice(null), []);
  const closeUpdate = useCallback(() => setUpdate(null), []);
  return { notice, update, showUpdate: update !== null && notice === null, closeNotice, closeUpdate };
}
