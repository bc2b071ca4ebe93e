// The phone shop's screens after the plan list: one plan, the payment method, the payment itself
// and the finished order.
import type { ReactNode } from 'react';
import { motion } from 'motion/react';
import { ArrowLeft, Check, CheckCircle2, ShoppingCart, Tag, X } from 'lucide-react';
import { applyCoupon, formatGb, formatPrice, getAvailablePeriods, parsePlanContent, PERIOD_KEYS, type Plan } from '../account/format';
import { HtmlBlock } from '../account/HtmlBlock';
import { useLanguage } from '../i18n/LanguageProvider';
import { Button } from '../ui/Button';
import { CheckoutView, MethodGrid, OrderSummary } from './PaymentParts';
import { successMessageKey, type Shop } from './useShop';

/** Traffic, device and speed chips of a plan. */
export function PlanChips({ plan }: { plan: Plan }) {
  const { t } = useLanguage();
  const chip = 'rounded-full bg-primary/10 px-2 py-0.5 text-[11px] text-primary';
  return (
    <div className="flex flex-wrap gap-1.5">
      <span className={chip}>{formatGb(plan.transfer_enable)}</span>
      {plan.device_limit ? <span className={chip}>{plan.device_limit} {t('devices')}</span> : null}
      {plan.speed_limit ? <span className={chip}>{plan.speed_limit} Mbps</span> : null}
    </div>
  );
}

function Screen({ title, onBack, children, footer }: { title: string; onBack: () => void; children: ReactNode; footer?: ReactNode }) {
  const { t } = useLanguage();
  return (
    <>
      <header className="drag-region flex h-14 shrink-0 items-center gap-2 px-2">
        <button type="button" onClick={onBack} aria-label={t('back')} data-testid="shop-back" className="flex h-10 w-10 items-center justify-center rounded-full text-foreground hover:bg-muted/60">
          <ArrowLeft className="h-5 w-5" />
        </button>
        <h2 className="text-base font-semibold text-foreground" data-testid="shop-step-title">
          {title}
        </h2>
      </header>
      <div className="custom-scrollbar min-h-0 flex-1 space-y-4 overflow-y-auto px-4 pb-4">{children}</div>
      {footer && <div className="shrink-0 space-y-3 border-t border-border/60 bg-card/95 p-4">{footer}</div>}
    </>
  );
}

function Features({ plan }: { plan: Plan }) {
  const content = parsePlanContent(plan.content);
  if (content.type === 'html') return <HtmlBlock html={content.features[0].text} className="text-sm text-muted-foreground" />;
  return (
    <ul className="space-y-2" data-testid="plan-features">
      {content.features.map((f, i) => (
        <li key={i} className={`flex items-start gap-2 text-sm ${f.support ? 'text-foreground' : 'text-muted-foreground line-through opacity-60'}`}>
          {f.support ? <Check className="mt-0.5 h-4 w-4 shrink-0 text-green-500" /> : <X className="mt-0.5 h-4 w-4 shrink-0 text-red-500" />}
          {f.text}
        </li>
      ))}
    </ul>
  );
}

