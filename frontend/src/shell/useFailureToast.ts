import { useCallback } from 'react';
import { getErrorInfo } from '../account/errorInfo';
import type { DictionaryKey } from '../i18n/dictionary';
import { useLanguage } from '../i18n/LanguageProvider';
import { useToast } from './toast';

/**
 * Tells the user that something they asked for failed: an error toast with `titleKey`'s text and
 * the native side's reason: `promise.catch(fail('cancel_failed'))`, or `fail('cancel_failed')(error)` in a catch block.
 */
export function useFailureToast() {
  const toast = useToast();
  const { t } = useLanguage();
  const report = useCallback(
    (titleKey: DictionaryKey, error: unknown) => {
      toast.error(t(titleKey), getErrorInfo(error, t).description);
    },
    [toast, t],
  );
  return useCallback(
    (titleKey: DictionaryKey) => (error: unknown) => report(titleKey, error),
    [report],
  );
}
