import { useState } from 'react';
import { Check, ClipboardCopy } from 'lucide-react';
import { invoke } from '../bridge';
import { getErrorMessage } from '../init/errors';

/** Copies the last 200 log lines, for pasting into a support request. The labels default to the start-up error view's. */
export function CopyLogsButton({ label = '复制日志', copiedLabel = '已复制' }: { label?: string; copiedLabel?: string } = {}) {
  const [busy, setBusy] = useState(false);
  const [copied, setCopied] = useState(false);

  const copy = async () => {
    setBusy(true);
    try {
      const text = await invoke('copy_recent_logs', { maxLines: 200 });
      await navigator.clipboard.writeText(text ?? '');
      setCopied(true);
      setTimeout(() => setCopied(false), 2000);
    } catch (error) {
      window.alert(`复制日志失败: ${getErrorMessage(error)}`);
    } finally {
      setBusy(false);
    }
  };

  return (
    <button
      type="button"
      onClick={copy}
      disabled={busy}
      className="inline-flex h-10 items-center gap-2 rounded-lg border border-border bg-secondary px-4 text-sm text-secondary-foreground transition-colors hover:bg-secondary/70 disabled:opacity-50"
    >
      {copied ? <Check className="h-4 w-4 text-accent" /> : <ClipboardCopy className="h-4 w-4" />}
      {copied ? copiedLabel : label}
    </button>
  );
}
