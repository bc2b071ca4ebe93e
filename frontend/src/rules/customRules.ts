// The user's custom rules and the core's rule list: which listed rule is whose, the edits of the
// three lists, and the search over the list.
import { keywordOf, reportedPayload, ruleKey, textKey } from './ruleSpelling';

/** A rule as the core reports it, in the core's order. */
export interface CoreRule {
  type: string;
  payload: string;
  proxy: string;
  size?: number;
}

export interface CustomRules {
  prepend: string[];
  append: string[];
  delete: string[];
}

export const NO_CUSTOM_RULES: CustomRules = { prepend: [], append: [], delete: [] };

export type RuleSource = { kind: 'prepend' | 'append'; index: number } | { kind: 'subscription' };

export interface ListedRule extends CoreRule {
  /** Position in the core's list. */
  at: number;
  /** The keyword form of the type, as the add form writes it. */
  keyword: string;
  source: RuleSource;
  /** Lower-case text the search looks in. */
  haystack: string;
}

function indexByKey(texts: string[]): Map<string, number[]> {
  const byKey = new Map<string, number[]>();
  texts.forEach((text, i) => {
    const key = textKey(text);
    const list = byKey.get(key);
    if (list) list.push(i);
    else byKey.set(key, [i]);
  });
  return byKey;
}

const SUBSCRIPTION: RuleSource = { kind: 'subscription' };

/**
 * Marks each core rule as a prepended or appended custom rule, or the subscription's. Each
 * custom text marks one rule: prepended texts the first matching rules from the top (they stand
 * there), appended texts the last matching ones from the bottom (they stand before the final
 * MATCH), so a subscription rule that happens to equal a custom one stays the subscription's.
 */
export function markSources(rules: CoreRule[], custom: CustomRules): ListedRule[] {
  const marking = custom.prepend.length + custom.append.length > 0;
  const keys = marking ? rules.map((r) => ruleKey(r)) : [];
  const sources: RuleSource[] = rules.map(() => SUBSCRIPTION);
  const prepend = indexByKey(custom.prepend);
  for (let i = 0; i < rules.length && prepend.size > 0; i++) {
    const waiting = prepend.get(keys[i]);
    if (!waiting) continue;
    sources[i] = { kind: 'prepend', index: waiting.shift() as number };
    if (waiting.length === 0) prepend.delete(keys[i]);
  }
  const append = indexByKey(custom.append);
  for (let i = rules.length - 1; i >= 0 && append.size > 0; i--) {
    if (sources[i].kind !== 'subscription') continue;
    const waiting = append.get(keys[i]);
    if (!waiting) continue;
    sources[i] = { kind: 'append', index: waiting.pop() as number };
    if (waiting.length === 0) append.delete(keys[i]);
  }
  return rules.map((r, at) => {
    const keyword = keywordOf(r.type);
    return {
      ...r,
      at,
      keyword,
      source: sources[at],
      haystack: `${r.type}\n${keyword}\n${r.payload}\n${r.proxy}`.toLowerCase(),
    };
  });
}

/** The rules whose type, payload or policy contains the search text, in any letter case. */
export function searchRules(rules: ListedRule[], search: string): ListedRule[] {
  const needle = search.trim().toLowerCase();
  if (!needle) return rules;
  return rules.filter((r) => r.haystack.includes(needle));
}

/**
 * searchRules over one list, made for a search at every keystroke: the rules' search texts are
 * joined once into one string (rules apart by a character no search text holds), which the
 * search runs through with indexOf, jumping to the next rule after each match. The filter's
 * thousands of calls and short strings become one scan of one string.
 */
export function ruleSearcher(rules: ListedRule[]): (search: string) => ListedRule[] {
  let text = '';
  let starts: Int32Array | null = null;
  const index = () => {
    starts = new Int32Array(rules.length + 1);
    const parts: string[] = [];
    let at = 0;
    rules.forEach((r, i) => {
      starts![i] = at;
      parts.push(r.haystack);
      at += r.haystack.length + 1;
    });
    starts[rules.length] = at;
    text = parts.join(RULE_BREAK);
    return starts;
  };
  return (search) => {
    const needle = search.trim().toLowerCase();
    if (!needle || needle.includes(RULE_BREAK)) return needle ? [] : rules;
    const at = starts ?? index();
    const found: ListedRule[] = [];
    let rule = 0;
    for (let pos = text.indexOf(needle); pos >= 0; pos = text.indexOf(needle, at[rule + 1])) {
      while (at[rule + 1] <= pos) rule++;
      found.push(rules[rule]);
      if (rule + 1 >= rules.length) break;
    }
    return found;
  };
}
const RULE_BREAK = '\u0000';

export interface NewRule {
  type: string;
  content: string;
  policy: string;
  position: 'prepend' | 'append';
}

/** The rule text of the add form: "MATCH,<policy>" for MATCH, else type, content and policy. */
export function ruleText({ type, content, policy }: NewRule): string | null {
  if (type === 'MATCH') return `MATCH,${policy}`;
  if (!content.trim()) return null;
  return `${type},${content.trim()},${policy}`;
}

/** The lists with the new rule first among the prepended or last among the appended; null when blank. */
export function addRule(custom: CustomRules, rule: NewRule): CustomRules | null {
  const text = ruleText(rule);
  if (text === null) return null;
  return rule.position === 'prepend'
    ? { ...custom, prepend: [text, ...custom.prepend] }
    : { ...custom, append: [...custom.append, text] };
}

/** The lists without the custom rule that a listed rule stands for. */
export function deleteRule(custom: CustomRules, source: RuleSource): CustomRules {
  if (source.kind === 'subscription') return custom;
  const list = custom[source.kind].filter((_, i) => i !== source.index);
  return { ...custom, [source.kind]: list };
}

/**
 * The lists with a subscription rule's payload blocked, as the core reports it; unchanged (the
 * same object) when the payload is empty or blocked already.
 */
export function blockPayload(custom: CustomRules, rule: CoreRule): CustomRules {
  const payload = reportedPayload(rule.type, rule.payload);
  if (!payload || custom.delete.includes(payload)) return custom;
  return { ...custom, delete: [...custom.delete, payload] };
}

export function hasCustomRules(custom: CustomRules): boolean {
  return custom.prepend.length + custom.append.length + custom.delete.length > 0;
}

/** Reads get_custom_rules' answer; missing lists are empty. */
export function readCustomRules(value: Partial<CustomRules> | null | undefined): CustomRules {
  const list = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);
  return { prepend: list(value?.prepend), append: list(value?.append), delete: list(value?.delete) };
}
