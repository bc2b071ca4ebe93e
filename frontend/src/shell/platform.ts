import { invoke } from '../bridge';
import { logFailure } from './failures';

export type PlatformKind = 'desktop' | 'mobile' | 'tv';
export type OsKind = 'linux' | 'macos' | 'windows' | 'android' | 'android-tv' | 'ios';

/** Answer of `get_platform_info`. */
export interface PlatformInfo {
  platform: PlatformKind;
  os: OsKind;
  arch: string;
  version: string;
  isMobile: boolean;
  isTv: boolean;
  isDesktop: boolean;
}

export const DEFAULT_PLATFORM_INFO: PlatformInfo = {
  platform: 'desktop',
  os: 'linux',
  arch: '',
  version: '',
  isMobile: false,
  isTv: false,
  isDesktop: true,
};

/** Asks the native side which platform the page runs on; any failure gives `fallback`. */
export async function getPlatformInfo(fallback: PlatformInfo = DEFAULT_PLATFORM_INFO): Promise<PlatformInfo> {
  try {
    const info = await invoke('get_platform_info');
    return info ?? fallback;
  } catch (error) {
    logFailure('reading the platform')(error);
    return fallback;
  }
}

export const isDesktopPlatform = (info: PlatformInfo) => info.platform === 'desktop';
export const isMacOs = (info: PlatformInfo) => info.os === 'macos';
export const isAndroid = (info: PlatformInfo) => info.os === 'android' || info.os === 'android-tv';

const PLATFORM_CLASSES = [
  'platform-android',
  'platform-ios',
  'platform-macos',
  'platform-windows',
  'platform-linux',
  'platform-tv',
] as const;

/** The `html` classes that describe a platform record. */
export function platformClasses(info: PlatformInfo): string[] {
  const os = info.os === 'android-tv' ? 'android' : info.os;
  const classes = [`platform-${os}`].filter((c) => (PLATFORM_CLASSES as readonly string[]).includes(c));
  if (info.platform === 'tv' || info.os === 'android-tv') classes.push('platform-tv');
  return classes;
}

/** Replaces the platform classes of the `html` element by those of `info`. */
export function applyPlatformClasses(info: PlatformInfo, root: HTMLElement = document.documentElement): void {
  root.classList.remove(...PLATFORM_CLASSES);
  root.classList.add(...platformClasses(info));
}

export type Variant = 'desktop' | 'mobile' | 'tv';

export function variantOf(info: PlatformInfo): Variant {
  if (info.platform === 'tv') return 'tv';
  if (info.platform === 'mobile') return 'mobile';
  return 'desktop';
}
