import { useState } from 'react';
import { AnimatePresence, motion, type Variants } from 'motion/react';
import { Gift, ShoppingCart } from 'lucide-react';
import { formatPrice, getAvailablePeriods, parsePlanContent, PERIOD_KEYS, type Plan, type PlanType } from '../account/format';
import { useLanguage } from '../i18n/LanguageProvider';
import { useOssConfig } from '../init/OssConfigProvider';
import { useToast } from '../shell/toast';
import { PullToRefresh } from '../variants/mobile/PullToRefresh';
import { ShopGiftCard } from './GiftCardModal';
import { CheckoutScreen, DetailScreen, PaymentScreen, PlanChips, SuccessScreen } from './MobileShopSteps';
import { useFitScale } from './useFitScale';
import { useShop, type PaymentStep, type Shop } from './useShop';

/** The phone layout's shop tab. */
export default function MobileShop() {
  const { t } = useLanguage();
  const toast = useToast();
  const shop = useShop({ toast, t, useCache: true, isMobile: true });
  return <MobileShopScreens shop={shop} />;
}

const DEPTH: Record<PaymentStep, number> = { select: 0, detail: 1, payment: 2, checkout: 3, success: 4 };
const EASE = { type: 'tween', ease: 'easeOut', duration: 0.25 } as const;

// Each step is a screen of its own: a deeper step comes in from the right, a shallower one from
// the left. The success screen covers the last one at once and its content grows into place.
const SCREENS: Variants = {
  enter: (dir: number) => ({ x: dir > 0 ? '100%' : '-30%', opacity: dir > 0 ? 1 : 0 }),
  center: { x: 0, opacity: 1 },
  exit: (dir: number) => ({ x: dir > 0 ? '-30%' : '100%', opacity: dir > 0 ? 0 : 1 }),
};
const COVER: Variants = { enter: { x: 0, opacity: 1 }, center: { x: 0, opacity: 1 }, exit: { opacity: 0 } };

/** The phone shop's screens over a shop state (the narrow desktop window keeps its own). */
export function MobileShopScreens({ shop }: { shop: Shop }) {
  const { config } = useOssConfig();
  const [shownStep, setShownStep] = useState(shop.step);
  const [direction, setDirection] = useState(1);
  if (shop.step !== shownStep) {
    setDirection(DEPTH[shop.step] >= DEPTH[shownStep] ? 1 : -1);
    setShownStep(shop.step);
  }

  const screen =
    shop.step === 'detail' && shop.selectedPlan ? <DetailScreen shop={shop} plan={shop.selectedPlan} />
    : shop.step === 'payment' ? <PaymentScreen shop={shop} />
    : shop.step === 'checkout' ? <CheckoutScreen shop={shop} />
    : shop.step === 'success' ? <SuccessScreen shop={shop} />
    : <PlanList shop={shop} giftCards={config?.uiControl?.showGiftCard !== false} />;

  return (
    <div className="absolute inset-0 overflow-hidden bg-background" data-testid="mobile-shop" data-step={shop.step}>
      <AnimatePresence initial={false} custom={direction}>
        <motion.div
          key={shop.step}
          className={`absolute inset-0 flex flex-col bg-background ${shop.step === 'success' ? 'z-10' : ''}`}
          custom={direction}
          variants={shop.step === 'success' ? COVER : SCREENS}
          initial="enter"
          animate="center"
          exit="exit"
          transition={EASE}
        >
          {screen}
        </motion.div>
      </AnimatePresence>
      <ShopGiftCard shop={shop} phone />
    </div>
  );
}

