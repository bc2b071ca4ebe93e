import { useCallback, useEffect, useMemo, useState } from 'react';
import { invoke } from '../bridge';
import { formatPrice, getAvailablePeriods, planCounts, type Plan, type PlanType, type PriceKey } from '../account/format';
import { getErrorInfo } from '../account/errorInfo';
import type { ToastApi } from '../shell/toast';
import { OrderStatus, type OrderDetail } from '../orders/orderPoller';
import { useOrderPolling } from '../orders/useOrderPolling';
import { fetchPanelData, invalidatePanelData, peekPanelData, rememberPanelData } from '../account/panelData';
import { useLatest } from '../shell/useLatest';
import type { DictionaryKey, Translate } from '../i18n/dictionary';
import { logFailure } from '../shell/failures';
import { useBridgeEvent } from '../shell/useBridgeEvent';
import { readPlansCache, writePlansCache } from './plansCache';

/** Where the purchase stands; "detail" is the phone's own screen of one plan before ordering. */
export type PaymentStep = 'select' | 'detail' | 'payment' | 'checkout' | 'success';

export interface PaymentMethod {
  id: number;
  name: string;
  handling_fee_percent?: number | string | null;
}
export interface CheckoutAnswer {
  payment_type?: string | null;
  data?: string | null;
}
export interface CouponAnswer {
  valid: boolean;
  type?: number;
  value?: number;
  name?: string;
  error?: string | null;
}
export interface GiftCardAnswer {
  success: boolean;
  type?: number;
  value?: number;
  error?: string | null;
}

const shown = (plans: Plan[]) => plans.filter((p) => p.show === true || p.show === 1);

/** Payment links a phone hands to the system rather than only showing them as a code. */
const OPENABLE_CODE_LINK = /^(https?|alipay|weixin):\/\//;

export interface ShopOptions {
  toast: ToastApi;
  t: Translate;
  onPaymentSuccess?: () => void;
  /** Keep the offered plans in the session's storage for five minutes (the phone shop). */
  useCache?: boolean;
  /** The phone's payment: a scannable payment link is also opened, as a phone cannot scan itself. */
  isMobile?: boolean;
}

