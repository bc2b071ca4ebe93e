import { useLanguage } from '../i18n/LanguageProvider';
import type { DaysLeft } from '../account/format';

/** The share of the plan's traffic used, 0..100; 0 for a plan without traffic. */
export function trafficShare(used: number, total: number): number {
  return total > 0 ? Math.min(100, (used / total) * 100) : 0;
}

/** Texts of a days-left value in the page's language. */
export function useDaysLeftText(): (d: DaysLeft) => string {
  const { t } = useLanguage();
  return (d) => (d.kind === 'never' ? t('never_expires') : d.kind === 'expired' ? t('expired') : `${d.days} ${t('days_unit')}`);
}