function PlanList({ shop, giftCards }: { shop: Shop; giftCards: boolean }) {
  const { t } = useLanguage();
  const typeButton = (type: PlanType, label: string, count: number) => (
    <button
      type="button"
      data-plan-type={type}
      aria-pressed={shop.planType === type}
      onClick={() => shop.setPlanType(type)}
      className={`flex h-9 flex-1 items-center justify-center gap-2 rounded-lg text-sm font-medium ${shop.planType === type ? 'bg-primary text-primary-foreground' : 'text-muted-foreground'}`}
    >
      {label}
      {count > 0 && <span className="rounded-full bg-background/30 px-1.5 text-[10px] tabular-nums">{count}</span>}
    </button>
  );
  return (
    <>
      <header className="drag-region flex h-14 shrink-0 items-center gap-2 px-4">
        <ShoppingCart className="h-5 w-5 text-primary" />
        <h2 className="flex-1 text-lg font-semibold text-foreground">{t('shop_title')}</h2>
        {giftCards && (
          <button
            type="button"
            title={t('gift_card')}
            aria-label={t('gift_card')}
            onClick={() => shop.setGiftOpen(true)}
            data-testid="gift-card-open"
            className="flex h-9 w-9 items-center justify-center rounded-full bg-amber-500/15 text-amber-500"
          >
            <Gift className="h-4 w-4" />
          </button>
        )}
      </header>
      <PullToRefresh onRefresh={() => shop.loadPlans(true)} disabled={shop.loading} className="min-h-0 flex-1 px-4 pb-4">
        <div className="mb-3 flex gap-1 rounded-xl bg-muted/40 p-1">
          {typeButton('periodic', t('periodic_plans'), shop.counts.periodic)}
          {typeButton('onetime', t('onetime_plans'), shop.counts.onetime)}
        </div>
        {shop.loading && shop.plans.length === 0 ? (
          <div className="space-y-3" data-testid="plan-placeholders">
            {[0, 1, 2].map((i) => (
              <div key={i} className="h-28 animate-pulse rounded-2xl bg-muted/40" />
            ))}
          </div>
        ) : shop.filteredPlans.length === 0 ? (
          <p className="py-10 text-center text-sm text-muted-foreground" data-testid="no-plans">
            {shop.planType === 'onetime' ? t('no_onetime_plans') : t('no_periodic_plans')}
          </p>
        ) : (
          <ul className="space-y-3" data-testid="plan-list">
            {shop.filteredPlans.map((plan) => (
              <li key={plan.id}>
                <PlanRow plan={plan} type={shop.planType} onOpen={() => shop.openPlan(plan)} />
              </li>
            ))}
          </ul>
        )}
      </PullToRefresh>
    </>
  );
}

function PlanRow({ plan, type, onOpen }: { plan: Plan; type: PlanType; onOpen: () => void }) {
  const { t } = useLanguage();
  const content = parsePlanContent(plan.content);
  const summary = content.type === 'html' ? '' : content.features.slice(0, 2).map((f) => f.text).join(' · ');
  const periods = getAvailablePeriods(plan, type);
  const period = type === 'periodic' && periods.includes('month_price') ? 'month_price' : periods[0];
  const { containerRef, contentRef, scale } = useFitScale(0.75);
  return (
    <button type="button" onClick={onOpen} data-plan={plan.id} className="flex w-full flex-col gap-2 rounded-2xl border border-border bg-card p-4 text-left active:scale-[0.99]">
      <span className="text-base font-semibold text-foreground">{plan.name}</span>
      <PlanChips plan={plan} />
      {summary && (
        <div ref={containerRef} className="h-8 overflow-hidden">
          <div
            ref={contentRef}
            data-testid="plan-summary"
            className="origin-top-left text-xs leading-4 text-muted-foreground"
            // Scaled only, not rewrapped: a wider box would change the height being fitted.
            style={scale < 1 ? { transform: `scale(${scale})` } : undefined}
          >
            {summary}
          </div>
        </div>
      )}
      <span className="text-sm" data-testid="plan-price">
        {period ? (
          <>
            <span className="text-lg font-bold text-primary">{formatPrice(plan[period] as number)}</span>
            <span className="text-muted-foreground"> / {t(PERIOD_KEYS[period])}</span>
          </>
        ) : (
          <span className="text-muted-foreground">{t('view_details')}</span>
        )}
      </span>
    </button>
  );
}
