// One watched order for the whole page: checked at once and then every 5 seconds until it is
// paid, cancelled or 15 minutes old. Starting a watch on another order replaces the running one
// (with the new caller's callbacks); starting it again on the same order keeps it.
import { invoke } from '../bridge';
import { subscriptionEvents } from '../init/subscription';
import type { User } from '../init/types';
import { ignoreFailure, logFailure } from '../shell/failures';

export const OrderStatus = { Pending: 0, Paid: 1, Cancelled: 2, Completed: 3, Redeemed: 4 } as const;
export const POLL_INTERVAL_MS = 5000;
export const POLL_LIMIT_MS = 900_000;

export interface OrderDetail {
  trade_no: string;
  status: number;
  total_amount?: number;
  balance_amount?: number | null;
  discount_amount?: number | null;
  period?: string;
  created_at?: number;
  paid_at?: number | null;
  plan?: { name?: string; transfer_enable?: number; [key: string]: unknown } | null;
  [key: string]: unknown;
}

export interface PollCallbacks {
  onPaymentSuccess?: (order: OrderDetail) => void;
  onUserUpdated?: (user: User) => void;
  /** Called whenever this watch ends, for whatever reason. */
  onStopped?: () => void;
}

/** What a check's answer means for the watch. */
export function pollVerdict(status: number | undefined): 'paid' | 'cancelled' | 'continue' {
  if (status === OrderStatus.Paid || status === OrderStatus.Completed) return 'paid';
  if (status === OrderStatus.Cancelled) return 'cancelled';
  return 'continue';
}

interface Watch {
  tradeNo: string;
  startedAt: number;
  timer: ReturnType<typeof setInterval>;
  callbacks: PollCallbacks;
}

let watch: Watch | null = null;
let now: () => number = () => Date.now();

/** Test hook: the poller's clock. */
export function setPollerClockForTests(clock: () => number): void {
  now = clock;
}

export function currentTradeNo(): string | null {
  return watch?.tradeNo ?? null;
}

export function stopPolling(): void {
  if (!watch) return;
  const ended = watch;
  watch = null;
  clearInterval(ended.timer);
  ended.callbacks.onStopped?.();
}

async function afterPaid(order: OrderDetail, callbacks: PollCallbacks): Promise<void> {
  callbacks.onPaymentSuccess?.(order);
  try {
    const user = await invoke('get_user_info');
    callbacks.onUserUpdated?.(user);
  } catch (error) {
    // The one-minute refresh brings the user later.
    logFailure('reading the account after a payment')(error);
  }
  try {
    await invoke('fetch_and_save_subscription');
    subscriptionEvents.emit();
  } catch (error) {
    // The node list keeps the previous subscription.
    logFailure('refreshing the subscription after a payment')(error);
  }
}

async function check(current: Watch): Promise<void> {
  if (watch !== current) return;
  if (now() - current.startedAt > POLL_LIMIT_MS) {
    stopPolling();
    return;
  }
  let order: OrderDetail;
  try {
    order = await invoke('get_order_detail', { tradeNo: current.tradeNo });
  } catch (error) {
    ignoreFailure('asked every few seconds: the next tick asks again')(error);
    return;
  }
  if (watch !== current) return;
  const verdict = pollVerdict(order?.status);
  if (verdict === 'continue') return;
  stopPolling();
  if (verdict === 'paid') await afterPaid(order, current.callbacks);
}

export function startPolling(tradeNo: string, callbacks: PollCallbacks = {}): void {
  if (watch?.tradeNo === tradeNo) return;
  stopPolling();
  const created: Watch = { tradeNo, startedAt: now(), callbacks, timer: setInterval(() => void check(created), POLL_INTERVAL_MS) };
  watch = created;
  void check(created);
}