/** One plan: its features, the period, a coupon and the amount, then the order. */
export function DetailScreen({ shop, plan }: { shop: Shop; plan: Plan }) {
  const { t } = useLanguage();
  const { coupon, amount } = shop;
  const discounted = amount !== null && coupon?.valid && coupon.value ? applyCoupon(amount, coupon.type ?? 2, coupon.value) : null;
  const footer = (
    <>
      <div className="flex gap-2">
        <label className="flex h-10 min-w-0 flex-1 items-center gap-2 rounded-lg border border-input bg-background/60 px-3 focus-within:border-primary/70">
          <Tag className="h-4 w-4 shrink-0 text-muted-foreground" />
          <input
            value={shop.couponCode}
            onChange={(e) => shop.setCouponCode(e.target.value)}
            placeholder={t('coupon_placeholder')}
            data-testid="coupon-input"
            className="min-w-0 flex-1 bg-transparent text-sm text-foreground outline-none placeholder:text-muted-foreground/70"
          />
          {shop.couponCode !== '' && (
            <button type="button" onClick={shop.resetCoupon} aria-label={t('clear')} data-testid="coupon-clear" className="text-muted-foreground">
              <X className="h-4 w-4" />
            </button>
          )}
        </label>
        <Button variant="secondary" busy={shop.checkingCoupon} disabled={!shop.couponCode.trim()} onClick={() => void shop.checkCoupon()} data-testid="coupon-verify">
          {t('verify')}
        </Button>
      </div>
      {coupon && (
        <p className={`flex items-center gap-1 text-xs ${coupon.valid ? 'text-green-500' : 'text-destructive'}`} data-testid="coupon-result" data-valid={coupon.valid}>
          {coupon.valid ? <CheckCircle2 className="h-3.5 w-3.5" /> : <X className="h-3.5 w-3.5" />}
          {coupon.valid
            ? coupon.type === 1
              ? `${t('coupon_fixed_discount')} ¥${((coupon.value ?? 0) / 100).toFixed(2)}`
              : `${t('coupon_discount')} ${coupon.value ?? 0}%`
            : coupon.error || t('coupon_invalid')}
        </p>
      )}
      <div className="flex items-center justify-between gap-3">
        <div>
          <div className="text-xs text-muted-foreground">{t('amount_due')}</div>
          <div className="text-lg font-bold text-foreground" data-testid="amount-due">
            {discounted !== null ? (
              <>
                <span className="mr-1 text-xs font-normal text-muted-foreground line-through">{formatPrice(amount)}</span>
                {formatPrice(discounted)}
              </>
            ) : amount === null ? '-' : formatPrice(amount)}
          </div>
        </div>
        <Button size="lg" busy={shop.creating} disabled={amount === null} onClick={() => void shop.createOrder()} data-testid="buy-now">
          {!shop.creating && <ShoppingCart className="h-4 w-4" />}
          {shop.creating ? t('processing') : t('buy_now')}
        </Button>
      </div>
    </>
  );
  return (
    <Screen title={t('plan_details')} onBack={shop.backToPlans} footer={footer}>
      <div className="space-y-3 rounded-2xl border border-border bg-card p-4">
        <h3 className="text-lg font-semibold text-foreground">{plan.name}</h3>
        <PlanChips plan={plan} />
        <Features plan={plan} />
      </div>
      {shop.planType === 'periodic' && (
        <div>
          <h4 className="mb-2 text-sm font-semibold text-foreground">{t('select_period')}</h4>
          <div className="grid grid-cols-3 gap-2">
            {getAvailablePeriods(plan, 'periodic').map((p) => (
              <button
                key={p}
                type="button"
                data-period={p}
                aria-pressed={shop.selectedPeriod === p}
                onClick={() => shop.selectPeriod(p)}
                className={`flex flex-col items-center gap-0.5 rounded-xl border px-2 py-2 text-xs ${shop.selectedPeriod === p ? 'border-primary bg-primary/10 text-primary' : 'border-border bg-card text-foreground'}`}
              >
                <span className="font-medium">{t(PERIOD_KEYS[p])}</span>
                <span className="text-muted-foreground tabular-nums">{formatPrice(plan[p] as number)}</span>
              </button>
            ))}
          </div>
        </div>
      )}
    </Screen>
  );
}

export function PaymentScreen({ shop }: { shop: Shop }) {
  const { t } = useLanguage();
  return (
    <Screen
      title={t('select_payment')}
      onBack={shop.resetPaymentFlow}
      footer={
        shop.methods.length > 0 && (
          <Button size="lg" className="w-full" busy={shop.paying} disabled={shop.methodId === null} onClick={() => void shop.pay()} data-testid="confirm-payment">
            {shop.paying ? t('processing') : t('confirm_payment')}
          </Button>
        )
      }
    >
      {shop.order && <OrderSummary order={shop.order} />}
      <MethodGrid methods={shop.methods} chosen={shop.methodId} onChoose={shop.setMethodId} />
    </Screen>
  );
}

export function CheckoutScreen({ shop }: { shop: Shop }) {
  const { t } = useLanguage();
  return (
    <Screen
      title={t('complete_payment')}
      onBack={shop.resetPaymentFlow}
      footer={
        <div className="flex gap-2">
          <Button variant="secondary" size="lg" className="flex-1" onClick={shop.resetPaymentFlow} data-testid="cancel-checkout">
            {t('cancel')}
          </Button>
          <Button
            size="lg"
            className="flex-1"
            data-testid="payment-completed"
            onClick={() => {
              void shop.loadPlans(true);
              shop.resetPaymentFlow();
            }}
          >
            {t('payment_completed')}
          </Button>
        </div>
      }
    >
      {shop.order && <OrderSummary order={shop.order} />}
      {shop.checkout && <CheckoutView answer={shop.checkout} openFailed={shop.openFailed} />}
    </Screen>
  );
}

export function SuccessScreen({ shop }: { shop: Shop }) {
  const { t } = useLanguage();
  return (
    <motion.div
      className="flex flex-1 flex-col items-center justify-center gap-3 p-8 text-center"
      data-testid="shop-success"
      initial={{ scale: 0.85, opacity: 0 }}
      animate={{ scale: 1, opacity: 1 }}
      transition={{ type: 'spring', damping: 20, stiffness: 260 }}
    >
      <span className="flex h-20 w-20 items-center justify-center rounded-full bg-green-500/15">
        <CheckCircle2 className="h-12 w-12 text-green-500" />
      </span>
      <p className="text-xl font-semibold text-foreground">{t('order_complete')}</p>
      <p className="text-sm text-muted-foreground">{t(successMessageKey(shop.order))}</p>
      {shop.order && (
        <p className="font-mono text-xs text-muted-foreground" data-testid="order-trade-no">
          {shop.order.trade_no}
        </p>
      )}
      <Button size="lg" className="mt-4 w-full max-w-xs" onClick={shop.resetPaymentFlow} data-testid="shop-done">
        {t('done')}
      </Button>
    </motion.div>
  );
}
