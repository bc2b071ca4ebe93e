import type { OrderDetail } from './orderPoller';
import type { DictionaryKey } from '../i18n/dictionary';

/** Badge of each order status: dictionary key and colours. */
export const STATUS_STYLE: Record<number | 'unknown', { key: DictionaryKey; className: string }> = {
  0: { key: 'status_pending', className: 'bg-yellow-500/15 text-yellow-500' },
  1: { key: 'status_paid', className: 'bg-green-500/15 text-green-500' },
  2: { key: 'status_cancelled', className: 'bg-red-500/15 text-red-500' },
  3: { key: 'status_completed', className: 'bg-primary/15 text-primary' },
  4: { key: 'status_redeemed', className: 'bg-purple-500/15 text-purple-500' },
  unknown: { key: 'status_unknown', className: 'bg-muted text-muted-foreground' },
};

/** A settled order's amount: the plan's price for the period, else what was paid in all its parts. */
export function orderAmount(o: OrderDetail): number {
  const price = o.period && o.plan ? o.plan[o.period] : undefined;
  if (typeof price === 'number') return price;
  return (o.total_amount ?? 0) + (o.balance_amount ?? 0) + (o.discount_amount ?? 0);
}
