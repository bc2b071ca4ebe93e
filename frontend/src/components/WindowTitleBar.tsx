import { useEffect, useState } from 'react';
import { appWindow } from '../bridge';
import { useLanguage } from '../i18n/LanguageProvider';
import { getPlatformInfo, isDesktopPlatform, isMacOs, type PlatformInfo } from '../shell/platform';
import { logFailure } from '../shell/failures';

interface WindowTitleBarProps {
  className?: string;
  currentView?: string;
  onClosePanel?: () => void;
}

/** Title bar the undecorated main window draws for itself: window buttons and a drag area. */
export function WindowTitleBar({ className = '', currentView = 'dashboard', onClosePanel }: WindowTitleBarProps) {
  const [platform, setPlatform] = useState<PlatformInfo | null>(null);

  useEffect(() => {
    let alive = true;
    getPlatformInfo().then((info) => alive && setPlatform(info));
    return () => {
      alive = false;
    };
  }, []);

  const { t } = useLanguage();
  if (!platform || !isDesktopPlatform(platform)) return null;

  if (isMacOs(platform)) {
    return (
      <div className={`absolute inset-x-0 top-0 z-50 flex h-12 ${className}`}>
        <div className="h-7 w-[78px]" />
        <div className="drag-region flex-1" />
      </div>
    );
  }

  const close = () => {
    if (currentView !== 'dashboard' && onClosePanel) onClosePanel();
    else appWindow.close().catch(logFailure('hiding the window to the tray'));
  };

  return (
    <div className={`absolute inset-x-0 top-0 z-50 flex h-8 items-center ${className}`} data-testid="title-bar">
      <div className="group flex items-center gap-2 pl-3">
        <button
          type="button"
          title={t('window_close')}
          aria-label={t('window_close')}
          onClick={close}
          className="flex h-3 w-3 items-center justify-center rounded-full bg-[#ff5f57] text-[9px] leading-none text-black/60"
        >
          <span className="opacity-0 group-hover:opacity-100">×</span>
        </button>
        <button
          type="button"
          title={t('window_minimize')}
          aria-label={t('window_minimize')}
          onClick={() => appWindow.minimize().catch(logFailure('minimising the window'))}
          className="flex h-3 w-3 items-center justify-center rounded-full bg-[#febc2e] text-[9px] leading-none text-black/60"
        >
          <span className="opacity-0 group-hover:opacity-100">−</span>
        </button>
        <span title={t('window_unavailable')} className="h-3 w-3 cursor-not-allowed rounded-full bg-[#3a3a3c]" />
      </div>
      <div className="drag-region h-full flex-1" />
    </div>
  );
}
