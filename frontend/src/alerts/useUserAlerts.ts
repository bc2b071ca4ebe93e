import { useCallback, useEffect, useRef, useState } from 'react';
import type { User } from '../init/types';

export type AlertType = 'traffic_exhausted' | 'traffic_90' | 'expired' | 'expiring_soon';

export interface UserAlert {
  type: AlertType;
  message: string;
  dismissed: boolean;
}

/** The warnings a user record calls for: at most one about traffic and one about expiry. */
export function computeAlerts(user: User | null | undefined, nowMs: number, expiringDays = 3): Omit<UserAlert, 'dismissed'>[] {
  if (!user) return [];
  const alerts: Omit<UserAlert, 'dismissed'>[] = [];
  const total = user.transfer_enable ?? 0;
  const usage = total > 0 ? (((user.upload_traffic ?? 0) + (user.download_traffic ?? 0)) / total) * 100 : 0;
  if (usage >= 100) alerts.push({ type: 'traffic_exhausted', message: '流量已用尽，请充值或购买套餐' });
  else if (usage >= 90) alerts.push({ type: 'traffic_90', message: `流量已使用 ${Math.round(usage)}%，即将用尽` });
  if (user.expired_at) {
    const daysLeft = Math.floor((user.expired_at - nowMs / 1000) / 86400);
    if (daysLeft < 0) alerts.push({ type: 'expired', message: '订阅已到期，请续费' });
    else if (daysLeft <= expiringDays) alerts.push({ type: 'expiring_soon', message: `订阅将在 ${daysLeft} 天后到期` });
  }
  return alerts;
}

/** Alerts for the signed-in user; a dismissed type stays hidden while the user of the hook lives. */
export function useUserAlerts(user: User | null | undefined, { expiringDays = 3 }: { expiringDays?: number } = {}) {
  const dismissed = useRef(new Set<AlertType>());
  const [alerts, setAlerts] = useState<UserAlert[]>([]);

  useEffect(() => {
    setAlerts(computeAlerts(user, Date.now(), expiringDays).map((a) => ({ ...a, dismissed: dismissed.current.has(a.type) })));
  }, [user, expiringDays]);

  const dismissAlert = useCallback((type: AlertType) => {
    dismissed.current.add(type);
    setAlerts((list) => list.map((a) => (a.type === type ? { ...a, dismissed: true } : a)));
  }, []);

  const clearAlerts = useCallback(() => {
    dismissed.current.clear();
    setAlerts([]);
  }, []);

  return { alerts, dismissAlert, clearAlerts };
}
