import { useState } from 'react';
import { XCircle } from 'lucide-react';
import { pulseInStep } from '../../LoadingView';
import { CopyLogsButton } from '../../components/CopyLogsButton';
import { useLanguage } from '../../i18n/LanguageProvider';
import { isDiscoveryFailure } from '../../init/errors';

/** The strip the window is dragged by while no title bar is shown. */
export function DragStrip() {
  return <div className="drag-region absolute inset-x-0 top-0 h-10" data-testid="drag-strip" />;
}

export function DesktopLoadingView() {
  const [inStep] = useState(pulseInStep);
  return (
    <div className="relative flex h-full w-full flex-col items-center justify-center gap-4 bg-background" data-testid="loading-view">
      <DragStrip />
      <img src="/app-icon.png" width={48} height={48} alt="Loading" className="h-12 w-12 animate-pulse" style={inStep} />
      <p className="text-sm text-muted-foreground">Loading...</p>
    </div>
  );
}

export function DesktopInitErrorView({ error, onRetry }: { error: string | null; onRetry: () => void }) {
  const { t } = useLanguage();
  // A failed discovery is a network failure: say so in the user's language, not with its token.
  const text = isDiscoveryFailure(error) ? t('service_unreachable') : error;
  return (
    <div className="relative flex h-full w-full items-center justify-center bg-background" data-testid="init-error-view">
      <DragStrip />
      <div className="flex max-w-sm flex-col items-center gap-4 px-6 text-center">
        <div className="flex h-16 w-16 items-center justify-center rounded-full bg-destructive/10">
          <XCircle className="h-9 w-9 text-destructive" />
        </div>
        <h1 className="text-xl font-semibold">{t('init_failed')}</h1>
        <p className="text-sm break-words text-muted-foreground" data-testid="init-error-text">{text}</p>
        <div className="mt-2 flex gap-3">
          <button
            type="button"
            onClick={onRetry}
            className="h-10 rounded-lg bg-primary px-6 text-sm font-medium text-primary-foreground transition-opacity hover:opacity-90"
          >
            {t('retry')}
          </button>
          <CopyLogsButton label={t('copy_logs')} copiedLabel={t('logs_copied')} />
        </div>
      </div>
    </div>
  );
}
