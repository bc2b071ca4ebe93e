import { Check, CheckCircle2, Gift, ShoppingCart, Tag, X } from 'lucide-react';
import { applyCoupon, formatGb, formatPrice, getAvailablePeriods, parsePlanContent, PERIOD_KEYS, type Plan, type PlanType, type PriceKey } from '../account/format';
import { HtmlBlock } from '../account/HtmlBlock';
import { useLanguage } from '../i18n/LanguageProvider';
import { useOssConfig } from '../init/OssConfigProvider';
import type { PanelProps } from '../panels/table';
import { SidePanel, Skeleton } from '../panels/SidePanel';
import { useToast } from '../shell/toast';
import { useIsMobile } from '../shell/useIsMobile';
import { Button } from '../ui/Button';
import { Input } from '../ui/Input';
import { ShopGiftCard } from './GiftCardModal';
import { MobileShopScreens } from './MobileShop';
import { CheckoutView, MethodGrid, OrderSummary, Overlay } from './PaymentParts';
import { successMessageKey, useShop } from './useShop';

function PlanCard({ plan, selected, type, period, onSelect }: { plan: Plan; selected: boolean; type: PlanType; period: PriceKey; onSelect: () => void }) {
  const { t } = useLanguage();
  const content = parsePlanContent(plan.content);
  const periods = getAvailablePeriods(plan, type);
  const shownPeriod = type === 'onetime' ? periods[0] : periods.includes(period) ? period : periods[0];
  return (
    <button
      type="button"
      onClick={onSelect}
      data-plan={plan.id}
      aria-pressed={selected}
      className={`relative flex flex-col gap-3 rounded-2xl border p-4 text-left transition-transform hover:scale-[1.01] ${selected ? 'border-primary bg-primary/10' : 'border-border bg-muted/30'}`}
    >
      {selected && (
        <span className="absolute top-3 right-3 flex h-5 w-5 items-center justify-center rounded-full bg-primary text-primary-foreground">
          <Check className="h-3 w-3" />
        </span>
      )}
      <span className="pr-6 text-base font-semibold text-foreground">{plan.name}</span>
      <div className="max-h-[300px] overflow-hidden text-xs text-muted-foreground">
        {content.type === 'html' ? (
          <HtmlBlock html={content.features[0].text} className="prose-sm" />
        ) : (
          <ul className="space-y-1">
            {content.features.map((f, i) => (
              <li key={i} className={`flex items-start gap-1.5 ${f.support ? '' : 'line-through opacity-50'}`}>
                {f.support ? <Check className="mt-0.5 h-3 w-3 shrink-0 text-green-500" /> : <X className="mt-0.5 h-3 w-3 shrink-0 text-red-500" />}
                {f.text}
              </li>
            ))}
          </ul>
        )}
      </div>
      <div className="flex flex-wrap gap-1.5 text-[11px]">
        <span className="rounded-full bg-background/60 px-2 py-0.5">{formatGb(plan.transfer_enable)}</span>
        {plan.device_limit ? <span className="rounded-full bg-background/60 px-2 py-0.5">{plan.device_limit} {t('devices')}</span> : null}
        {plan.speed_limit ? <span className="rounded-full bg-background/60 px-2 py-0.5">{plan.speed_limit} Mbps</span> : null}
      </div>
      <div className="text-sm text-foreground">
        {shownPeriod ? (
          <>
            <span className="text-lg font-bold text-primary">{formatPrice(plan[shownPeriod] as number)}</span>
            <span className="text-muted-foreground"> / {t(PERIOD_KEYS[shownPeriod])}</span>
          </>
        ) : (
          <span className="text-muted-foreground">{t('period_unavailable')}</span>
        )}
      </div>
    </button>
  );
}

