import { memo } from 'react';
import { Ban, Trash2 } from 'lucide-react';
import { VirtualList } from '../panels/VirtualList';
import type { ListedRule } from './customRules';

interface RuleListProps {
  rules: ListedRule[];
  onDelete: (rule: ListedRule) => void;
  onBlock: (rule: ListedRule) => void;
  /** Formats a count with the page language's digit grouping. */
  formatCount: (n: number) => string;
  texts: { prepend: string; append: string; deleteTip: string; blockTip: string };
  busy: boolean;
}

// Every row is this high (in CSS pixels, whatever the root font size), so rows are never measured.
const ROW_HEIGHT = 36;

const ROW_TINT = {
  prepend: 'border-l-2 border-primary bg-primary/10',
  append: 'border-l-2 border-warning bg-warning/10',
  subscription: 'border-l-2 border-transparent',
} as const;

// The same elements every render, so drawing a row again never rebuilds its icons.
const DELETE_ICON = <Trash2 className="h-3.5 w-3.5" />;
const BLOCK_ICON = <Ban className="h-3.5 w-3.5" />;

function policyColour(proxy: string): string {
  if (proxy === 'REJECT' || proxy === 'REJECT-DROP') return 'text-destructive';
  if (proxy === 'DIRECT') return 'text-foreground';
  return 'text-primary';
}

const RuleRow = memo(function RuleRow({ rule, onDelete, onBlock, formatCount, texts, busy }: Omit<RuleListProps, 'rules'> & { rule: ListedRule }) {
  const kind = rule.source.kind;
  return (
    <div className={`group flex h-[36px] items-center gap-2 rounded-md pr-2 text-xs hover:bg-muted/40 ${ROW_TINT[kind]}`} data-rule-row={rule.at} data-source={kind}>
      <span className="w-12 shrink-0 text-right text-muted-foreground tabular-nums">{formatCount(rule.at + 1)}</span>
      {kind === 'prepend' && <span className="shrink-0 rounded bg-primary/20 px-1.5 py-0.5 text-[10px] font-medium text-primary" data-testid="rule-tag">{texts.prepend}</span>}
      {kind === 'append' && <span className="shrink-0 rounded bg-warning/20 px-1.5 py-0.5 text-[10px] font-medium text-warning" data-testid="rule-tag">{texts.append}</span>}
      <span className="min-w-0 flex-1 truncate font-mono text-foreground" title={rule.payload || '-'} data-testid="rule-payload">
        {rule.payload || '-'}
      </span>
      <span className="shrink-0 text-muted-foreground" title={rule.type} data-testid="rule-type">
        {rule.keyword}
      </span>
      <span className={`max-w-[140px] shrink-0 truncate font-medium ${policyColour(rule.proxy)}`} title={rule.proxy} data-testid="rule-policy">
        {rule.proxy}
      </span>
      <span className="flex w-7 shrink-0 justify-end">
        {kind !== 'subscription' ? (
          <button type="button" disabled={busy} onClick={() => onDelete(rule)} title={texts.deleteTip} data-testid="rule-delete" className="rounded p-1 text-muted-foreground opacity-0 group-hover:opacity-100 hover:text-destructive focus-visible:opacity-100 disabled:opacity-30">
            {DELETE_ICON}
          </button>
        ) : rule.payload ? (
          <button type="button" disabled={busy} onClick={() => onBlock(rule)} title={texts.blockTip} data-testid="rule-block" className="rounded p-1 text-muted-foreground opacity-0 group-hover:opacity-100 hover:text-destructive focus-visible:opacity-100 disabled:opacity-30">
            {BLOCK_ICON}
          </button>
        ) : null}
      </span>
    </div>
  );
});

/**
 * The core's rules in its order; only the rows near the visible part are in the page. Rows are
 * keyed by their place in the list, so a new search fills the rows already in the page instead
 * of building new ones.
 */
export function RuleList({ rules, ...rest }: RuleListProps) {
  return (
    <VirtualList items={rules} estimate={ROW_HEIGHT} fixedSize gap={0} overscan={15} itemKey={(_, i) => i} testId="rule-list">
      {(rule) => <RuleRow rule={rule} {...rest} />}
    </VirtualList>
  );
}
