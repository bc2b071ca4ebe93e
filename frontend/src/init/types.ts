/** The remote configuration of `init_oss_config`; only the fields the page reads are named. */
export interface RemoteConfig {
  bestApi?: string | null;
  crispId?: string | null;
  uiControl?: { showSupport?: boolean; showGiftCard?: boolean } | null;
  appUrl?: string | null;
  appDescription?: string | null;
  emailWhitelistSuffix?: string[] | null;
  version?: unknown;
  notes?: string | null;
  download?: string | null;
  [key: string]: unknown;
}

/** The panel's user record; fields the page reads. */
export interface User {
  email: string;
  uuid?: string;
  transfer_enable?: number;
  upload_traffic?: number;
  download_traffic?: number;
  expired_at?: number | null;
  plan_id?: number | null;
  plan_name?: string | null;
  subscribe_token?: string;
  balance?: number | null;
  commission_balance?: number | null;
  [key: string]: unknown;
}

export interface CountryInfo {
  code: string;
  name: string;
  flag: string;
}

export interface CountryNode {
  name: string;
  protocol: string;
  server?: string;
  port?: number;
  countryCode: string;
}

export interface GroupedNodes {
  countries: CountryInfo[];
  nodesByCountry: Record<string, CountryNode[]>;
  totalCount: number;
  protocolStats: { protocol: string; count: number }[];
}

export interface Notice {
  id: number | string;
  title: string;
  content?: string;
  show?: boolean;
  created_at?: number;
  tags?: string[];
}

export type StartupView = 'loading' | 'init_error' | 'app' | 'login' | 'register' | 'reset';
