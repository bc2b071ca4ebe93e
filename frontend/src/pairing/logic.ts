// Rules shared by the two pairing screens: what the television's QR code carries and how the
// phone's six code boxes take typed and pasted digits.

/** A pairing session of the television's native pairing service. */
export interface PairingSession {
  code: string;
  port: number;
  addresses: string[];
  validSeconds: number;
  paired?: boolean;
  token?: string | null;
  email?: string | null;
}

/** Where a television's pairing service answers, as the local network scan reports it. */
export interface TvAddress {
  ip: string;
  port: number;
}

export const CODE_LENGTH = 6;

/** What the television's QR code says: where its pairing service listens and the code. */
export function qrContent(session: Pick<PairingSession, 'addresses' | 'port' | 'code'>): string {
  return `corvessa://pair?ip=${session.addresses[0] ?? 'unknown'}&port=${session.port}&code=${session.code}`;
}

/** "m:ss" of a number of seconds. */
export function formatCountdown(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

/** A box keeps only the last digit typed into it; anything else leaves it empty. */
export function lastDigit(text: string): string {
  const digits = text.replace(/\D/g, '');
  return digits.slice(-1);
}

/** The boxes after a paste: the first six digits from the first box on, and the box to focus. */
export function pasteDigits(text: string): { digits: string[]; focus: number } {
  const found = text.replace(/\D/g, '').slice(0, CODE_LENGTH).split('');
  const digits = Array.from({ length: CODE_LENGTH }, (_, i) => found[i] ?? '');
  const firstEmpty = digits.findIndex((d) => d === '');
  return { digits, focus: firstEmpty === -1 ? CODE_LENGTH - 1 : firstEmpty };
}

/** The request the phone sends to the television's pairing service. */
export function authorizeRequest(tv: TvAddress, code: string, user: { subscribe_token?: string | null; uuid?: string | null; email?: string | null }) {
  return {
    url: `http://${tv.ip}:${tv.port}/pairing/authorize`,
    init: {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ code, token: user.subscribe_token || user.uuid || '', email: user.email ?? '' }),
    },
  };
}
