/**
 * Every native command the page calls: the keys of its argument object and the types of its
 * arguments and its result. invoke() in bridge.ts only accepts the commands named here, with
 * their arguments, and answers with their result type; the command contract test checks
 * commands.contract.json (which the native test replays through the dispatch table) against
 * this table. A new command is one row here and one entry in the contract file.
 */
import type { Plan } from './account/format';
import type { InviteInfo } from './account/invite';
import type { TrafficLogEntry } from './account/traffic';
import type { IpInfo, ProxyGroup } from './connection/logic';
import type { ConnectionsAnswer } from './connections/connectionList';
import type { GroupedNodes, Notice, RemoteConfig, User } from './init/types';
import type { SettingsRecovery } from './init/useSettingsRecovery';
import type { DelayResult } from './nodes/useDelayTest';
import type { ProxyMode } from './nodes/useProxyMode';
import type { OrderDetail } from './orders/orderPoller';
import type { PairingSession, TvAddress } from './pairing/logic';
import type { PlatformInfo } from './shell/platform';
import type { CheckoutAnswer, CouponAnswer, GiftCardAnswer, PaymentMethod } from './shop/useShop';
import type { CustomRules } from './rules/customRules';
import type { ProxyStatus } from './proxyTools/addresses';

/** Size in physical pixels. */
export interface PhysicalSize {
  width: number;
  height: number;
}

/** The monitor the window is on: physical size and its scale factor. */
export interface MonitorInfo {
  width: number;
  height: number;
  scaleFactor: number;
}

/** A command without arguments. */
export type NoArgs = Record<string, never>;

/** One row: its argument keys at run time, its argument and result types for the compiler. */
export interface CommandShape<A extends object, R> {
  readonly argKeys: readonly string[];
  /** Never set: carries the types. */
  readonly types?: { args: A; result: R };
}

/** A row; the key set must name every argument key of `A`, no more. */
function command<A extends object, R>(keys: { readonly [K in keyof Required<A>]: true }): CommandShape<A, R> {
  return { argKeys: Object.keys(keys) };
}

const none = {} as const;

