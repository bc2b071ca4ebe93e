import { useCallback, useEffect, useRef, useState } from 'react';
import { Check, Copy, Globe, Network, Terminal } from 'lucide-react';
import { invoke } from '../bridge';
import { useLanguage } from '../i18n/LanguageProvider';
import { parseAppError } from '../init/errors';
import type { PanelProps } from '../panels/table';
import { SidePanel } from '../panels/SidePanel';
import { ignoreFailure } from '../shell/failures';
import { useToast } from '../shell/toast';
import { useFailureToast } from '../shell/useFailureToast';
import { allowLanOf, environmentVariables, exportLine, lanAddressOf, mixedPortOf, proxyAddresses, type ProxyStatus } from './addresses';

/** How long a copy button reads "copied". */
export const COPIED_MARK_MS = 2000;

/** The entry copied last, marked for a short while; a newer copy moves the mark. */
function useCopyMark() {
  const [copied, setCopied] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const mark = useCallback((key: string) => {
    setCopied(key);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(null), COPIED_MARK_MS);
  }, []);
  return [copied, mark] as const;
}

/** Addresses of the local proxy for applications that ignore the system proxy, and LAN access. */
export function ProxyToolsPanel({ onClose }: PanelProps) {
  const { t } = useLanguage();
  const toast = useToast();
  const fail = useFailureToast();
  const [status, setStatus] = useState<ProxyStatus | null>(null);
  const [addresses, setAddresses] = useState<string[]>([]);
  const [loading, setLoading] = useState(true);
  const [toggling, setToggling] = useState(false);
  const [copied, mark] = useCopyMark();

  const loadAddresses = useCallback(async () => {
    const list = await invoke('get_local_ip');
    if (Array.isArray(list)) setAddresses(list);
  }, []);

  // A failed read keeps what is shown: the defaults until one succeeds.
  const load = useCallback(async () => {
    setLoading(true);
    const [answer] = await Promise.allSettled([invoke('get_proxy_status'), loadAddresses()]);
    if (answer.status === 'fulfilled' && answer.value) setStatus(answer.value);
    setLoading(false);
  }, [loadAddresses]);

  useEffect(() => {
    // eslint-disable-next-line react-hooks/set-state-in-effect -- loading from the native side; the flag it sets first is already on
    void load();
  }, [load]);

  const copy = async (key: string, text: string) => {
    try {
      await navigator.clipboard.writeText(text);
    } catch (error) {
      fail('err_operation_failed')(error);
      return;
    }
    mark(key);
    toast.success(t('tools_copied_toast'));
  };

  const toggleLan = async () => {
    if (!status || toggling) return;
    const enable = !allowLanOf(status);
    setToggling(true);
    try {
      await invoke('toggle_allow_lan', { enable });
      setStatus((s) => ({ ...s, allowLan: enable }));
      if (enable) await loadAddresses().catch(ignoreFailure('a failed read keeps the shown addresses, as on loading'));
      toast.success(t(enable ? 'tools_lan_enabled' : 'tools_lan_disabled'));
    } catch (error) {
      toast.error(`${t('tools_lan_failed')}${parseAppError(error).message}`);
    } finally {
      setToggling(false);
    }
  };

  const lanOn = allowLanOf(status);
  const port = mixedPortOf(status);
  const line = exportLine(status, addresses);

  return (
    <SidePanel id="proxy-tools" icon={Terminal} title={t('proxy_tools')} onClose={onClose} onRefresh={() => void load()} refreshing={loading}>
      <div className="space-y-5 p-5" data-testid="proxy-tools" data-loading={loading}>
        <div className="flex gap-3 rounded-2xl border border-primary/25 bg-primary/10 p-4">
          <Globe className="mt-0.5 h-5 w-5 shrink-0 text-primary" />
          <div className="min-w-0">
            <p className="text-sm font-semibold text-foreground">{t('tools_manual_title')}</p>
            <p className="mt-1 text-xs leading-relaxed text-muted-foreground">{t('tools_manual_desc')}</p>
          </div>
        </div>

        <div className="flex items-center gap-3 rounded-2xl border border-border bg-card/60 p-4">
          <span className={`flex h-9 w-9 shrink-0 items-center justify-center rounded-lg ${lanOn ? 'bg-primary/20 text-primary' : 'bg-muted text-muted-foreground'}`}>
            <Network className="h-4 w-4" />
          </span>
          <div className="min-w-0 flex-1">
            <p className="text-sm font-medium text-foreground">{t('tools_allow_lan')}</p>
            <p className="text-xs text-muted-foreground" data-testid="lan-line">
              {lanOn ? (
                <>
                  {t('tools_lan_on_before')}
                  <span className="font-mono text-foreground">{`${lanAddressOf(addresses)}:${port}`}</span>
                  {t('tools_lan_on_after')}
                </>
              ) : (
                t('tools_lan_off')
              )}
            </p>
          </div>
          <button
            type="button"
            role="switch"
            aria-checked={lanOn}
            aria-label={t('tools_allow_lan')}
            disabled={toggling}
            onClick={() => void toggleLan()}
            data-testid="lan-switch"
            className={`relative h-6 w-11 shrink-0 rounded-full transition-colors disabled:opacity-50 ${lanOn ? 'bg-primary' : 'bg-muted-foreground/30'}`}
          >
            <span className={`absolute left-0.5 top-0.5 h-5 w-5 rounded-full bg-white shadow transition-transform ${lanOn ? 'translate-x-5' : ''}`} />
          </button>
        </div>

        <section>
          <h3 className="mb-2 text-xs font-semibold uppercase tracking-wide text-muted-foreground">{t('tools_addresses')}</h3>
          <div className="space-y-2.5">
            {proxyAddresses(status, addresses).map((a) => (
              <div key={a.key} className="rounded-2xl border border-border bg-card/60 p-3.5" data-address={a.key}>
                <div className="flex items-center gap-2">
                  <span className="text-sm font-medium text-foreground">{t(a.label)}</span>
                  <span className="rounded-md bg-primary/15 px-1.5 py-0.5 text-[10px] font-semibold text-primary">{a.tag}</span>
                  <span className="flex-1" />
                  <CopyButton copied={copied === a.key} label={t('copy')} doneLabel={t('copied')} onClick={() => void copy(a.key, a.value)} />
                </div>
                <p className="mt-2 select-text break-all font-mono text-sm text-foreground" data-testid="address-value">
                  {a.value}
                </p>
                <p className="mt-1 text-xs text-muted-foreground">{t(a.description)}</p>
              </div>
            ))}
          </div>
        </section>

        <section>
          <h3 className="mb-2 text-xs font-semibold uppercase tracking-wide text-muted-foreground">{t('tools_env_title')}</h3>
          <div className="rounded-2xl border border-border bg-muted/40 p-3.5" data-address="export" data-export-line={line}>
            <div className="mb-2 flex items-center gap-2">
              <span className="min-w-0 flex-1 text-xs text-muted-foreground">{t('tools_env_hint')}</span>
              <CopyButton copied={copied === 'export'} label={t('tools_copy_all')} doneLabel={t('copied')} onClick={() => void copy('export', line)} />
            </div>
            <div className="select-text space-y-1 font-mono text-xs">
              {environmentVariables(status, addresses).map(([name, value]) => (
                <p key={name} className="break-all">
                  <span className="text-accent">export</span> <span className="text-primary">{name}</span>
                  <span className="text-muted-foreground">=</span>
                  <span className="text-foreground">{value}</span>
                </p>
              ))}
            </div>
          </div>
        </section>

        <div className="space-y-2 rounded-2xl border border-border bg-card/60 p-4 text-sm" data-testid="proxy-summary">
          <SummaryRow label={t('tools_mixed_port')} value={String(port)} testId="summary-port" />
          <SummaryRow label={t('tools_listen_address')} value={lanOn ? '0.0.0.0' : '127.0.0.1'} testId="summary-listen" />
          {lanOn && addresses.length > 0 && <SummaryRow label={t('tools_lan_ips')} value={addresses.join(', ')} testId="summary-lan-ips" />}
          {lanOn && <p className="pt-1 text-xs leading-relaxed text-muted-foreground">{t('tools_lan_note')}</p>}
        </div>
      </div>
    </SidePanel>
  );
}

function CopyButton({ copied, label, doneLabel, onClick }: { copied: boolean; label: string; doneLabel: string; onClick: () => void }) {
  return (
    <button
      type="button"
      onClick={onClick}
      data-copied={copied}
      className={`flex h-7 shrink-0 items-center gap-1 rounded-lg px-2.5 text-xs font-medium transition-colors ${copied ? 'bg-green-500/15 text-green-500' : 'bg-secondary text-secondary-foreground hover:bg-secondary/70'}`}
    >
      {copied ? <Check className="h-3.5 w-3.5" /> : <Copy className="h-3.5 w-3.5" />}
      {copied ? doneLabel : label}
    </button>
  );
}

function SummaryRow({ label, value, testId }: { label: string; value: string; testId: string }) {
  return (
    <div className="flex items-baseline justify-between gap-3">
      <span className="text-muted-foreground">{label}</span>
      <span className="select-text break-all text-right font-mono text-foreground" data-testid={testId}>
        {value}
      </span>
    </div>
  );
}