/** Plans, periods, coupon, order creation and payment. */
export function ShopPanel({ onClose }: PanelProps) {
  const { t } = useLanguage();
  const toast = useToast();
  const { config } = useOssConfig();
  // A window narrower than the phone breakpoint shows the phone shop over the same state, so a
  // purchase under way carries over when the window changes width.
  const narrow = useIsMobile();
  const shop = useShop({ toast, t, useCache: narrow, isMobile: narrow });
  const { selectedPlan, planType, coupon } = shop;
  // The phone's plan screen is the desktop's selected card with its bottom bar.
  const step = shop.step === 'detail' ? 'select' : shop.step;
  const discounted = shop.amount !== null && coupon?.valid && coupon.value ? applyCoupon(shop.amount, coupon.type ?? 2, coupon.value) : null;
  if (narrow) return <MobileShopScreens shop={shop} />;
  const stepTitle = shop.step === 'payment' ? t('select_payment') : shop.step === 'checkout' ? t('complete_payment') : t('order_complete');

  const tab = (type: PlanType, label: string, count: number) => (
    <button
      type="button"
      data-plan-type={type}
      onClick={() => shop.setPlanType(type)}
      className={`flex items-center gap-2 rounded-lg px-4 py-1.5 text-sm ${planType === type ? 'bg-primary text-primary-foreground' : 'text-muted-foreground hover:bg-muted/60'}`}
    >
      {label}
      {count > 0 && <span className="rounded-full bg-background/30 px-1.5 text-[10px]">{count}</span>}
    </button>
  );

  return (
    <SidePanel
      id="shop"
      icon={ShoppingCart}
      title={t('shop_title')}
      onClose={onClose}
      onRefresh={() => void shop.loadPlans(true)}
      refreshing={shop.loading}
      actions={
        config?.uiControl?.showGiftCard !== false && (
          <Button variant="outline" size="sm" onClick={() => shop.setGiftOpen(true)} data-testid="gift-card-open">
            <Gift className="h-4 w-4" />
            {t('gift_card')}
          </Button>
        )
      }
    >
      <div className="flex min-h-full flex-col">
        <div className="flex gap-2 px-5 pt-4">
          {tab('periodic', t('periodic_plans'), shop.counts.periodic)}
          {tab('onetime', t('onetime_plans'), shop.counts.onetime)}
        </div>
        <div className="flex-1 p-5">
          {shop.loading && shop.plans.length === 0 ? (
            <Skeleton rows={4} height="h-40" />
          ) : shop.filteredPlans.length === 0 ? (
            <p className="py-10 text-center text-sm text-muted-foreground">{planType === 'onetime' ? t('no_onetime_plans') : t('no_periodic_plans')}</p>
          ) : (
            <div className="grid grid-cols-1 gap-3 md:grid-cols-2" data-testid="plan-list">
              {shop.filteredPlans.map((p) => (
                <PlanCard key={p.id} plan={p} selected={selectedPlan?.id === p.id} type={planType} period={shop.selectedPeriod} onSelect={() => shop.selectPlan(p)} />
              ))}
            </div>
          )}
        </div>

        {selectedPlan && step === 'select' && (
          <div className="sticky bottom-0 space-y-3 border-t border-border/60 bg-card/95 p-4 backdrop-blur" data-testid="bottom-bar">
            <div className="flex gap-2">
              <Input
                value={shop.couponCode}
                onChange={(e) => shop.setCouponCode(e.target.value)}
                placeholder={t('coupon_placeholder')}
                readOnly={coupon?.valid === true}
                startIcon={<Tag />}
                data-testid="coupon-input"
                className={coupon?.valid ? 'border-green-500/60 text-green-500' : ''}
              />
              {coupon?.valid ? (
                <Button variant="secondary" onClick={shop.resetCoupon}>{t('clear')}</Button>
              ) : (
                <Button variant="secondary" busy={shop.checkingCoupon} disabled={!shop.couponCode.trim()} onClick={() => void shop.checkCoupon()} data-testid="coupon-verify">
                  {t('verify')}
                </Button>
              )}
            </div>
            {coupon?.valid && (
              <p className="flex items-center gap-1 text-xs text-green-500" data-testid="coupon-applied">
                <CheckCircle2 className="h-3.5 w-3.5" />
                {coupon.name} ({coupon.type === 1 ? `-¥${((coupon.value ?? 0) / 100).toFixed(2)}` : `-${coupon.value}%`})
              </p>
            )}
            <div className="flex items-end justify-between gap-4">
              <div className="min-w-0">
                <div className="mb-1 text-xs text-muted-foreground">{planType === 'periodic' ? t('select_period') : t('selected_plan')}</div>
                {planType === 'periodic' ? (
                  <div className="flex flex-wrap gap-1.5">
                    {getAvailablePeriods(selectedPlan, 'periodic').map((p) => (
                      <button
                        key={p}
                        type="button"
                        data-period={p}
                        onClick={() => shop.selectPeriod(p)}
                        className={`rounded-lg px-3 py-1 text-xs ${shop.selectedPeriod === p ? 'bg-primary text-primary-foreground' : 'bg-muted/60 text-foreground'}`}
                      >
                        {t(PERIOD_KEYS[p])}
                      </button>
                    ))}
                  </div>
                ) : (
                  <div className="text-sm text-foreground">{selectedPlan.name}</div>
                )}
              </div>
              <div className="flex shrink-0 items-center gap-3">
                <div className="text-right">
                  <div className="text-xs text-muted-foreground">{t('amount_due')}</div>
                  <div className="text-lg font-bold text-foreground" data-testid="amount-due">
                    {discounted !== null ? (
                      <>
                        <span className="mr-1 text-xs text-muted-foreground line-through">{formatPrice(shop.amount)}</span>
                        {formatPrice(discounted)}
                      </>
                    ) : shop.amount === null ? '-' : formatPrice(shop.amount)}
                  </div>
                </div>
                <Button busy={shop.creating} disabled={shop.amount === null} onClick={() => void shop.createOrder()} data-testid="buy-now">
                  {!shop.creating && <ShoppingCart className="h-4 w-4" />}
                  {shop.creating ? t('processing') : t('buy_now')}
                </Button>
              </div>
            </div>
          </div>
        )}
      </div>

      {step !== 'select' && (
        <Overlay
          testId="shop-payment"
          title={stepTitle}
          onBack={shop.resetPaymentFlow}
          footer={
            shop.step === 'payment' && shop.methods.length > 0 ? (
              <>
                <span className="flex-1 text-sm text-muted-foreground">
                  {t('amount_due')} <span className="font-semibold text-foreground">{formatPrice(shop.order?.total_amount)}</span>
                </span>
                <Button busy={shop.paying} disabled={shop.methodId === null} onClick={() => void shop.pay()} data-testid="confirm-payment">
                  {shop.paying ? t('processing') : t('confirm_payment')}
                </Button>
              </>
            ) : shop.step === 'checkout' ? (
              <>
                <Button variant="secondary" className="flex-1" onClick={shop.resetPaymentFlow} data-testid="cancel-checkout">
                  {t('cancel_order')}
                </Button>
                <Button
                  className="flex-1"
                  onClick={() => {
                    void shop.loadPlans();
                    shop.resetPaymentFlow();
                  }}
                >
                  {t('payment_completed')}
                </Button>
              </>
            ) : shop.step === 'success' ? (
              <Button
                className="w-full"
                onClick={() => {
                  shop.resetPaymentFlow();
                  onClose();
                }}
              >
                {t('done')}
              </Button>
            ) : undefined
          }
        >
          {shop.order && <OrderSummary order={shop.order} />}
          {shop.step === 'payment' && (
            <>
              <h4 className="text-sm font-semibold text-foreground">{t('select_payment')}</h4>
              <MethodGrid methods={shop.methods} chosen={shop.methodId} onChoose={shop.setMethodId} />
            </>
          )}
          {shop.step === 'checkout' && shop.checkout && <CheckoutView answer={shop.checkout} openFailed={shop.openFailed} />}
          {shop.step === 'success' && (
            <div className="flex flex-col items-center gap-2 py-6 text-center" data-testid="shop-success">
              <CheckCircle2 className="h-12 w-12 text-green-500" />
              <p className="text-base font-semibold text-foreground">{t('order_complete')}</p>
              <p className="text-sm text-muted-foreground">{t(successMessageKey(shop.order))}</p>
            </div>
          )}
        </Overlay>
      )}

      <ShopGiftCard shop={shop} />
    </SidePanel>
  );
}
