import { appConfig } from '../../appConfig';
import { CopyLogsButton } from '../../components/CopyLogsButton';
import { DialogHeader, DialogShell } from '../../dialogs/DialogShell';
import { useLanguage } from '../../i18n/LanguageProvider';
import type { ParsedError } from '../../init/errors';

/**
 * The native side's error when no proxy core executable was found where the client looks:
 * E1002, which `start_core` passes on wrapped in an internal error (E3003) whose text carries
 * E1002's own detail text.
 */
export const CORE_MISSING_CODE = 'E1002';
const CORE_MISSING_DETAIL = 'Proxy core is not running';

export function isCoreMissing(error: ParsedError | null | undefined): boolean {
  if (!error) return false;
  if (error.code === CORE_MISSING_CODE) return true;
  return error.code === 'E3003' && [error.message, error.details].some((text) => text?.includes(CORE_MISSING_DETAIL));
}

/**
 * A core that would not start, explained by the native side (its error carries the core's own
 * last error line, such as a rule it cannot load). Other connect failures only end the connect.
 */
export function isCoreStartFailure(error: (ParsedError & { command?: string }) | null | undefined): boolean {
  return !!error && error.command === 'start_core' && /^E\d{4}$/.test(error.code) && !!error.message;
}

/** Says why connecting failed: where the client looks for a missing core, or the native side's words. */
export function ConnectErrorDialog({ error, onClose }: { error: ParsedError; onClose: () => void }) {
  const { t } = useLanguage();
  const missing = isCoreMissing(error);
  const title = t(missing ? 'core_missing_title' : 'connect_failed_title');
  return (
    <DialogShell open onClose={onClose} accent="hsl(var(--destructive))" maxWidth={440} label={title}>
      <div data-testid={missing ? 'core-missing' : 'connect-failed'}>
        <DialogHeader title={title} onClose={onClose} />
        {missing ? (
          <div className="space-y-2 px-5 pt-3 text-sm leading-relaxed">
            <p>{t('core_missing_text').replace('{program}', appConfig.appId)}</p>
            <p className="text-xs text-muted-foreground">{t('core_missing_dev')}</p>
          </div>
        ) : (
          <div className="space-y-2 px-5 pt-3 text-sm leading-relaxed">
            <p>{t('connect_failed_text')}</p>
            <p data-testid="connect-failed-reason" className="max-h-32 overflow-auto break-words rounded-md bg-muted/40 px-3 py-2 font-mono text-xs">
              {error.message}
            </p>
          </div>
        )}
        <div className="flex justify-end gap-2 px-5 py-4">
          <CopyLogsButton label={t('copy_logs')} copiedLabel={t('logs_copied')} />
          <button
            type="button"
            onClick={onClose}
            className="h-10 rounded-lg bg-primary px-5 text-sm font-medium text-primary-foreground transition-opacity hover:opacity-90"
          >
            {t('got_it')}
          </button>
        </div>
      </div>
    </DialogShell>
  );
}
