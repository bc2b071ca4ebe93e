import { useCallback, useEffect, useMemo, useState } from 'react';
import { logFailure } from '../shell/failures';
import { motion } from 'motion/react';
import { AlertCircle, Filter, ListTree, Loader2, Play, Plus, Search } from 'lucide-react';
import { invoke } from '../bridge';
import { useLanguage } from '../i18n/LanguageProvider';
import { dateLocale } from '../i18n/locale';
import { parseAppError } from '../init/errors';
import type { PanelProps } from '../panels/table';
import { SidePanel } from '../panels/SidePanel';
import { Button } from '../ui/Button';
import { Input } from '../ui/Input';
import {
  addRule,
  blockPayload,
  deleteRule,
  hasCustomRules,
  markSources,
  NO_CUSTOM_RULES,
  readCustomRules,
  ruleSearcher,
  type CoreRule,
  type CustomRules,
  type ListedRule,
} from './customRules';
import { GroupedSelect } from './GroupedSelect';
import { RuleList } from './RuleList';
import { BUILTIN_POLICIES, RULE_TYPES } from './ruleTypes';

const START_WAIT_MS = 5000;


function errorText(e: unknown): string {
  const parsed = parseAppError(e);
  return parsed.details ? `${parsed.message} ${parsed.details}`.trim() : parsed.message;
}

