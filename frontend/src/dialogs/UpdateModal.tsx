import { ExternalLink } from 'lucide-react';
import { appConfig } from '../appConfig';
import { invoke } from '../bridge';
import { useLanguage } from '../i18n/LanguageProvider';
import { DialogHeader, DialogShell } from './DialogShell';

interface UpdateModalProps {
  version: string;
  notes: string | null;
  download: string | null;
  onClose: () => void;
}

/** The download address when it is a plain http(s) address; anything else is not offered. */
export function safeDownloadUrl(download: string | null | undefined): string | null {
  if (!download) return null;
  try {
    const url = new URL(download.trim());
    return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : null;
  } catch {
    return null;
  }
}

export function UpdateModal({ version, notes, download, onClose }: UpdateModalProps) {
  const { t } = useLanguage();
  // The address comes from the remote configuration: only http(s) is ever opened.
  const url = safeDownloadUrl(download);
  const openDownload = async () => {
    if (!url) return;
    try {
      await invoke('open_external_url', { url });
    } catch {
      window.open(url, '_blank', 'noopener,noreferrer');
    }
    onClose();
  };
  return (
    <DialogShell open onClose={onClose} accent="hsl(var(--accent))" maxWidth={320} label={t('update_available')}>
      <DialogHeader title={t('update_available')} onClose={onClose} />
      <div className="px-5 pt-3 text-sm">
        <div className="flex items-center gap-2">
          <span className="font-mono text-muted-foreground">{appConfig.version}</span>
          <span className="text-muted-foreground">→</span>
          <span className="font-mono font-semibold text-accent">{version}</span>
        </div>
        {notes && (
          <div className="custom-scrollbar mt-3 max-h-24 overflow-y-auto rounded-lg bg-muted/50 p-3 text-xs whitespace-pre-wrap">
            {notes}
          </div>
        )}
      </div>
      <div className="flex justify-end gap-2 px-5 py-4">
        <button type="button" onClick={onClose} className="h-9 rounded-lg px-4 text-sm text-muted-foreground hover:bg-muted">
          {t('later')}
        </button>
        {url && (
          <button
            type="button"
            onClick={openDownload}
            className="inline-flex h-9 items-center gap-1.5 rounded-lg bg-accent px-4 text-sm font-medium text-accent-foreground hover:opacity-90"
          >
            {t('update')}
            <ExternalLink className="h-3.5 w-3.5" />
          </button>
        )}
      </div>
    </DialogShell>
  );
}
