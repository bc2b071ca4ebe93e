import { useEffect, useRef, useState } from 'react';
import { motion } from 'motion/react';
import { ArrowLeft, Check, Download, Loader2 } from 'lucide-react';
import { invoke, revealItemInDir } from '../../bridge';
import { useLanguage } from '../../i18n/LanguageProvider';
import { useProxyMode } from '../../nodes/useProxyMode';
import { getPlatformInfo, isAndroid } from '../../shell/platform';
import { useFailureToast } from '../../shell/useFailureToast';

export const EXPORT_DONE_MS = 3000;
const MODE_LABELS = { rule: '规则', global: '全局', direct: '直连' } as const;

/** Writes the diagnostic archive and shows it in the platform's file manager. */
export async function exportAndReveal(): Promise<void> {
  const path = await invoke('export_diagnostic_logs');
  const info = await getPlatformInfo();
  if (isAndroid(info)) await invoke('plugin:vpn|openFileInExplorer', { path });
  else if (info.os !== 'ios') await revealItemInDir(path);
}

/** Proxy mode and the diagnostic export, full screen over the settings tab. */
export function AdvancedSettings({ onClose }: { onClose: () => void }) {
  const { t } = useLanguage();
  const proxyMode = useProxyMode();
  const fail = useFailureToast();
  const [phase, setPhase] = useState<'idle' | 'exporting' | 'done'>('idle');
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const current = proxyMode.modes.find((m) => m.value === proxyMode.mode);

  const exportLogs = async () => {
    setPhase('exporting');
    try {
      await exportAndReveal();
      setPhase('done');
      timer.current = setTimeout(() => setPhase('idle'), EXPORT_DONE_MS);
    } catch {
      setPhase('idle');
    }
  };

  return (
    <motion.section
      className="fixed inset-0 z-40 flex flex-col bg-background"
      data-testid="advanced-settings"
      initial={{ x: '100%' }}
      animate={{ x: 0 }}
      exit={{ x: '100%' }}
      transition={{ type: 'spring', damping: 30, stiffness: 300, mass: 0.8 }}
    >
      <header className="drag-region flex h-14 shrink-0 items-center gap-2 border-b border-border/60 px-3">
        <button type="button" onClick={onClose} aria-label={t('back')} data-testid="overlay-back" className="flex h-9 w-9 items-center justify-center rounded-lg hover:bg-muted">
          <ArrowLeft className="h-5 w-5" />
        </button>
        <h2 className="text-base font-semibold text-foreground">{t('advanced_settings')}</h2>
      </header>
      <div className="space-y-4 p-4">
        <div className="rounded-2xl border border-border bg-card p-4">
          <p className="text-sm font-semibold text-foreground">{t('proxy_mode')}</p>
          <div className="mt-3 grid grid-cols-3 gap-2">
            {proxyMode.modes.map((m) => (
              <button
                key={m.value}
                type="button"
                aria-pressed={proxyMode.mode === m.value}
                disabled={proxyMode.switching}
                onClick={() => void proxyMode.setMode(m.value).catch(fail('err_operation_failed'))}
                className={`h-10 rounded-xl text-sm font-medium ${proxyMode.mode === m.value ? 'bg-primary text-primary-foreground' : 'bg-muted/50 text-muted-foreground'}`}
              >
                {MODE_LABELS[m.value]}
              </button>
            ))}
          </div>
          {current && <p className="mt-2 text-xs text-muted-foreground">{current.description}</p>}
        </div>
        <button
          type="button"
          onClick={() => void exportLogs()}
          disabled={phase === 'exporting'}
          data-testid="export-logs"
          className="flex w-full items-center gap-3 rounded-2xl border border-border bg-card p-4 text-left disabled:opacity-70"
        >
          <span className="flex h-9 w-9 items-center justify-center rounded-lg bg-primary/10 text-primary">
            {phase === 'exporting' ? <Loader2 className="h-4 w-4 animate-spin" /> : phase === 'done' ? <Check className="h-4 w-4" /> : <Download className="h-4 w-4" />}
          </span>
          <span className="min-w-0">
            <span className="block text-sm font-semibold text-foreground">
              {t(phase === 'exporting' ? 'exporting_logs' : phase === 'done' ? 'export_success' : 'export_logs')}
            </span>
            {phase === 'idle' && <span className="block text-xs text-muted-foreground">{t('export_logs_desc')}</span>}
          </span>
        </button>
      </div>
    </motion.section>
  );
}
