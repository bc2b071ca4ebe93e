// Formats and arithmetic shared by the account panels (shop, orders, settings, invitations,
// traffic log). Money arrives from the panel in integer cents, plan traffic in GB and user
// traffic in bytes.
import type { DictionaryKey } from '../i18n/dictionary';

/** "¥" and the amount in yuan with two decimals. */
export function formatPrice(cents: number | null | undefined): string {
  return `¥${((cents ?? 0) / 100).toFixed(2)}`;
}

/** Plan traffic: from 1024 GB in TB with two decimals, otherwise the GB as given. */
export function formatGb(gb: number | null | undefined): string {
  const value = gb ?? 0;
  return value >= 1024 ? `${(value / 1024).toFixed(2)} TB` : `${value} GB`;
}

const UNITS: [string, number][] = [
  ['TB', 1024 ** 4],
  ['GB', 1024 ** 3],
  ['MB', 1024 ** 2],
  ['KB', 1024],
];

/** Bytes in the largest unit of base 1024 that the value reaches, with two decimals. */
export function formatBytes(bytes: number | null | undefined): string {
  const value = bytes ?? 0;
  for (const [unit, size] of UNITS) if (value >= size) return `${(value / size).toFixed(2)} ${unit}`;
  return `${value} B`;
}

export type DaysLeft = { kind: 'never' } | { kind: 'expired' } | { kind: 'days'; days: number };

/** Whole days until an expiry in Unix seconds; null means the plan never expires. */
export function daysLeft(expiry: number | null | undefined, nowMs: number = Date.now()): DaysLeft {
  if (expiry === null || expiry === undefined) return { kind: 'never' };
  const left = expiry - nowMs / 1000;
  if (left < 0) return { kind: 'expired' };
  return { kind: 'days', days: Math.trunc(left / 86400) };
}

/** Local date and time of a Unix time in seconds, in the page's language. */
export function formatDateTime(seconds: number | null | undefined, locale = 'zh-CN'): string {
  if (seconds === null || seconds === undefined) return '';
  return new Date(seconds * 1000).toLocaleString(locale);
}

/** The price after a coupon: type 1 takes off a fixed amount in cents, any other type a percentage. */
export function applyCoupon(price: number, type: number, value: number): number {
  if (type === 1) return Math.max(0, price - value);
  return Math.floor((price * (100 - value)) / 100);
}

export const PERIODIC_KEYS = [
  'month_price',
  'quarter_price',
  'half_year_price',
  'year_price',
  'two_year_price',
  'three_year_price',
] as const;
export type PriceKey = (typeof PERIODIC_KEYS)[number] | 'onetime_price';
export type PlanType = 'periodic' | 'onetime';

/** Dictionary keys of the billing periods; `reset_price` only appears on orders. */
export const PERIOD_KEYS: Record<string, DictionaryKey> = {
  month_price: 'period_month',
  quarter_price: 'period_quarter',
  half_year_price: 'period_half_year',
  year_price: 'period_year',
  two_year_price: 'period_two_year',
  three_year_price: 'period_three_year',
  onetime_price: 'period_onetime',
  reset_price: 'period_reset',
};

export interface Plan {
  id: number;
  name: string;
  show?: boolean | number;
  content?: string | null;
  transfer_enable?: number | null;
  device_limit?: number | null;
  speed_limit?: number | null;
  month_price?: number | null;
  quarter_price?: number | null;
  half_year_price?: number | null;
  year_price?: number | null;
  two_year_price?: number | null;
  three_year_price?: number | null;
  onetime_price?: number | null;
  [key: string]: unknown;
}

const offered = (v: unknown): v is number => v !== null && v !== undefined;

/** The periods a plan sells for a plan type, in the fixed order. */
export function getAvailablePeriods(plan: Plan, type: PlanType): PriceKey[] {
  if (type === 'onetime') return offered(plan.onetime_price) ? ['onetime_price'] : [];
  return PERIODIC_KEYS.filter((key) => offered(plan[key]));
}

/** Plans with a one-time price and plans with at least one periodic price. */
export function planCounts(plans: Plan[]): Record<PlanType, number> {
  return {
    periodic: plans.filter((p) => getAvailablePeriods(p, 'periodic').length > 0).length,
    onetime: plans.filter((p) => getAvailablePeriods(p, 'onetime').length > 0).length,
  };
}

export interface Feature {
  text: string;
  support: boolean;
}
export interface PlanContent {
  type: 'json' | 'html' | 'text';
  features: Feature[];
}

const HTML_TAG = /<[a-zA-Z][\s\S]*>/;

/** Whether operator text carries HTML: a "<" directly followed by a letter and, later, a ">". */
export function looksLikeHtml(text: string): boolean {
  return HTML_TAG.test(text);
}

function featureOf(item: unknown): Feature | null {
  if (typeof item === 'string') return { text: item, support: true };
  if (item && typeof item === 'object') {
    const o = item as Record<string, unknown>;
    const text = o.feature ?? o.text ?? '';
    if (typeof text !== 'string' || text === '') return null;
    return { text, support: o.support === undefined || o.support === null ? true : Boolean(o.support) };
  }
  return null;
}

/** Reads a plan's description: a JSON feature list, operator HTML, or lines of text. */
export function parsePlanContent(text: string | null | undefined): PlanContent {
  if (!text || !text.trim()) return { type: 'text', features: [] };
  const trimmed = text.trim();
  if (trimmed.startsWith('[') || trimmed.startsWith('{')) {
    try {
      const value: unknown = JSON.parse(trimmed);
      let items: unknown[] = [];
      if (Array.isArray(value)) items = value;
      else if (value && typeof value === 'object') {
        const o = value as Record<string, unknown>;
        const list = o.features ?? o.items;
        items = Array.isArray(list) ? list : Object.values(o);
      }
      const features = items.map(featureOf).filter((f): f is Feature => f !== null);
      if (features.length > 0) return { type: 'json', features };
    } catch {
      // Not JSON after all: read it as HTML or text below.
    }
  }
  if (looksLikeHtml(text)) return { type: 'html', features: [{ text, support: true }] };
  const features = text
    .split(/\r?\n|<br\s*\/?>/i)
    .map((s) => s.trim())
    .filter((s) => s !== '')
    .map((s) => ({ text: s, support: true }));
  return { type: 'text', features };
}
