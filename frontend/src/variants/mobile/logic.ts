// Arithmetic and formats of the phone layout, kept apart from the screens so that each rule
// can be checked on its own.
import type { Translate } from '../../i18n/dictionary';
import type { Language } from '../../i18n/languages';
import type { CountryInfo, CountryNode, GroupedNodes, User } from '../../init/types';

export const PHONE_DESIGN = { width: 360, height: 640 } as const;

/** Page scale of the phone: fits the design size, never above 1 nor below 0.8. */
export function phoneScale(width: number, height: number): number {
  const s = Math.min(width / PHONE_DESIGN.width, height / PHONE_DESIGN.height, 1);
  if (!Number.isFinite(s)) return 1;
  return Math.min(1, Math.max(0.8, s));
}

export type PhoneLanguage = { code: Language; label: string; flag: string };

/** The languages the phone's settings offer, in their order (not every page language is offered). */
export const PHONE_LANGUAGES: readonly PhoneLanguage[] = [
  { code: 'en', label: 'English', flag: '🇺🇸' },
  { code: 'zh-CN', label: '中文 (简体)', flag: '🇨🇳' },
  { code: 'zh-TW', label: '中文 (繁體)', flag: '🇹🇼' },
  { code: 'jp', label: '日本語', flag: '🇯🇵' },
  { code: 'de', label: 'Deutsch', flag: '🇩🇪' },
  { code: 'fr', label: 'Français', flag: '🇫🇷' },
  { code: 'es', label: 'Español', flag: '🇪🇸' },
  { code: 'ru', label: 'Русский', flag: '🇷🇺' },
];

/** The entry the language row shows: the current language when offered, else the first. */
export function phoneLanguageRow(language: Language): { entry: PhoneLanguage; offered: boolean } {
  const entry = PHONE_LANGUAGES.find((l) => l.code === language);
  return entry ? { entry, offered: true } : { entry: PHONE_LANGUAGES[0], offered: false };
}

const BYTE_UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

/** Bytes in the unit of base 1024 the value reaches, two decimals; "0 B" for nothing. */
export function formatUsageBytes(bytes: number): string {
  if (!(bytes > 0)) return '0 B';
  const i = Math.min(BYTE_UNITS.length - 1, Math.max(0, Math.floor(Math.log(bytes) / Math.log(1024))));
  return `${(bytes / 1024 ** i).toFixed(2)} ${BYTE_UNITS[i]}`;
}

export interface Usage {
  used: number;
  total: number;
  remaining: number;
  /** Share used, 0..100. */
  percent: number;
  /** Whole days until expiry, or null for a plan that never expires. */
  daysLeft: number | null;
}

/** The traffic and time the user has used and has left. */
export function usageOf(user: User, nowMs: number = Date.now()): Usage {
  const used = (user.upload_traffic ?? 0) + (user.download_traffic ?? 0);
  const total = user.transfer_enable ?? 0;
  const remaining = Math.max(0, total - used);
  const percent = total > 0 ? Math.min(100, (used / total) * 100) : 0;
  const expiry = user.expired_at;
  const daysLeft = expiry ? Math.max(0, Math.ceil((expiry * 1000 - nowMs) / 86_400_000)) : null;
  return { used, total, remaining, percent, daysLeft };
}

/** Colour of a usage bar by the share used. */
export function usageTone(percent: number): 'red' | 'yellow' | 'normal' {
  if (percent > 90) return 'red';
  if (percent > 70) return 'yellow';
  return 'normal';
}

/** A speed in bytes per second: "B/s" below 1 KiB, then kB and MB with one decimal. */
export function formatSpeed(bytesPerSecond: number): string {
  const v = Math.max(0, bytesPerSecond || 0);
  if (v < 1024) return `${Math.round(v)} B/s`;
  if (v < 1_048_576) return `${(v / 1024).toFixed(1)} kB/s`;
  return `${(v / 1_048_576).toFixed(1)} MB/s`;
}

/** "1 h 5 min" from an hour on, else "4 min 9 s", with the dictionary's unit words. */
export function formatDuration(seconds: number, t: Translate): string {
  const s = Math.max(0, Math.floor(seconds));
  const hours = Math.floor(s / 3600);
  const minutes = Math.floor((s % 3600) / 60);
  if (hours > 0) return `${hours} ${t('hours')} ${minutes} ${t('minutes')}`;
  return `${minutes} ${t('minutes')} ${s % 60} ${t('seconds')}`;
}

export interface SpeedSample {
  time: number;
  upload: number;
  download: number;
}

export const SPEED_WINDOW = 60;

export const emptySamples = (): SpeedSample[] => Array.from({ length: SPEED_WINDOW }, (_, i) => ({ time: i, upload: 0, download: 0 }));

/** Drops the oldest sample and appends one in KB/s. */
export function pushSample(samples: readonly SpeedSample[], upload: number, download: number, time: number): SpeedSample[] {
  return [...samples.slice(1), { time, upload: upload / 1024, download: download / 1024 }];
}

/** The countries the phone lists for a search text: by name or code, or by one of their nodes' names. */
export function phoneCountries(grouped: GroupedNodes | null, search: string): { country: CountryInfo; nodes: CountryNode[] }[] {
  if (!grouped) return [];
  const text = search.trim().toLowerCase();
  return grouped.countries
    .map((country) => ({ country, nodes: grouped.nodesByCountry[country.code] ?? [] }))
    .filter(
      ({ country, nodes }) =>
        text === '' ||
        country.name.toLowerCase().includes(text) ||
        country.code.toLowerCase().includes(text) ||
        nodes.some((n) => n.name.toLowerCase().includes(text)),
    );
}
