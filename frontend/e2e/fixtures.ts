// Answers of the native side shared by the browser tests: a signed-in user with a node list
// and a core that connects.
import type { Script } from './harness';

export const USER = { email: 'ada@example.test', uuid: 'u-1', transfer_enable: 1e11, upload_traffic: 1e9, download_traffic: 2e9, expired_at: null };
export const CONFIG = { bestApi: 'https://api.example.test', appDescription: 'Fast, private access wherever you are' };
export const node = (name: string, protocol: string, countryCode: string) => ({ name, protocol, countryCode, server: `${name.toLowerCase().replace(/\s/g, '')}.example.test` });
export const NODES = {
  countries: [
    { code: 'HK', name: '香港', flag: '🇭🇰' },
    { code: 'JP', name: '日本', flag: '🇯🇵' },
    { code: 'SG', name: '新加坡', flag: '🇸🇬' },
    { code: 'US', name: '美国', flag: '🇺🇸' },
    { code: 'DE', name: '德国', flag: '🇩🇪' },
    { code: 'GB', name: '英国', flag: '🇬🇧' },
  ],
  nodesByCountry: {
    HK: [node('HK 01', 'vless', 'HK'), node('HK 02', 'vless', 'HK')],
    JP: [node('Tokyo 01', 'trojan', 'JP'), node('Osaka 01', 'vless', 'JP')],
    SG: [node('SG 01', 'ss', 'SG')],
    US: [node('Los Angeles', 'ss', 'US'), node('New York', 'vless', 'US')],
    DE: [node('Frankfurt', 'trojan', 'DE')],
    GB: [node('London', 'vless', 'GB')],
  },
  totalCount: 9,
  protocolStats: [{ protocol: 'vless', count: 5 }, { protocol: 'trojan', count: 2 }, { protocol: 'ss', count: 2 }],
};
export const DELAYS = {
  results: [
    { name: 'Tokyo 01', delay: 48 }, { name: 'HK 01', delay: 62 }, { name: 'HK 02', delay: 75 }, { name: 'SG 01', delay: 118 },
    { name: 'Osaka 01', delay: 140 }, { name: 'Los Angeles', delay: 236 }, { name: 'London', delay: 310 }, { name: 'Frankfurt', delay: 288 },
    { name: 'New York', delay: -1 },
  ],
  successCount: 8,
  failedCount: 1,
};
export const PLATFORM = { platform: 'desktop', os: 'linux', arch: 'x86_64', version: '', isMobile: false, isTv: false, isDesktop: true };
export const ok = { value: null };
export const core: Script = {
  get_real_ip: { value: { ip: '203.0.113.45', country: 'China', countryCode: 'CN', city: 'Beijing', isp: 'Example Telecom' } },
  get_core_status: { value: { running: true } },
  start_core: ok,
  wait_api_ready: ok,
  reload_config: ok,
  get_proxy_groups: { value: [{ name: 'GLOBAL', type: 'Selector', all: ['Proxy'], now: 'Proxy' }, { name: 'Proxy', type: 'Selector', all: ['Auto', 'Tokyo 01'], now: 'Auto' }, { name: 'Auto', type: 'URLTest', all: ['Tokyo 01'], now: 'Tokyo 01' }] },
  select_proxy: ok,
  verify_proxy_ready: { value: true },
  enable_system_proxy: ok,
  disable_system_proxy: ok,
  clear_ip_cache: ok,
  get_proxy_ip: { value: { ip: '198.51.100.23', country: 'Japan', countryCode: 'JP', city: 'Tokyo', isp: 'Example Hosting' } },
  test_all_delay: { value: DELAYS },
  start_traffic_events: ok,
  start_status_events: ok,
  stop_traffic_events: ok,
  get_tun_status: { value: false },
  get_proxy_mode: { value: 'rule' },
};
export const signedOut: Script = {
  get_platform_info: { value: PLATFORM },
  has_credentials: { value: false },
  init_oss_config: { value: CONFIG },
  get_auth_right_ui_variant: { value: 2 },
};
export const afterSignIn: Script = {
  login: { value: USER },
  fetch_and_save_subscription: { value: USER },
  start_user_refresh: ok,
  preload_user_data: ok,
  get_nodes_grouped_by_country: { value: NODES },
  get_notices: { value: [] },
  ...core,
};
export const signedIn: Script = { ...signedOut, ...afterSignIn, has_credentials: { value: true }, get_user_info: { value: USER } };

