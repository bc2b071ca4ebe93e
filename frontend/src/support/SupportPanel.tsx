import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { motion } from 'motion/react';
import { ExternalLink, Loader2, MessageCircle, RefreshCw, X, XCircle } from 'lucide-react';
import { invoke } from '../bridge';
import { useLanguage } from '../i18n/LanguageProvider';
import { useOssConfig } from '../init/OssConfigProvider';
import { SidePanel } from '../panels/SidePanel';
import { logFailure } from '../shell/failures';
import { getPlatformInfo, isDesktopPlatform } from '../shell/platform';
import { useIsMobile } from '../shell/useIsMobile';
import { Button } from '../ui/Button';
import { FALLBACK_SUPPORT_URL, isEmbeddable, reloadsOnShow } from './supportLink';

export interface SupportPanelProps {
  onClose: () => void;
  email?: string | null;
  uuid?: string | null;
  /** On a narrow window the panel stays mounted and only this decides whether it is on screen. */
  shown?: boolean;
}

/**
 * Whether this platform's page may frame outside pages; null while the platform is asked. The
 * desktop main window shows only the app's own pages, frames included, so there the chat is
 * offered through the browser instead of a frame that would stay empty.
 */
function useFramesAllowed(): boolean | null {
  const [allowed, setAllowed] = useState<boolean | null>(null);
  useEffect(() => {
    let alive = true;
    void getPlatformInfo().then((info) => alive && setAllowed(!isDesktopPlatform(info)));
    return () => {
      alive = false;
    };
  }, []);
  return allowed;
}

const FRAME_SANDBOX = 'allow-scripts allow-same-origin allow-forms allow-popups';
const SLIDE = { type: 'spring', damping: 30, stiffness: 300 } as const;

/**
 * The support chat inside the page, with the system browser as the way out. A link to a service
 * whose pages cannot be framed is offered as a button only. On a narrow window the panel is kept
 * while hidden, so the chat keeps its conversation between openings; a chat hidden for longer
 * than the stale time is loaded anew when shown.
 */