export const COMMANDS = {
  // Start-up, platform and log
  get_platform_info: command<NoArgs, PlatformInfo | null>(none),
  take_settings_recovery: command<NoArgs, SettingsRecovery | null>(none),
  log_frontend_message: command<{ level: 'warn' | 'error'; message: string }, void>({ level: true, message: true }),
  has_credentials: command<NoArgs, boolean>(none),
  init_oss_config: command<NoArgs, RemoteConfig | null>(none),
  check_app_update: command<
    { localVersion: string; versions: unknown },
    { hasUpdate?: boolean; remoteVersion?: string | null } | null
  >({ localVersion: true, versions: true }),
  get_auth_right_ui_variant: command<NoArgs, number>(none),

  // Account and sign-in
  login: command<{ email: string; password: string }, User>({ email: true, password: true }),
  register: command<{ email: string; password: string; emailCode: string; inviteCode: string | null }, User>({
    email: true,
    password: true,
    emailCode: true,
    inviteCode: true,
  }),
  send_email_verify: command<{ email: string }, void>({ email: true }),
  reset_password: command<{ email: string; password: string; emailCode: string }, void>({
    email: true,
    password: true,
    emailCode: true,
  }),
  get_user_info: command<NoArgs, User>(none),
  check_session: command<NoArgs, User | null>(none),
  fetch_and_save_subscription: command<NoArgs, User>(none),
  start_user_refresh: command<NoArgs, void>(none),
  preload_user_data: command<NoArgs, void>(none),
  logout: command<NoArgs, void>(none),

  // Panels, shop and orders
  fetch_plans: command<NoArgs, Plan[]>(none),
  fetch_orders: command<NoArgs, OrderDetail[]>(none),
  get_invite_info: command<NoArgs, InviteInfo>(none),
  get_traffic_log: command<NoArgs, TrafficLogEntry[]>(none),
  get_notices: command<NoArgs, Notice[]>(none),
  invalidate_cache: command<{ key: string }, void>({ key: true }),
  check_coupon: command<{ planId: number; code: string }, CouponAnswer>({ planId: true, code: true }),
  save_order: command<{ planId: number; period: string; couponCode: string | null }, string>({
    planId: true,
    period: true,
    couponCode: true,
  }),
  cancel_order: command<{ tradeNo: string }, void>({ tradeNo: true }),
  get_order_detail: command<{ tradeNo: string }, OrderDetail>({ tradeNo: true }),
  get_payment_methods: command<NoArgs, PaymentMethod[]>(none),
  checkout_order: command<{ tradeNo: string; method: number }, CheckoutAnswer>({ tradeNo: true, method: true }),
  redeem_gift_card: command<{ code: string }, GiftCardAnswer>({ code: true }),
  generate_invite_code: command<NoArgs, void>(none),
  open_cache_dir: command<NoArgs, void>(none),
  export_diagnostic_logs: command<NoArgs, string>(none),
  copy_recent_logs: command<{ maxLines: number }, string>({ maxLines: true }),
  open_external_url: command<{ url: string }, void>({ url: true }),
  // The app's own browser window; its answer is not read.
  open_browser: command<{ url: string }, unknown>({ url: true }),

  // Core, proxy and connection
  get_nodes_grouped_by_country: command<NoArgs, GroupedNodes>(none),
  get_core_status: command<NoArgs, { running?: boolean } | null>(none),
  start_core: command<NoArgs, void>(none),
  wait_api_ready: command<{ timeoutMs: number }, void>({ timeoutMs: true }),
  reload_config: command<NoArgs, void>(none),
  get_proxy_groups: command<NoArgs, ProxyGroup[] | null>(none),
  select_proxy: command<{ group: string; proxy: string }, void>({ group: true, proxy: true }),
  verify_proxy_ready: command<{ timeoutMs: number }, boolean | null>({ timeoutMs: true }),
  enable_system_proxy: command<NoArgs, void>(none),
  disable_system_proxy: command<NoArgs, void>(none),
  get_proxy_mode: command<NoArgs, ProxyMode>(none),
  set_proxy_mode: command<{ mode: ProxyMode }, void>({ mode: true }),
  test_all_delay: command<{ timeout: number }, { results?: DelayResult[] } | null>({ timeout: true }),
  get_real_ip: command<NoArgs, IpInfo>(none),
  get_proxy_ip: command<NoArgs, IpInfo>(none),
  clear_ip_cache: command<NoArgs, void>(none),
  get_tun_status: command<NoArgs, boolean>(none),
  toggle_tun_mode: command<{ enable: boolean }, boolean>({ enable: true }),
  start_status_events: command<NoArgs, void>(none),
  start_traffic_events: command<NoArgs, void>(none),
  stop_traffic_events: command<NoArgs, void>(none),
  get_connections: command<NoArgs, ConnectionsAnswer | null>(none),
  close_connection: command<{ id: string }, void>({ id: true }),
  close_all_connections: command<NoArgs, void>(none),
  get_proxy_status: command<NoArgs, ProxyStatus | null>(none),
  get_local_ip: command<NoArgs, string[] | null>(none),
  toggle_allow_lan: command<{ enable: boolean }, void>({ enable: true }),

  // Rules: the core's list (read loosely, its rows vary) and the user's own
  get_rules: command<NoArgs, unknown>(none),
  get_custom_rules: command<NoArgs, Partial<CustomRules> | null>(none),
  save_custom_rules: command<{ rules: CustomRules }, void>({ rules: true }),
  reset_custom_rules: command<NoArgs, void>(none),

  // Pairing a television: its own service, and a phone's scan for it
  start_pairing_service: command<NoArgs, PairingSession>(none),
  poll_pairing_result: command<NoArgs, PairingSession>(none),
  stop_pairing_service: command<NoArgs, void>(none),
  scan_for_tv: command<{ timeoutMs: number }, TvAddress | null>({ timeoutMs: true }),

  // Answered by the platform layer
  'plugin:event|ready': command<NoArgs, void>(none),
  'plugin:window|minimize': command<NoArgs, void>(none),
  'plugin:window|close': command<NoArgs, void>(none),
  'plugin:window|start_dragging': command<NoArgs, void>(none),
  'plugin:window|inner_size': command<NoArgs, PhysicalSize>(none),
  'plugin:window|set_size': command<{ width: number; height: number }, void>({ width: true, height: true }),
  'plugin:window|scale_factor': command<NoArgs, number>(none),
  'plugin:window|current_monitor': command<NoArgs, MonitorInfo | null>(none),
  'plugin:window|set_zoom': command<{ factor: number }, void>({ factor: true }),
  'plugin:window|show': command<NoArgs, void>(none),
  'plugin:window|hide': command<NoArgs, void>(none),
  'plugin:window|set_focus': command<NoArgs, void>(none),
  'plugin:window|is_visible': command<NoArgs, boolean>(none),
  'plugin:window|set_background_color': command<{ color: string }, void>({ color: true }),
  'plugin:opener|open_url': command<{ url: string }, void>({ url: true }),
  'plugin:opener|reveal_item_in_dir': command<{ path: string }, void>({ path: true }),

  // Answered only by another platform's native side: the page calls it where the platform
  // reports Android, and this build's platform layer refuses it.
  'plugin:vpn|openFileInExplorer': command<{ path: string }, void>({ path: true }),
};

export type CommandName = keyof typeof COMMANDS;
type Types<C extends CommandName> = NonNullable<(typeof COMMANDS)[C]['types']>;
export type ArgsOf<C extends CommandName> = Types<C>['args'];
export type ResultOf<C extends CommandName> = Types<C>['result'];
/** The arguments after the command name: optional where every key is optional (or there are none). */
export type ArgsParam<C extends CommandName> = Record<never, never> extends ArgsOf<C> ? [args?: ArgsOf<C>] : [args: ArgsOf<C>];