/** The core's routing rules with the user's own marked, and the editor of the custom rules. */
export function RulesPanel({ onClose }: PanelProps) {
  const { t, language } = useLanguage();
  const [rules, setRules] = useState<CoreRule[]>([]);
  const [loading, setLoading] = useState(true);
  const [search, setSearch] = useState('');
  const [formOpen, setFormOpen] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [coreRunning, setCoreRunning] = useState(true);
  const [type, setType] = useState('DOMAIN-SUFFIX');
  const [content, setContent] = useState('');
  const [policy, setPolicy] = useState('DIRECT');
  const [position, setPosition] = useState<'prepend' | 'append'>('prepend');
  const [custom, setCustom] = useState<CustomRules>(NO_CUSTOM_RULES);
  const [groups, setGroups] = useState<string[]>([]);
  const [saving, setSaving] = useState(false);
  const [confirmReset, setConfirmReset] = useState(false);

  const loadRules = useCallback(async () => {
    setLoading(true);
    setError(null);
    try {
      let running = false;
      try {
        running = !!(await invoke('get_core_status'))?.running;
      } catch {
        running = false;
      }
      setCoreRunning(running);
      if (!running) {
        setError(t('rules_core_stopped'));
        setRules([]);
        return;
      }
      setRules(readRules(await invoke('get_rules')));
    } catch (e) {
      const raw = typeof e === 'string' ? e : errorText(e);
      if (raw.includes('NetworkError') || raw.includes('connection')) {
        setError(t('rules_core_unreachable'));
        setCoreRunning(false);
      } else {
        setError(t('rules_load_failed') + errorText(e));
      }
    } finally {
      setLoading(false);
    }
  }, [t]);

  useEffect(() => {
    // eslint-disable-next-line react-hooks/set-state-in-effect -- loading from the native side; the list is set from its answer
    void loadRules();
  }, [loadRules]);

  useEffect(() => {
    invoke('get_custom_rules')
      .then((r) => setCustom(readCustomRules(r)))
      .catch(logFailure('reading the custom rules'));
  }, []);

  useEffect(() => {
    if (!formOpen) return;
    invoke('get_proxy_groups')
      .then((list) => setGroups((list ?? []).map((g) => g.name).filter((n): n is string => typeof n === 'string' && n !== '')))
      .catch(logFailure('listing the policy groups'));
  }, [formOpen]);

  const startCore = async () => {
    setLoading(true);
    setError(null);
    try {
      await invoke('start_core');
      await invoke('wait_api_ready', { timeoutMs: START_WAIT_MS });
      await invoke('reload_config');
      setCoreRunning(true);
      setRules(readRules(await invoke('get_rules')));
    } catch (e) {
      setError(t('rules_start_failed') + errorText(e));
    } finally {
      setLoading(false);
    }
  };

  const save = useCallback(async (next: CustomRules): Promise<boolean> => {
    setSaving(true);
    try {
      await invoke('save_custom_rules', { rules: next });
      setCustom(next);
      setRules(readRules(await invoke('get_rules')));
      setError(null);
      return true;
    } catch (e) {
      setError(t('rules_save_failed') + errorText(e));
      return false;
    } finally {
      setSaving(false);
    }
  }, [t]);

  const add = async () => {
    const next = addRule(custom, { type, content, policy, position });
    if (!next || saving) return;
    if (await save(next)) {
      setContent('');
      setFormOpen(false);
    }
  };

  const onDelete = useCallback((rule: ListedRule) => void save(deleteRule(custom, rule.source)), [custom, save]);
  const onBlock = useCallback(
    (rule: ListedRule) => {
      const next = blockPayload(custom, rule);
      if (next !== custom) void save(next);
    },
    [custom, save],
  );

  const reset = async () => {
    setSaving(true);
    try {
      await invoke('reset_custom_rules');
      setCustom(NO_CUSTOM_RULES);
      setConfirmReset(false);
      setRules(readRules(await invoke('get_rules')));
      setError(null);
    } catch (e) {
      setError(t('rules_reset_failed') + errorText(e));
    } finally {
      setSaving(false);
    }
  };

  const listed = useMemo(() => markSources(rules, custom), [rules, custom]);
  const searcher = useMemo(() => ruleSearcher(listed), [listed]);
  const shown = useMemo(() => searcher(search), [searcher, search]);
  const subscriptionCount = useMemo(() => listed.reduce((n, r) => n + (r.source.kind === 'subscription' ? 1 : 0), 0), [listed]);
  const numbers = useMemo(() => new Intl.NumberFormat(dateLocale(language)), [language]);
  const formatCount = useCallback((n: number) => numbers.format(n), [numbers]);
  const rowTexts = useMemo(
    () => ({ prepend: t('rules_prepend'), append: t('rules_append'), deleteTip: t('rules_delete_tip'), blockTip: t('rules_block_tip') }),
    [t],
  );

  const typeOptions = useMemo(() => RULE_TYPES.map((r) => ({ value: r.value, label: t(r.label), group: t(r.group) })), [t]);
  const policyOptions = useMemo(
    () => [
      ...BUILTIN_POLICIES.map((p) => ({ value: p.value, label: t(p.label), group: t('policy_builtin') })),
      ...groups.map((g) => ({ value: g, label: g, group: t('policy_groups') })),
    ],
    [groups, t],
  );
  const typeInfo = RULE_TYPES.find((r) => r.value === type);
  const isMatch = type === 'MATCH';
  const customCount = custom.prepend.length + custom.append.length;

  return (
    <SidePanel id="rules" icon={ListTree} title={t('rules_title')} onClose={onClose} onRefresh={() => void loadRules()} refreshing={loading}>
      <div className="sticky top-0 z-10 space-y-3 border-b border-border/40 bg-card px-5 py-3">
        <div className="flex items-center gap-2">
          <div className="flex-1">
            <Input value={search} onChange={(e) => setSearch(e.target.value)} placeholder={t('rules_search')} startIcon={<Search />} data-testid="rules-search" />
          </div>
          <Button onClick={() => setFormOpen((o) => !o)} data-testid="rules-add-toggle">
            <Plus className="h-4 w-4" />
            {t('rules_add')}
          </Button>
        </div>
        {/* The form unfolds when opened and goes at once when closed, so the list never waits under an empty band. */}
        {formOpen && (
          <motion.div
            key="form"
            initial={{ y: -8, opacity: 0 }}
            animate={{ y: 0, opacity: 1 }}
            transition={{ duration: 0.15 }}
            data-testid="rules-form"
          >
            <div className="grid grid-cols-2 gap-3 rounded-xl border border-border/60 bg-muted/20 p-3">
              <div className="space-y-1 text-xs text-muted-foreground">
                <span>{t('rules_type')}</span>
                <GroupedSelect value={type} onChange={setType} options={typeOptions} placeholder={t('rules_type_placeholder')} testId="rules-type" />
              </div>
              <div className="space-y-1 text-xs text-muted-foreground">
                <span>{t('rules_position')}</span>
                <div className="flex gap-2">
                  <button
                    type="button"
                    onClick={() => setPosition('prepend')}
                    data-testid="rules-position-prepend"
                    className={`h-10 flex-1 rounded-lg border text-sm ${position === 'prepend' ? 'border-primary bg-primary/15 text-primary' : 'border-input text-muted-foreground'}`}
                  >
                    {t('rules_prepend')}
                  </button>
                  <button
                    type="button"
                    onClick={() => setPosition('append')}
                    data-testid="rules-position-append"
                    className={`h-10 flex-1 rounded-lg border text-sm ${position === 'append' ? 'border-warning bg-warning/15 text-warning' : 'border-input text-muted-foreground'}`}
                  >
                    {t('rules_append')}
                  </button>
                </div>
              </div>
              <label className="space-y-1 text-xs text-muted-foreground">
                <span>{t('rules_content')}</span>
                <Input
                  value={isMatch ? '' : content}
                  disabled={isMatch}
                  onChange={(e) => setContent(e.target.value)}
                  onKeyDown={(e) => {
                    if (e.key === 'Enter') void add();
                  }}
                  placeholder={isMatch ? t('rules_match_no_content') : typeInfo?.placeholder}
                  data-testid="rules-content"
                />
              </label>
              <div className="space-y-1 text-xs text-muted-foreground">
                <span>{t('rules_policy')}</span>
                <GroupedSelect value={policy} onChange={setPolicy} options={policyOptions} placeholder={t('rules_policy_placeholder')} testId="rules-policy" />
              </div>
              <div className="col-span-2 flex items-center gap-2">
                <span className="flex-1 text-xs text-muted-foreground">{position === 'prepend' ? t('rules_hint_prepend') : t('rules_hint_append')}</span>
                <Button variant="ghost" size="sm" onClick={() => setFormOpen(false)}>
                  {t('cancel')}
                </Button>
                <Button size="sm" busy={saving} disabled={!isMatch && !content.trim()} onClick={() => void add()} data-testid="rules-add-submit">
                  {saving ? t('rules_saving') : t('rules_add')}
                </Button>
              </div>
            </div>
          </motion.div>
        )}
        <div className="flex flex-wrap items-center gap-2 text-xs text-muted-foreground" data-testid="rules-counters">
          <Filter className="h-3.5 w-3.5" />
          <span data-count="all">
            {t('rules_all')} {formatCount(listed.length)}
          </span>
          {customCount > 0 && (
            <>
              <span>|</span>
              <span className="flex items-center gap-1" data-count="prepend">
                <span className="h-2 w-2 rounded-full bg-primary" />
                {t('rules_prepend')} {formatCount(custom.prepend.length)}
              </span>
              <span className="flex items-center gap-1" data-count="append">
                <span className="h-2 w-2 rounded-full bg-warning" />
                {t('rules_append')} {formatCount(custom.append.length)}
              </span>
            </>
          )}
          {custom.delete.length > 0 && (
            <>
              <span>|</span>
              <span className="flex items-center gap-1" data-count="blocked">
                <span className="h-2 w-2 rounded-full bg-destructive" />
                {t('rules_blocked')} {formatCount(custom.delete.length)}
              </span>
            </>
          )}
          <span>|</span>
          <span data-count="subscription">
            {t('rules_subscription')} {formatCount(subscriptionCount)}
          </span>
          {hasCustomRules(custom) && (
            <>
              <span>|</span>
              {confirmReset ? (
                <span className="flex items-center gap-1.5">
                  <span className="text-destructive">{t('rules_reset_confirm')}</span>
                  <button type="button" disabled={saving} onClick={() => void reset()} data-testid="rules-reset-confirm" className="rounded bg-destructive/15 px-2 py-0.5 text-destructive hover:bg-destructive/25 disabled:opacity-50">
                    {saving ? t('rules_resetting') : t('confirm')}
                  </button>
                  <button type="button" onClick={() => setConfirmReset(false)} className="rounded px-2 py-0.5 hover:bg-muted/60">
                    {t('cancel')}
                  </button>
                </span>
              ) : (
                <button type="button" disabled={saving} title={t('rules_reset_tip')} onClick={() => setConfirmReset(true)} data-testid="rules-reset" className="rounded px-2 py-0.5 hover:bg-muted/60 hover:text-foreground disabled:opacity-50">
                  {t('rules_reset')}
                </button>
              )}
            </>
          )}
        </div>
      </div>
      {loading ? (
        <div className="flex justify-center py-12" data-testid="rules-loading">
          <Loader2 className="h-6 w-6 animate-spin text-primary" />
        </div>
      ) : error ? (
        <div className="flex flex-col items-center gap-3 px-8 py-12 text-center text-sm text-muted-foreground" data-testid="rules-error">
          <AlertCircle className="h-8 w-8 text-destructive" />
          <p>{error}</p>
          {!coreRunning && (
            <Button onClick={() => void startCore()} disabled={loading} data-testid="rules-start-core">
              <Play className="h-4 w-4" />
              {t('rules_start_core')}
            </Button>
          )}
        </div>
      ) : listed.length === 0 ? (
        <p className="py-12 text-center text-sm text-muted-foreground" data-testid="rules-empty">
          {t('rules_none')}
        </p>
      ) : (
        // The list stays in the page (without rows, above the message) while a search finds
        // nothing, so the next text that finds rules only fills rows in.
        <div className="px-3 py-2">
          <RuleList rules={shown} onDelete={onDelete} onBlock={onBlock} formatCount={formatCount} texts={rowTexts} busy={saving} />
          {shown.length === 0 && (
            <p className="py-10 text-center text-sm text-muted-foreground" data-testid="rules-empty">
              {t('rules_no_match')}
            </p>
          )}
        </div>
      )}
    </SidePanel>
  );
}

/** get_rules answers the list itself; the core's own form wraps it in {rules}. */
function readRules(value: unknown): CoreRule[] {
  const list = Array.isArray(value) ? value : (value as { rules?: unknown } | null)?.rules;
  return Array.isArray(list) ? (list as CoreRule[]) : [];
}
