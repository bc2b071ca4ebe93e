import { useEffect } from 'react';
import { invoke, listen } from '../bridge';
import { useLanguage } from '../i18n/LanguageProvider';
import { useToast } from '../shell/toast';
import { useLatest } from '../shell/useLatest';
import { logFailure } from '../shell/failures';

/** What the native side did with a damaged settings file. */
export interface SettingsRecovery {
  damagedFile: string;
  restoredFrom: 'backup' | 'defaults';
}

/**
 * Tells the user once when a damaged settings file was moved aside and the settings came from
 * the backup or the defaults. The native side keeps the notice until it is taken, so one found
 * before this page listened is shown at start, and one found later arrives with its event.
 */
export function useSettingsRecovery(): void {
  const { t } = useLanguage();
  const toast = useToast();
  // The texts of the language shown when the notice arrives, without asking again on a change.
  const text = useLatest({ t, toast });

  useEffect(() => {
    let active = true;
    const take = () => {
      invoke('take_settings_recovery')
        .then((notice) => {
          if (!notice) return;
          const { t, toast } = text.current;
          const title = notice.restoredFrom === 'backup' ? t('settings_restored_title') : t('settings_reset_title');
          const description = t('settings_damaged_file').replace('{path}', notice.damagedFile);
          toast.addToast({ type: 'warning', title, description, duration: 0 });
        })
        .catch(logFailure('reading the settings recovery notice'));
    };
    let unlisten: (() => void) | undefined;
    void listen('settings-recovered', take).then((fn) => {
      if (active) unlisten = fn;
      else fn();
    });
    take();
    return () => {
      active = false;
      unlisten?.();
    };
  }, [text]);
}
