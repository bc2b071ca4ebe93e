import DOMPurify from 'dompurify';
import { useLanguage } from '../i18n/LanguageProvider';
import type { Notice } from '../init/types';
import { DialogHeader, DialogShell } from './DialogShell';

/** Content that holds a tag is HTML; anything else is plain text. */
export const looksLikeHtml = (content: string) => /<[a-zA-Z][\s\S]*>/.test(content);

/** Keeps formatting; drops scripts, styles, frames, embedded objects, handlers and script URLs. */
export function sanitizeHtml(html: string): string {
  return DOMPurify.sanitize(html, {
    FORBID_TAGS: ['script', 'style', 'iframe', 'frame', 'frameset', 'object', 'embed', 'link', 'meta', 'base', 'form'],
    ALLOW_DATA_ATTR: false,
  });
}

export function NoticeDialog({ notice, onClose }: { notice: Notice; onClose: () => void }) {
  const { t } = useLanguage();
  const content = notice.content ?? '';
  return (
    <DialogShell open onClose={onClose} accent="#f59e0b" label={notice.title}>
      <DialogHeader title={notice.title} onClose={onClose} />
      <div className="custom-scrollbar mx-5 mt-3 max-h-[45vh] overflow-y-auto rounded-lg bg-muted/50 p-3 text-sm leading-relaxed">
        {looksLikeHtml(content) ? (
          <div className="prose-sm [&_a]:text-primary" dangerouslySetInnerHTML={{ __html: sanitizeHtml(content) }} />
        ) : (
          <p className="whitespace-pre-wrap">{content}</p>
        )}
      </div>
      <div className="flex justify-end px-5 py-4">
        <button
          type="button"
          onClick={onClose}
          className="h-9 rounded-lg bg-primary px-5 text-sm font-medium text-primary-foreground transition-opacity hover:opacity-90"
        >
          {t('got_it')}
        </button>
      </div>
    </DialogShell>
  );
}
