import { Calendar, Gift, Wallet, Wifi, X } from 'lucide-react';
import { useLanguage } from '../i18n/LanguageProvider';
import { Button } from '../ui/Button';
import type { Shop } from './useShop';

interface Props {
  code: string;
  onCode: (code: string) => void;
  busy: boolean;
  onRedeem: () => void;
  onClose: () => void;
  /** The phone's form: the code is centred and kept as typed. */
  phone?: boolean;
}

export function GiftCardModal({ code, onCode, busy, onRedeem, onClose, phone = false }: Props) {
  const { t } = useLanguage();
  const tile = (Icon: typeof Wallet, label: string) => (
    <div className="flex flex-col items-center gap-1 rounded-xl bg-muted/40 p-3 text-xs text-foreground">
      <Icon className="h-4 w-4 text-amber-500" />
      {label}
    </div>
  );
  return (
    <div className="absolute inset-0 z-40 flex items-center justify-center bg-black/50 p-6" onClick={onClose} data-testid="gift-card-modal">
      <div className="w-full max-w-md overflow-hidden rounded-2xl border border-border bg-card shadow-2xl" onClick={(e) => e.stopPropagation()}>
        <div className="relative flex items-center gap-3 bg-gradient-to-r from-yellow-500 to-orange-500 p-4 text-white">
          <Gift className="h-6 w-6" />
          <div>
            <div className="font-semibold">{t('redeem_gift_card')}</div>
            <div className="text-xs opacity-90">{t('gift_card_desc')}</div>
          </div>
          <button type="button" onClick={onClose} className="absolute top-3 right-3" title={t('panel_close')}>
            <X className="h-4 w-4" />
          </button>
        </div>
        <div className="space-y-4 p-5">
          <div className="grid grid-cols-3 gap-2">
            {tile(Wallet, t('add_balance'))}
            {tile(Calendar, t('extend_time'))}
            {tile(Wifi, t('add_traffic'))}
          </div>
          <input
            value={code}
            onChange={(e) => onCode(phone ? e.target.value : e.target.value.toUpperCase())}
            onKeyDown={(e) => e.key === 'Enter' && code.trim() && !busy && onRedeem()}
            placeholder={t('gift_card_placeholder')}
            data-testid="gift-card-input"
            className={`h-10 w-full rounded-lg border border-input bg-background/60 px-3 font-mono text-sm text-foreground outline-none focus:border-primary/70 ${phone ? 'text-center tracking-wider' : ''}`}
          />
          <div className="flex gap-2">
            <Button variant="secondary" className="flex-1" disabled={busy} onClick={onClose}>
              {t('cancel')}
            </Button>
            <Button className="flex-1" busy={busy} disabled={!code.trim()} onClick={onRedeem}>
              {busy ? t('redeeming') : t('redeem')}
            </Button>
          </div>
        </div>
      </div>
    </div>
  );
}

/** The gift-card dialog over a shop's state, while the shop has it open. */
export function ShopGiftCard({ shop, phone = false }: { shop: Shop; phone?: boolean }) {
  if (!shop.giftOpen) return null;
  return (
    <GiftCardModal
      phone={phone}
      code={shop.giftCode}
      onCode={shop.setGiftCode}
      busy={shop.redeeming}
      onRedeem={() => void shop.redeemGiftCard()}
      onClose={() => {
        shop.setGiftOpen(false);
        shop.setGiftCode('');
      }}
    />
  );
}
