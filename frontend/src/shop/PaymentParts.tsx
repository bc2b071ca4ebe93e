// Pieces shared by the shop's and the orders panel's payment overlays.
import type { ReactNode } from 'react';
import { ArrowLeft, Check, CheckCircle2, ExternalLink, QrCode, Wallet } from 'lucide-react';
import { QRCodeSVG } from 'qrcode.react';
import { formatPrice } from '../account/format';
import { useLanguage } from '../i18n/LanguageProvider';
import type { OrderDetail } from '../orders/orderPoller';
import { Button } from '../ui/Button';
import { openPaymentPage, type CheckoutAnswer, type PaymentMethod } from './useShop';

export function Overlay({ title, onBack, children, footer, testId }: { title: string; onBack: () => void; children: ReactNode; footer?: ReactNode; testId: string }) {
  const { t } = useLanguage();
  return (
    <div className="absolute inset-0 z-30 flex flex-col bg-card" data-testid={testId}>
      <div className="drag-region flex h-14 shrink-0 items-center gap-3 border-b border-border/60 px-4">
        <Button variant="ghost" size="sm" onClick={onBack} data-testid="overlay-back">
          <ArrowLeft className="h-4 w-4" />
          {t('back')}
        </Button>
        <h3 className="text-sm font-semibold text-foreground" data-testid="overlay-title">
          {title}
        </h3>
      </div>
      <div className="custom-scrollbar min-h-0 flex-1 space-y-4 overflow-y-auto p-5">{children}</div>
      {footer && <div className="flex shrink-0 items-center gap-3 border-t border-border/60 p-4">{footer}</div>}
    </div>
  );
}

export function OrderSummary({ order }: { order: OrderDetail }) {
  const { t } = useLanguage();
  const line = (label: string, value: ReactNode) => (
    <div className="flex justify-between gap-4 text-sm">
      <span className="text-muted-foreground">{label}</span>
      <span className="text-right text-foreground">{value}</span>
    </div>
  );
  return (
    <div className="space-y-2 rounded-xl bg-muted/40 p-4" data-testid="order-summary">
      {line(t('order_no'), <span className="font-mono text-xs" data-testid="order-trade-no">{order.trade_no}</span>)}
      {line(t('plan'), order.plan?.name ?? t('unknown_plan'))}
      {(order.balance_amount ?? 0) > 0 && line(t('balance_deduction'), `-${formatPrice(order.balance_amount)}`)}
      {line(t('amount_due'), <span className="font-semibold">{formatPrice(order.total_amount)}</span>)}
    </div>
  );
}

const feePercent = (m: PaymentMethod) => Number(m.handling_fee_percent ?? 0) || 0;

export function MethodGrid({ methods, chosen, onChoose }: { methods: PaymentMethod[]; chosen: number | null; onChoose: (id: number) => void }) {
  const { t } = useLanguage();
  if (methods.length === 0) return <p className="py-6 text-center text-sm text-muted-foreground">{t('no_payment_methods')}</p>;
  return (
    <div className="grid grid-cols-2 gap-2" data-testid="method-grid">
      {methods.map((m) => (
        <button
          key={m.id}
          type="button"
          data-method={m.id}
          onClick={() => onChoose(m.id)}
          className={`relative flex items-center gap-3 rounded-xl border p-3 text-left ${chosen === m.id ? 'border-primary bg-primary/10' : 'border-border bg-muted/30 hover:bg-muted/60'}`}
        >
          <Wallet className="h-5 w-5 text-primary" />
          <span className="min-w-0">
            <span className="block truncate text-sm text-foreground">{m.name}</span>
            {feePercent(m) > 0 && (
              <span className="text-xs text-muted-foreground">
                {t('handling_fee')} {feePercent(m)}%
              </span>
            )}
          </span>
          {chosen === m.id && <Check className="absolute top-2 right-2 h-4 w-4 text-primary" />}
        </button>
      ))}
    </div>
  );
}

/** What a checkout answered: a code to scan, or a payment page with ways to reopen it. */
export function CheckoutView({ answer, openFailed }: { answer: CheckoutAnswer; openFailed: boolean }) {
  const { t } = useLanguage();
  const data = answer.data ?? '';
  if (answer.payment_type === 'qrcode' && data) {
    return (
      <div className="flex flex-col items-center gap-3" data-testid="checkout-qrcode">
        <QrCode className="h-6 w-6 text-primary" />
        <p className="text-sm text-foreground">{t('scan_qrcode')}</p>
        <div className="rounded-xl bg-white p-3">
          <QRCodeSVG value={data} size={192} title={t('payment_qrcode')} />
        </div>
      </div>
    );
  }
  if (answer.payment_type === 'redirect' && data) {
    return (
      <div className="flex flex-col items-center gap-3 text-center" data-testid="checkout-redirect">
        <ExternalLink className="h-6 w-6 text-primary" />
        <p className="text-sm text-foreground">{openFailed ? t('payment_page_not_opened') : t('payment_page_opened')}</p>
        {openFailed && (
          <>
            <p className="max-w-full font-mono text-xs break-all text-muted-foreground select-text" data-testid="payment-link">
              {data}
            </p>
            <div className="rounded-xl bg-white p-3">
              <QRCodeSVG value={data} size={160} />
            </div>
          </>
        )}
        <Button variant="secondary" onClick={() => void openPaymentPage(data)}>
          {t('reopen_payment')}
        </Button>
      </div>
    );
  }
  return (
    <div className="flex flex-col items-center gap-3 py-6 text-center" data-testid="checkout-submitted">
      <CheckCircle2 className="h-10 w-10 text-green-500" />
      <p className="text-sm text-foreground">{t('order_submitted')}</p>
    </div>
  );
}
