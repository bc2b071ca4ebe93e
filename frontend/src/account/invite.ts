export interface InviteInfo {
  stat?: {
    commission_rate?: number;
    registered_users?: number;
    valid_commission?: number;
    available_commission?: number;
    pending_commission?: number;
  };
  codes?: { code: string; status?: number; pv?: number | null }[];
}

/** The registration link of an invite code: the service's web address, else the page's own origin. */
export function inviteLink(code: string, appUrl?: string | null, pageOrigin: string = window.location.origin): string {
  let origin = pageOrigin;
  if (appUrl) {
    try {
      origin = new URL(appUrl).origin;
    } catch {
      // Not a valid address: the page's own origin.
    }
  }
  return `${origin}/#/register?code=${encodeURIComponent(code)}`;
}
