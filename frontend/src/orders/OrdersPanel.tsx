import { useCallback, useEffect, useState } from 'react';
import { ChevronDown, Copy, FileText, Trash2, XCircle } from 'lucide-react';
import { invoke } from '../bridge';
import { formatDateTime, formatGb, formatPrice, PERIOD_KEYS } from '../account/format';
import { getErrorInfo } from '../account/errorInfo';
import { useLanguage } from '../i18n/LanguageProvider';
import type { PanelProps } from '../panels/table';
import { SidePanel, Skeleton } from '../panels/SidePanel';
import { VirtualList } from '../panels/VirtualList';
import { fetchPanelData, invalidatePanelData, peekPanelData } from '../account/panelData';
import { useToast } from '../shell/toast';
import { CheckoutView, MethodGrid, OrderSummary, Overlay } from '../shop/PaymentParts';
import { openPaymentPage, type CheckoutAnswer, type PaymentMethod } from '../shop/useShop';
import { Button } from '../ui/Button';
import { OrderStatus, type OrderDetail } from './orderPoller';
import { orderAmount, STATUS_STYLE } from './orderView';
import { useOrderPolling } from './useOrderPolling';
import { dateLocale } from '../i18n/locale';
import { useFailureToast } from '../shell/useFailureToast';
import { logFailure } from '../shell/failures';

