import { useEffect, useRef, useState } from 'react';
import { Check, Copy, Gift, Users } from 'lucide-react';
import { invoke } from '../bridge';
import { useLanguage } from '../i18n/LanguageProvider';
import { useOssConfig } from '../init/OssConfigProvider';
import type { PanelProps } from '../panels/table';
import { SidePanel, Skeleton } from '../panels/SidePanel';
import { useToast } from '../shell/toast';
import { Button } from '../ui/Button';
import { getErrorInfo } from './errorInfo';
import { formatPrice } from './format';
import { inviteLink, type InviteInfo } from './invite';
import { useCachedLoad } from './useCachedLoad';
import { useFailureToast } from '../shell/useFailureToast';

function CopyButton({ text, label, testId }: { text: string; label: string; testId: string }) {
  const { t } = useLanguage();
  const fail = useFailureToast();
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(text);
      setCopied(true);
      clearTimeout(timer.current);
      timer.current = setTimeout(() => setCopied(false), 2000);
    } catch (error) {
      // Nothing copied; the button keeps its label.
      fail('err_operation_failed')(error);
    }
  };
  return (
    <Button variant="secondary" size="sm" className="flex-1" onClick={() => void copy()} data-testid={testId} data-copy={text}>
      {copied ? <Check className="h-3.5 w-3.5" /> : <Copy className="h-3.5 w-3.5" />}
      {copied ? t('copied') : label}
    </Button>
  );
}

/** Referral figures, the invite codes and their links. */
export function InvitePanel({ onClose }: PanelProps) {
  const { t } = useLanguage();
  const toast = useToast();
  const { config } = useOssConfig();
  const { data, loading, load } = useCachedLoad<InviteInfo>('invite_info', { live: true });
  const [generating, setGenerating] = useState(false);

  const generate = async () => {
    if (generating) return;
    setGenerating(true);
    try {
      await invoke('generate_invite_code');
      toast.success(t('invite_generated'));
      await load();
    } catch (e) {
      toast.error(t('generate_failed'), getErrorInfo(e, t).description);
    } finally {
      setGenerating(false);
    }
  };
  const generateButton = (
    <Button size="sm" busy={generating} onClick={() => void generate()} data-testid="generate-invite">
      {t('generate_invite')}
    </Button>
  );
  const stat = data?.stat;
  const codes = data?.codes ?? [];

  return (
    <SidePanel id="invite" icon={Users} title={t('my_invites')} onClose={onClose} onRefresh={() => void load()} refreshing={loading}>
      {loading && !data ? (
        <Skeleton rows={3} height="h-24" />
      ) : !data ? (
        <p className="py-10 text-center text-sm text-muted-foreground">{t('invite_load_failed')}</p>
      ) : (
        <div className="space-y-4 p-5">
          <div className="rounded-2xl bg-gradient-to-r from-primary/25 to-accent/20 p-4">
            <div className="flex items-center gap-2 text-base font-semibold text-foreground">
              <Gift className="h-5 w-5 text-primary" />
              {t('invite_banner')}: {stat?.commission_rate ?? 0}%
            </div>
            <p className="mt-1 text-xs text-muted-foreground">{t('invite_banner_text')}</p>
          </div>
          <div className="grid grid-cols-3 gap-2 text-center">
            {[
              [t('registered_users'), String(stat?.registered_users ?? 0), ''],
              [t('total_commission'), formatPrice(stat?.valid_commission), ''],
              [t('available_commission'), formatPrice(stat?.available_commission), 'text-accent'],
            ].map(([label, value, cls]) => (
              <div key={label} className="rounded-xl bg-muted/40 p-3">
                <div className={`text-lg font-bold ${cls || 'text-foreground'}`}>{value}</div>
                <div className="text-[11px] text-muted-foreground">{label}</div>
              </div>
            ))}
          </div>
          {(stat?.pending_commission ?? 0) > 0 && (
            <p className="text-xs text-yellow-500">
              {t('pending_commission')}: {formatPrice(stat?.pending_commission)} {t('pending_commission_note')}
            </p>
          )}
          <div className="flex items-center justify-between">
            <h3 className="text-sm font-semibold text-foreground">{t('my_invite_codes')}</h3>
            {generateButton}
          </div>
          {codes.length === 0 ? (
            <div className="flex flex-col items-center gap-3 py-6 text-sm text-muted-foreground">
              {t('no_invite_codes')}
              {generateButton}
            </div>
          ) : (
            <div className="space-y-2" data-testid="invite-codes">
              {codes.map((c) => (
                <div key={c.code} className="space-y-2 rounded-xl border border-border/60 bg-muted/30 p-3" data-invite-code={c.code}>
                  <div className="flex items-center gap-2">
                    <span className="flex-1 font-mono text-base font-bold text-foreground">{c.code}</span>
                    <span className={`rounded-full px-2 py-0.5 text-[11px] ${c.status === 1 ? 'bg-green-500/15 text-green-500' : 'bg-muted text-muted-foreground'}`}>
                      {c.status === 1 ? t('code_usable') : t('code_used')}
                    </span>
                  </div>
                  <div className="text-xs text-muted-foreground">
                    {t('visits')}: {c.pv ?? 0}
                  </div>
                  <div className="flex gap-2">
                    <CopyButton text={c.code} label={t('copy_invite_code')} testId="copy-code" />
                    <CopyButton text={inviteLink(c.code, config?.appUrl)} label={t('copy_invite_link')} testId="copy-link" />
                  </div>
                </div>
              ))}
            </div>
          )}
        </div>
      )}
    </SidePanel>
  );
}