export function SupportPanel({ onClose, email, uuid, shown = true }: SupportPanelProps) {
  const { t } = useLanguage();
  const narrow = useIsMobile();
  const { buildChatUrl } = useOssConfig();
  const url = buildChatUrl(email, uuid) ?? FALLBACK_SUPPORT_URL;
  const framesAllowed = useFramesAllowed();
  const embeddable = isEmbeddable(url) && framesAllowed === true;

  // One record, so that a showing changes it in one step.
  const [chat, setChat] = useState({ loading: true, failed: false, generation: 0, shownOnce: shown });
  const { loading, failed, generation } = chat;
  const loaded = useRef(false);
  const lastShownAt = useRef<number | null>(null);
  // On a narrow window the frame waits for the first showing; then it is kept.
  const frameWanted = chat.shownOnce || !narrow;
  const frame = useRef<HTMLIFrameElement>(null);

  useEffect(() => {
    if (!shown) return;
    const now = Date.now();
    const stale = reloadsOnShow(loaded.current, lastShownAt.current, now);
    lastShownAt.current = now;
    setChat((c) => ({ ...c, shownOnce: true, ...(stale ? { loading: true, failed: false, generation: c.generation + 1 } : {}) }));
  }, [shown]);

  // React passes no error event for frames; listen on the element itself.
  useEffect(() => {
    const element = frame.current;
    if (!element) return;
    const onError = () => setChat((c) => ({ ...c, loading: false, failed: true }));
    element.addEventListener('error', onError);
    return () => element.removeEventListener('error', onError);
  }, [frameWanted, generation, embeddable]);

  const openOutside = useCallback(() => {
    invoke('open_external_url', { url }).catch(logFailure('opening the support chat in the browser'));
  }, [url]);

  const reload = () => {
    setChat((c) => ({ ...c, loading: true, failed: false }));
    if (frame.current) frame.current.src = url;
  };

  const body = framesAllowed === null ? null : embeddable ? (
    <div className="relative h-full min-h-[320px]" data-testid="support-chat">
      {frameWanted && (
        <iframe
          key={generation}
          ref={frame}
          src={url}
          title="Support"
          sandbox={FRAME_SANDBOX}
          data-generation={generation}
          className="absolute inset-0 h-full w-full border-0 bg-background"
          onLoad={() => {
            loaded.current = true;
            setChat((c) => ({ ...c, loading: false, failed: false }));
          }}
        />
      )}
      {/* The spinner only runs while someone can see it. */}
      {loading && shown && (
        <div className="absolute inset-0 flex flex-col items-center justify-center gap-3 bg-background/90" data-testid="support-loading">
          <Loader2 className="h-7 w-7 animate-spin text-primary" />
          <p className="text-sm text-muted-foreground">{t('loading')}</p>
        </div>
      )}
      {failed && (
        <div className="absolute inset-0 flex flex-col items-center justify-center gap-3 bg-background p-6 text-center" data-testid="support-failed">
          <XCircle className="h-10 w-10 text-red-500" />
          <p className="text-base font-semibold text-foreground">{t('load_failed')}</p>
          <p className="max-w-xs text-sm text-muted-foreground">{t('support_load_error')}</p>
          <div className="mt-2 flex gap-2">
            <Button size="sm" onClick={reload} data-testid="support-retry">
              {t('retry')}
            </Button>
            <Button size="sm" variant="outline" onClick={openOutside}>
              {t('open_in_browser')}
            </Button>
          </div>
        </div>
      )}
    </div>
  ) : (
    <div className="flex flex-col items-center gap-3 px-6 py-12 text-center" data-testid="support-external">
      <span className="flex h-16 w-16 items-center justify-center rounded-2xl bg-primary/15 text-primary">
        <MessageCircle className="h-8 w-8" />
      </span>
      <p className="text-lg font-semibold text-foreground">{t('contact_support')}</p>
      <p className="max-w-sm text-sm text-muted-foreground">{t('support_external_desc')}</p>
      <Button className="mt-3 w-full max-w-sm justify-center" onClick={openOutside} data-testid="support-open-external">
        <ExternalLink className="h-4 w-4" />
        {t('open_support')}
      </Button>
      <p className="break-all text-[11px] text-muted-foreground">{url}</p>
    </div>
  );

  const openButton = (
    <HeaderButton title={t('open_in_browser')} onClick={openOutside} testId="support-open-browser">
      <ExternalLink className="h-4 w-4" />
    </HeaderButton>
  );

  if (!narrow) {
    return (
      <SidePanel id="support" icon={MessageCircle} title={t('help_support')} onClose={onClose} onRefresh={embeddable ? reload : undefined} refreshing={loading} actions={openButton}>
        {body}
      </SidePanel>
    );
  }

  return (
    <motion.section
      initial={false}
      animate={shown ? { x: 0, opacity: 1 } : { x: '100%', opacity: 0 }}
      transition={SLIDE}
      aria-hidden={!shown}
      data-panel={shown ? 'support' : undefined}
      data-testid="support-panel"
      data-shown={shown}
      className={`fixed inset-0 z-40 flex flex-col bg-background ${shown ? '' : 'pointer-events-none'}`}
    >
      <header className="drag-region flex h-14 shrink-0 items-center gap-3 border-b border-border/60 px-5">
        <span className="flex h-8 w-8 items-center justify-center rounded-lg bg-primary/15 text-primary">
          <MessageCircle className="h-4 w-4" />
        </span>
        <h2 className="min-w-0 flex-1 truncate text-base font-semibold text-foreground" data-testid="panel-title">
          {t('help_support')}
        </h2>
        {embeddable && (
          <HeaderButton title={t('panel_refresh')} onClick={reload} disabled={loading} testId="panel-refresh">
            <RefreshCw className={`h-4 w-4 ${loading && shown ? 'animate-spin' : ''}`} />
          </HeaderButton>
        )}
        {openButton}
        <HeaderButton title={t('panel_close')} onClick={onClose} testId="panel-close">
          <X className="h-4 w-4" />
        </HeaderButton>
      </header>
      <div className="relative min-h-0 flex-1 overflow-y-auto">{body}</div>
    </motion.section>
  );
}

function HeaderButton({ title, onClick, disabled, testId, children }: { title: string; onClick: () => void; disabled?: boolean; testId: string; children: ReactNode }) {
  return (
    <button
      type="button"
      title={title}
      onClick={onClick}
      disabled={disabled}
      data-testid={testId}
      className="flex h-8 w-8 items-center justify-center rounded-lg text-muted-foreground hover:bg-muted/60 hover:text-foreground disabled:opacity-50"
    >
      {children}
    </button>
  );
}