/** The whole purchase road of the shop panel: plans, coupon, order, payment and gift cards. */
export function useShop({ toast, t, onPaymentSuccess, useCache = false, isMobile = false }: ShopOptions) {
  // Whether the plans go through the session's copy is settled when the shop opens.
  const [cacheOn] = useState(useCache);
  // The plans kept from the last answer show at once; the mount's load revalidates them behind.
  const [plans, setPlans] = useState<Plan[]>(() => shown(peekPanelData<Plan[]>('plans') ?? (cacheOn ? readPlansCache() : null) ?? []));
  const [loading, setLoading] = useState(() => peekPanelData('plans') === undefined && !(cacheOn && readPlansCache()));
  const [planType, setPlanTypeState] = useState<PlanType>('periodic');
  const [selectedPlan, setSelectedPlan] = useState<Plan | null>(null);
  const [selectedPeriod, setSelectedPeriod] = useState<PriceKey>('month_price');
  const [creating, setCreating] = useState(false);
  const [step, setStep] = useState<PaymentStep>('select');
  const [order, setOrder] = useState<OrderDetail | null>(null);
  const [methods, setMethods] = useState<PaymentMethod[]>([]);
  const [methodId, setMethodId] = useState<number | null>(null);
  const [checkout, setCheckout] = useState<CheckoutAnswer | null>(null);
  const [openFailed, setOpenFailed] = useState(false);
  const [paying, setPaying] = useState(false);
  const [couponCode, setCouponCodeState] = useState('');
  const [checkingCoupon, setCheckingCoupon] = useState(false);
  const [coupon, setCoupon] = useState<CouponAnswer | null>(null);
  const [giftOpen, setGiftOpen] = useState(false);
  const [giftCode, setGiftCode] = useState('');
  const [redeeming, setRedeeming] = useState(false);
  const latestT = useLatest(t);

  const fail = useCallback((titleKey: DictionaryKey, error: unknown) => toast.error(t(titleKey), getErrorInfo(error, t).description), [toast, t]);

  const { startPolling, stopPolling } = useOrderPolling({
    onPaymentSuccess: (o) => {
      toast.success(t('payment_success'), `${t('order_no')} ${o.trade_no} ${t('order_paid')}`);
      setStep('success');
      onPaymentSuccess?.();
    },
  });

  const resetCoupon = useCallback(() => {
    setCouponCodeState('');
    setCoupon(null);
  }, []);

  const loadPlans = useCallback(
    async (force = false, quiet = false) => {
      if (cacheOn && !force) {
        const cached = readPlansCache();
        if (cached) {
          setPlans(cached);
          setLoading(false);
          return;
        }
      }
      if (!quiet) setLoading(true);
      if (force) await invalidatePanelData('plans');
      try {
        const offered = shown((await fetchPanelData<Plan[]>('plans')) ?? []);
        setPlans(offered);
        if (cacheOn) writePlansCache(offered);
      } catch (e) {
        const info = getErrorInfo(e, latestT.current);
        toast.error(info.title, info.description);
      } finally {
        setLoading(false);
      }
    },
    [toast, latestT, cacheOn],
  );

  useEffect(() => {
    // eslint-disable-next-line react-hooks/set-state-in-effect -- loading from the native side; the flag it sets first is already on when nothing is kept
    void loadPlans(false, peekPanelData('plans') !== undefined);
  }, [loadPlans]);
  useBridgeEvent<{ key?: string; data?: Plan[] }>('cache_updated', (payload) => {
    if (payload?.key !== 'plans' || !Array.isArray(payload.data)) return;
    rememberPanelData('plans', payload.data);
    setPlans(shown(payload.data));
    if (cacheOn) writePlansCache(shown(payload.data));
    setLoading(false);
  });

  const resetPaymentFlow = useCallback(() => {
    stopPolling();
    setStep('select');
    setSelectedPlan(null);
    setOrder(null);
    setMethods([]);
    setMethodId(null);
    setCheckout(null);
    setOpenFailed(false);
    resetCoupon();
  }, [stopPolling, resetCoupon]);

  const selectPlan = useCallback(
    (plan: Plan) => {
      setSelectedPlan(plan);
      const periods = getAvailablePeriods(plan, planType);
      if (periods.length > 0 && !periods.includes(selectedPeriod)) setSelectedPeriod(periods[0]);
      resetCoupon();
    },
    [planType, selectedPeriod, resetCoupon],
  );
  /** The phone: a tapped plan opens its own screen. */
  const openPlan = useCallback(
    (plan: Plan) => {
      selectPlan(plan);
      setStep('detail');
    },
    [selectPlan],
  );
  const backToPlans = useCallback(() => setStep('select'), []);
  const selectPeriod = useCallback((p: PriceKey) => {
    setSelectedPeriod(p);
    resetCoupon();
  }, [resetCoupon]);
  const setPlanType = useCallback((type: PlanType) => {
    setPlanTypeState(type);
    setSelectedPlan(null);
    setSelectedPeriod(type === 'onetime' ? 'onetime_price' : 'month_price');
    resetCoupon();
  }, [resetCoupon]);
  const setCouponCode = useCallback((code: string) => {
    setCouponCodeState(code);
    setCoupon(null);
  }, []);

  const amount = useMemo(() => {
    if (!selectedPlan) return null;
    const key = planType === 'onetime' ? 'onetime_price' : selectedPeriod;
    const v = selectedPlan[key];
    return v === null || v === undefined ? null : v;
  }, [selectedPlan, planType, selectedPeriod]);

  const checkCoupon = useCallback(async () => {
    if (!selectedPlan || !couponCode.trim()) return;
    setCheckingCoupon(true);
    try {
      const answer = await invoke('check_coupon', { planId: selectedPlan.id, code: couponCode.trim() });
      setCoupon(answer);
      if (answer.valid) {
        const off = answer.type === 1 && answer.value ? `${t('coupon_fixed_discount')} ¥${(answer.value / 100).toFixed(2)}` : `${t('coupon_discount')} ${answer.value ?? 0}%`;
        toast.success(t('coupon_valid'), `${answer.name ?? ''} - ${off}`);
      } else {
        toast.error(t('coupon_invalid'), answer.error || t('coupon_check_code'));
      }
    } catch (e) {
      setCoupon(null);
      fail('verify_failed', e);
    } finally {
      setCheckingCoupon(false);
    }
  }, [selectedPlan, couponCode, toast, t, fail]);

  const createOrder = useCallback(async () => {
    if (!selectedPlan) return;
    setCreating(true);
    try {
      // The panel refuses a new order while another is unpaid: earlier unpaid orders go first.
      const orders = await invoke('fetch_orders').catch((error: unknown) => {
        logFailure('reading the unpaid orders before a new one')(error);
        return [] as OrderDetail[];
      });
      const pending = (orders ?? []).filter((o) => o.status === OrderStatus.Pending);
      for (const o of pending) await invoke('cancel_order', { tradeNo: o.trade_no }).catch(logFailure('cancelling an unpaid order'));
      if (pending.length > 0) await invalidatePanelData('orders');
      const tradeNo = await invoke('save_order', {
        planId: selectedPlan.id,
        period: planType === 'onetime' ? 'onetime_price' : selectedPeriod,
        couponCode: coupon?.valid ? couponCode.trim() : null,
      });
      // The cached order list predates this order.
      await invalidatePanelData('orders');
      const detail = await invoke('get_order_detail', { tradeNo });
      setOrder(detail);
      const list = await invoke('get_payment_methods');
      if ((detail.total_amount ?? 0) === 0) {
        if (list.length > 0) await invoke('checkout_order', { tradeNo, method: list[0].id }).catch(logFailure('completing a free order'));
        setStep('success');
        onPaymentSuccess?.();
      } else {
        setMethods(list);
        setStep('payment');
      }
    } catch (e) {
      fail('create_order_failed', e);
      resetPaymentFlow();
    } finally {
      setCreating(false);
    }
  }, [selectedPlan, planType, selectedPeriod, coupon, couponCode, fail, resetPaymentFlow, onPaymentSuccess]);

  const pay = useCallback(async () => {
    if (!order || methodId === null) return;
    setPaying(true);
    try {
      const answer = await invoke('checkout_order', { tradeNo: order.trade_no, method: methodId });
      setCheckout(answer);
      if ((answer?.payment_type === 'redirect' || answer?.payment_type === 'qrcode') && answer.data) {
        if (answer.payment_type === 'redirect') setOpenFailed(!(await openPaymentPage(answer.data)));
        else if (isMobile && OPENABLE_CODE_LINK.test(answer.data)) void openPaymentPage(answer.data);
        startPolling(order.trade_no);
        setStep('checkout');
      } else {
        setStep('success');
      }
    } catch (e) {
      fail('checkout_failed', e);
    } finally {
      setPaying(false);
    }
  }, [order, methodId, startPolling, fail, isMobile]);

  const redeemGiftCard = useCallback(async () => {
    if (!giftCode.trim()) return;
    setRedeeming(true);
    try {
      const a = await invoke('redeem_gift_card', { code: giftCode.trim() });
      if (a.success) {
        const text =
          a.type === 1 && a.value ? `${t('balance_recharged')} ${formatPrice(a.value)}`
          : a.type === 2 ? `${t('days_extended')} ${a.value} ${t('days_unit')}`
          : a.type === 3 ? `${t('traffic_added')} ${a.value} GB`
          : t('redeem_success');
        toast.success(t('redeem_success'), text);
        setGiftCode('');
        setGiftOpen(false);
      } else {
        toast.error(t('redeem_failed'), a.error || t('gift_card_check_code'));
      }
    } catch (e) {
      fail('redeem_failed', e);
    } finally {
      setRedeeming(false);
    }
  }, [giftCode, toast, t, fail]);

  const counts = useMemo(() => planCounts(plans), [plans]);
  const filteredPlans = useMemo(() => plans.filter((p) => getAvailablePeriods(p, planType).length > 0), [plans, planType]);

  return {
    plans, filteredPlans, counts, loading, planType, setPlanType, selectedPlan, selectPlan, openPlan, backToPlans, selectedPeriod, selectPeriod,
    amount, creating, step, order, methods, methodId, setMethodId, checkout, openFailed, paying,
    couponCode, setCouponCode, checkingCoupon, coupon, resetCoupon, checkCoupon,
    giftOpen, setGiftOpen, giftCode, setGiftCode, redeeming, redeemGiftCard,
    loadPlans, createOrder, pay, resetPaymentFlow,
  };
}

export type Shop = ReturnType<typeof useShop>;

/**
 * The success screen's line. "Paid with your balance" only when the balance really settled the
 * order (nothing left to pay and some balance spent); an order paid by QR code or on a payment
 * page, or made free by a coupon, reads as simply paid.
 */
export function successMessageKey(order: Pick<OrderDetail, 'total_amount' | 'balance_amount'> | null): DictionaryKey {
  return order && (order.total_amount ?? 0) === 0 && (order.balance_amount ?? 0) > 0 ? 'order_success_msg' : 'order_paid_msg';
}

/**
 * Opens a payment page in the desktop browser. Resolves false when it would not open (for
 * example a link that is not http or https); the checkout still stands and the page shows the
 * link and its code instead.
 */
export async function openPaymentPage(url: string): Promise<boolean> {
  try {
    await invoke('open_external_url', { url });
    return true;
  } catch {
    return false;
  }
}