/** The user's orders: status, amounts and dates; a pending order can be paid or cancelled. */
export function OrdersPanel({ onClose }: PanelProps) {
  const { t, language } = useLanguage();
  const toast = useToast();
  const fail = useFailureToast();
  // The list kept from the last answer shows at once; the mount's revalidation runs behind it.
  const [orders, setOrders] = useState<OrderDetail[]>(() => peekPanelData<OrderDetail[]>('orders') ?? []);
  const [loading, setLoading] = useState(() => peekPanelData('orders') === undefined);
  const [expanded, setExpanded] = useState<string | null>(null);
  const [paying, setPaying] = useState<OrderDetail | null>(null);
  const [methods, setMethods] = useState<PaymentMethod[]>([]);
  const [methodId, setMethodId] = useState<number | null>(null);
  const [answer, setAnswer] = useState<CheckoutAnswer | null>(null);
  const [openFailed, setOpenFailed] = useState(false);
  const [busy, setBusy] = useState(false);
  const [cancelling, setCancelling] = useState<OrderDetail | null>(null);
  const [cancelBusy, setCancelBusy] = useState(false);

  const load = useCallback(async (force = false, quiet = false) => {
    if (!quiet) setLoading(true);
    if (force) await invalidatePanelData('orders');
    try {
      setOrders((await fetchPanelData<OrderDetail[]>('orders')) ?? []);
    } catch (error) {
      // The list shown stays.
      logFailure('loading the orders')(error);
    } finally {
      setLoading(false);
    }
  }, []);
  useEffect(() => {
    // eslint-disable-next-line react-hooks/set-state-in-effect -- loading from the native side; the flag it sets first is already on when nothing is kept
    void load(false, peekPanelData('orders') !== undefined);
  }, [load]);

  const resetPay = useCallback(() => {
    setPaying(null);
    setMethods([]);
    setMethodId(null);
    setAnswer(null);
    setOpenFailed(false);
  }, []);

  const { startPolling, stopPolling } = useOrderPolling({
    onPaymentSuccess: (o) => {
      toast.success(t('payment_success'), `${t('order_no')} ${o.trade_no} ${t('order_paid')}`);
      resetPay();
      void load(true);
    },
  });

  const closeOverlay = () => {
    stopPolling();
    resetPay();
    void load(true);
  };

  const openPay = async (order: OrderDetail) => {
    resetPay();
    setPaying(order);
    try {
      setMethods(await invoke('get_payment_methods'));
    } catch (e) {
      toast.error(t('payment_methods_failed'), getErrorInfo(e, t).description);
      setPaying(null);
    }
  };

  const pay = async () => {
    if (!paying || methodId === null) return;
    setBusy(true);
    try {
      const a = await invoke('checkout_order', { tradeNo: paying.trade_no, method: methodId });
      setAnswer(a ?? {});
      if (a?.payment_type === 'redirect' && a.data) {
        setOpenFailed(!(await openPaymentPage(a.data)));
        startPolling(paying.trade_no);
      } else if (a?.payment_type === 'qrcode' && a.data) {
        startPolling(paying.trade_no);
      }
    } catch (e) {
      toast.error(t('checkout_failed'), getErrorInfo(e, t).description);
    } finally {
      setBusy(false);
    }
  };

  const confirmCancel = async () => {
    if (!cancelling) return;
    setCancelBusy(true);
    try {
      await invoke('cancel_order', { tradeNo: cancelling.trade_no });
      await invalidatePanelData('orders');
      toast.success(t('order_cancelled'));
      setCancelling(null);
      void load();
    } catch (e) {
      toast.error(t('cancel_failed'), getErrorInfo(e, t).description);
    } finally {
      setCancelBusy(false);
    }
  };

  const payLabel = (o: OrderDetail) => ((o.total_amount ?? 0) > 0 ? `${t('pay_action')} ${formatPrice(o.total_amount)}` : t('go_pay'));
  const periodLabel = (p?: string) => (p && PERIOD_KEYS[p] ? t(PERIOD_KEYS[p]) : (p ?? ''));
  const locale = dateLocale(language);

  return (
    <SidePanel id="orders" icon={FileText} title={t('orders')} onClose={onClose} onRefresh={() => void load(true)} refreshing={loading}>
      {loading && orders.length === 0 ? (
        <Skeleton rows={4} />
      ) : orders.length === 0 ? (
        <p className="py-10 text-center text-sm text-muted-foreground">{t('no_orders')}</p>
      ) : (
        <div className="p-5">
          <VirtualList items={orders} estimate={78} itemKey={(o) => o.trade_no} testId="order-list">
          {(o) => {
            const open = expanded === o.trade_no;
            const style = STATUS_STYLE[o.status] ?? STATUS_STYLE.unknown;
            const pending = o.status === OrderStatus.Pending;
            return (
              <div key={o.trade_no} className="rounded-xl border border-border/60 bg-muted/30" data-order={o.trade_no} data-status={o.status}>
                <div className="flex cursor-pointer items-center gap-2 p-3" onClick={() => setExpanded(open ? null : o.trade_no)}>
                  <span className="min-w-0 flex-1 truncate text-sm font-medium text-foreground">{o.plan?.name ?? t('unknown_plan')}</span>
                  <span className={`rounded-full px-2 py-0.5 text-[11px] ${style.className}`} data-testid="order-status">
                    {t(style.key)}
                  </span>
                  {pending ? (
                    <>
                      <Button size="sm" onClick={(e) => (e.stopPropagation(), void openPay(o))} data-testid="order-pay">
                        {payLabel(o)}
                      </Button>
                      <button type="button" title={t('cancel_order')} data-testid="order-cancel" className="rounded-lg p-1.5 text-muted-foreground hover:bg-destructive/15 hover:text-destructive" onClick={(e) => (e.stopPropagation(), setCancelling(o))}>
                        <Trash2 className="h-4 w-4" />
                      </button>
                    </>
                  ) : (
                    <span className="text-sm text-foreground">{formatPrice(orderAmount(o))}</span>
                  )}
                  <ChevronDown className={`h-4 w-4 text-muted-foreground transition-transform ${open ? 'rotate-180' : ''}`} />
                </div>
                <div className="flex justify-between px-3 pb-3 text-xs text-muted-foreground">
                  <span>{formatDateTime(o.created_at, locale)}</span>
                  <span>
                    {periodLabel(o.period)}
                    {(o.total_amount ?? 0) === 0 && (o.balance_amount ?? 0) > 0 && ` · ${t('paid_by_balance')}`}
                  </span>
                </div>
                {open && (
                  <div className="space-y-1.5 border-t border-border/60 p-3 text-xs">
                    <div className="flex items-center justify-between">
                      <span className="text-muted-foreground">{t('order_no')}</span>
                      <span className="flex items-center gap-1 font-mono text-foreground">
                        {o.trade_no}
                        <button type="button" title={t('copy')} onClick={() => void navigator.clipboard?.writeText(o.trade_no).catch(fail('err_operation_failed'))}>
                          <Copy className="h-3 w-3" />
                        </button>
                      </span>
                    </div>
                    {o.plan && (
                      <div className="flex justify-between">
                        <span className="text-muted-foreground">{t('plan_traffic')}</span>
                        <span className="text-foreground">{formatGb(o.plan.transfer_enable as number)}</span>
                      </div>
                    )}
                    {(o.discount_amount ?? 0) > 0 && (
                      <div className="flex justify-between">
                        <span className="text-muted-foreground">{t('discount_amount')}</span>
                        <span className="text-foreground">-{formatPrice(o.discount_amount)}</span>
                      </div>
                    )}
                    {(o.balance_amount ?? 0) > 0 && (
                      <div className="flex justify-between">
                        <span className="text-muted-foreground">{t('balance_deduction')}</span>
                        <span className="text-foreground">-{formatPrice(o.balance_amount)}</span>
                      </div>
                    )}
                    {o.paid_at ? (
                      <div className="flex justify-between">
                        <span className="text-muted-foreground">{t('paid_at')}</span>
                        <span className="text-foreground">{formatDateTime(o.paid_at, locale)}</span>
                      </div>
                    ) : null}
                    {pending && (
                      <div className="flex gap-2 pt-2">
                        <Button size="sm" className="flex-1" onClick={() => void openPay(o)}>
                          {payLabel(o)}
                        </Button>
                        <Button size="sm" variant="secondary" className="flex-1" onClick={() => setCancelling(o)}>
                          {t('cancel')}
                        </Button>
                      </div>
                    )}
                  </div>
                )}
              </div>
            );
          }}
          </VirtualList>
        </div>
      )}

      {paying && (
        <Overlay
          testId="orders-payment"
          title={answer ? t('complete_payment') : t('select_payment')}
          onBack={closeOverlay}
          footer={
            answer ? (
              <Button className="w-full" onClick={closeOverlay}>
                {t('payment_completed')}
              </Button>
            ) : methods.length > 0 ? (
              <Button className="w-full" busy={busy} disabled={methodId === null} onClick={() => void pay()} data-testid="confirm-payment">
                {busy ? t('processing') : t('confirm_payment')}
              </Button>
            ) : undefined
          }
        >
          <OrderSummary order={paying} />
          {answer ? (
            <CheckoutView answer={answer} openFailed={openFailed} />
          ) : (
            <>
              <h4 className="text-sm font-semibold text-foreground">{t('select_payment')}</h4>
              <MethodGrid methods={methods} chosen={methodId} onChoose={setMethodId} />
            </>
          )}
        </Overlay>
      )}

      {cancelling && (
        <div className="absolute inset-0 z-40 flex items-center justify-center bg-black/50 p-6" onClick={() => !cancelBusy && setCancelling(null)} data-testid="cancel-dialog">
          <div className="w-full max-w-sm space-y-3 rounded-2xl border border-border bg-card p-5 text-center shadow-2xl" onClick={(e) => e.stopPropagation()}>
            <XCircle className="mx-auto h-10 w-10 text-red-500" />
            <h3 className="text-base font-semibold text-foreground">{t('confirm_cancel_title')}</h3>
            <p className="text-sm text-muted-foreground">{t('confirm_cancel_text')}</p>
            <p className="font-mono text-xs text-muted-foreground">{cancelling.trade_no}</p>
            <div className="flex gap-2">
              <Button variant="secondary" className="flex-1" onClick={() => setCancelling(null)} disabled={cancelBusy}>
                {t('keep_order')}
              </Button>
              <Button variant="destructive" className="flex-1" busy={cancelBusy} onClick={() => void confirmCancel()} data-testid="confirm-cancel">
                {t('confirm_cancel')}
              </Button>
            </div>
          </div>
        </div>
      )}
    </SidePanel>
  );
}
