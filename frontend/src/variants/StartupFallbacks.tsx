import { useLanguage } from '../i18n/LanguageProvider';
import { isDiscoveryFailure } from '../init/errors';

/** Start-up views of the phone and television variants, with dictionary texts. */
export function DictionaryLoadingView({ iconSize }: { iconSize: number }) {
  const { t } = useLanguage();
  return (
    <div className="flex h-full w-full flex-col items-center justify-center gap-4 bg-background" data-testid="loading-view">
      <img src="/app-icon.png" width={iconSize} height={iconSize} alt="Loading" className="animate-pulse" />
      <p className="text-sm text-muted-foreground">{t('loading')}</p>
    </div>
  );
}

export function DictionaryInitErrorView({ error, onRetry, autoFocus }: { error: string | null; onRetry: () => void; autoFocus?: boolean }) {
  const { t } = useLanguage();
  const text = isDiscoveryFailure(error) ? t('service_unreachable') : error;
  return (
    <div className="flex h-full w-full flex-col items-center justify-center gap-4 bg-background px-6 text-center" data-testid="init-error-view">
      <div className="flex h-14 w-14 items-center justify-center rounded-full bg-destructive/15 text-2xl font-bold text-destructive">!</div>
      <h1 className="text-lg font-semibold">{t('init_failed')}</h1>
      <p className="text-sm text-muted-foreground" data-testid="init-error-text">{text}</p>
      <button type="button" autoFocus={autoFocus} onClick={onRetry} className="h-10 rounded-lg bg-primary px-6 text-sm text-primary-foreground">
        {t('retry')}
      </button>
    </div>
  );
}
