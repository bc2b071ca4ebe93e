import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render, renderHook, screen } from '@testing-library/react';
import { DICTIONARY, DICTIONARY_KEYS } from './dictionary';
import { LanguageProvider, translate, useLanguage } from './LanguageProvider';
import { LANGUAGES, languageFromTag } from './languages';

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

// The dictionary's keys, in the order the screens' documentation lists them.
const EXPECTED_KEYS = `search_placeholder countries profiles settings connect disconnect cancel change_server fastest_country secure_core p2p tor all fastest_free_server auto_selected_from assigning_ip get_worldwide coverage_vpn_plus unprotected protected encrypt_activity your_ip vpn_ip country provider server_load protocol language general connection advanced_settings brelvane kill_switch port_forwarding split_tunneling vpn_accelerator smart off open_cache dev_mode_hint dev_mode_unlocked welcome_back sign_in_subtitle email password enter_password next back change sign_in no_account create_account forgot_password remember_password back_to_login create_account_title register_subtitle invite_code invite_code_placeholder verification_code enter_code send_code code_sent_hint choose_password create_strong_password password_hint have_account reset_password_title reset_password_subtitle reset_password reset_password_success reset_password_failed new_password enter_new_password nav_home nav_nodes nav_shop nav_settings nodes_title search_nodes no_servers_found fastest_server auto_select_best nodes_available servers shop_title periodic_plans onetime_plans no_periodic_plans no_onetime_plans plan_details select_period amount_due buy_now processing select_payment no_payment_methods confirm_payment complete_payment scan_qrcode payment_page_opened reopen_payment order_complete order_success_msg done order_no plan handling_fee view_details payment_completed checkout_failed devices payment_qrcode create_order_failed coupon_code coupon_placeholder verify clear coupon_valid coupon_invalid coupon_discount coupon_fixed_discount verify_failed gift_card redeem_gift_card gift_card_desc gift_card_placeholder redeem redeeming redeem_success redeem_failed balance_recharged days_extended traffic_added add_balance extend_time add_traffic original_price payment_success order_paid period_month period_quarter period_half_year period_year period_two_year period_three_year period_onetime traffic_usage used total free_plan remaining_traffic remaining_days session_usage connection_details no_server_selected connected_status disconnected_status local_ip fetching realtime_speed download upload connection_duration location city_node server encryption_protocol hours minutes seconds connected_to connecting_status current_selection auto_select_optimal quick_connect connecting_text connection_secure establishing_tunnel connect_to_protect manage_subscriptions enter_subscription_url default_subscription nodes_count just_now minutes_ago hours_ago days_ago no_profiles import_to_add account subscription orders invite traffic_log notices about logout version features brelvane_setting vpn_accelerator_setting on notifications traffic_logs help_support export_logs exporting_logs export_success export_failed export_logs_desc tun_mode tun_mode_desc proxy_mode open_in_browser contact_support support_external_desc open_support support_load_error load_failed sign_out traffic_used expires reset_day loading init_failed retry service_unreachable login_failed register_failed email_not_allowed email_username pending_orders_hint subscription_not_loaded config_invalid got_it update_available later update settings_reset_title settings_restored_title settings_damaged_file home navigate select go_back connected disconnected connecting press_select_to_connect traffic remaining days_left connection_time protected_ip guest nodes select_server testing refresh_subscription sync_latest_nodes appearance theme light dark system not_logged_in logout_desc login_to_continue fill_all_fields switch_field confirm or pair_with_phone wifi_pairing wifi_pairing_coming_soon initializing_pairing scan_with_phone pairing_code expires_in ensure_same_wifi open_app_on_phone scan_or_enter_code how_to_pair pairing_timeout pairing_timeout_desc pairing_error try_again pairing_success pairing_success_desc pair_tv tv_ip_address enter_complete_code enter_tv_ip pair_tv_hint authorize authorizing pairing_failed tv_login_complete network_error_check_wifi scanning_tv tv_found no_tv_found scan_failed rescan no_tv_found_hint`.split(' ');

const MAIN_VIEW_KEYS = ['core_missing_title', 'core_missing_text', 'core_missing_dev', 'connect_failed_title', 'connect_failed_text', 'copy_logs', 'logs_copied'];

describe('dictionary', () => {
  it('has all 306 keys, in order, each with a non-empty text in all 10 languages', () => {
    expect(EXPECTED_KEYS).toHaveLength(306);
    expect(DICTIONARY_KEYS.slice(0, 306)).toEqual(EXPECTED_KEYS);
    // Keys added later follow the original set as whole blocks.
    expect(DICTIONARY_KEYS.slice(306)).toEqual(expect.arrayContaining(MAIN_VIEW_KEYS));
    for (const key of DICTIONARY_KEYS) {
      for (const language of LANGUAGES) {
        expect(DICTIONARY[key][language].trim(), `${key} in ${language}`).not.toBe('');
      }
    }
  });

  it('holds the fixed texts exactly', () => {
    const fixed: Array<[string, string, string]> = [
      ['search_placeholder', 'Browse from...', '搜索...'],
      ['get_worldwide', 'Buy', '购买'],
      ['kill_switch', 'Connection', '连接'],
      ['brelvane_setting', 'Brelvane', '广告拦截'],
      ['hours', 'h', '小时'],
      ['minutes', 'm', '分'],
      ['seconds', 's', '秒'],
      ['encrypt_activity', 'Your connection is exposed. Connect to secure your data.', '当前连接不安全，建议立即连接以保护隐私。'],
      ['config_invalid', 'Config invalid, please re-login', '配置文件无效，请重新登录'],
      ['loading', 'Loading...', '加载中...'],
      ['init_failed', 'Initialization Failed', '初始化失败'],
      ['retry', 'Retry', '重试'],
      ['service_unreachable', 'Can’t reach the service right now. Check your internet connection and try again.', '暂时无法连接到服务，请检查网络连接后重试。'],
      ['no_tv_found_hint', 'Make sure TV app is open and on pairing screen', '请确保电视已打开应用并在配对界面'],
      ['brelvane', 'AdBlock', '广告拦截'],
      ['port_forwarding', 'Rules', '规则'],
      ['pending_orders_hint', 'You have {count} pending order(s)', ''],
    ];
    for (const [key, en, zh] of fixed) {
      const entry = DICTIONARY[key as keyof typeof DICTIONARY];
      expect(entry.en, key).toBe(en);
      if (zh) expect(entry['zh-CN'], key).toBe(zh);
    }
    for (const language of ['nl', 'de', 'fr', 'es', 'pt', 'ru'] as const) {
      expect(DICTIONARY.brelvane_setting[language]).toBe('Brelvane');
    }
    for (const language of LANGUAGES) {
      expect(DICTIONARY.vpn_ip[language]).toBe('VPN IP');
      expect([DICTIONARY.secure_core[language], DICTIONARY.p2p[language], DICTIONARY.tor[language]]).toEqual(['VLESS', 'SS', 'Trojan']);
    }
  });

  it('keeps the reset screen English outside Chinese and Japanese, and translates those', () => {
    const resetKeys = ['forgot_password', 'remember_password', 'back_to_login', 'reset_password_title', 'reset_password_subtitle', 'reset_password', 'reset_password_success', 'reset_password_failed', 'new_password', 'enter_new_password'] as const;
    for (const key of resetKeys) {
      for (const language of ['nl', 'de', 'fr', 'es', 'pt', 'ru'] as const) expect(DICTIONARY[key][language], key).toBe(DICTIONARY[key].en);
      for (const language of ['zh-CN', 'zh-TW', 'jp'] as const) expect(DICTIONARY[key][language], key).not.toBe(DICTIONARY[key].en);
    }
  });

  it('has no placeholders but those of pending_orders_hint, settings_damaged_file and the missing-core text', () => {
    const withPlaceholder = DICTIONARY_KEYS.filter((key) => LANGUAGES.some((l) => /\{\w+\}/.test(DICTIONARY[key as keyof typeof DICTIONARY][l])));
    expect(withPlaceholder).toEqual(['pending_orders_hint', 'settings_damaged_file', 'core_missing_text']);
    // The missing-core message names the program in every language.
    for (const language of LANGUAGES) expect(DICTIONARY.core_missing_text[language]).toContain('{program}');
    for (const language of LANGUAGES) expect(DICTIONARY.pending_orders_hint[language]).toContain('{count}');
    for (const language of LANGUAGES) expect(DICTIONARY.settings_damaged_file[language]).toContain('{path}');
  });

  it('is really translated: apart from names and the English reset screen, other languages differ from English', () => {
    // Words that are the same in a language by nature (brand, protocol and loan words).
    const sameAllowed = new Set(['secure_core', 'p2p', 'tor', 'vpn_ip', 'brelvane_setting', 'forgot_password', 'remember_password', 'back_to_login', 'reset_password_title', 'reset_password_subtitle', 'reset_password', 'reset_password_success', 'reset_password_failed', 'new_password', 'enter_new_password']);
    const untranslated: string[] = [];
    for (const key of DICTIONARY_KEYS) {
      if (sameAllowed.has(key)) continue;
      for (const language of ['zh-CN', 'zh-TW', 'jp', 'ru'] as const) {
        if (DICTIONARY[key][language] === DICTIONARY[key].en) untranslated.push(`${key}/${language}`);
      }
    }
    expect(untranslated).toEqual([]);
  });
});

describe('language choice', () => {
  it.each([
    ['zh-Hant-HK', 'zh-TW'], ['zh-TW', 'zh-TW'], ['zh-HK', 'zh-TW'], ['zh-MO', 'zh-TW'], ['zh-SG', 'zh-CN'], ['zh', 'zh-CN'],
    ['ja-JP', 'jp'], ['pt-BR', 'pt'], ['nl-BE', 'nl'], ['de', 'de'], ['fr-CA', 'fr'], ['es-419', 'es'], ['ru-RU', 'ru'],
    ['it', 'en'], ['en-GB', 'en'], ['', 'en'],
  ])('browser tag %s gives %s', (tag, expected) => {
    expect(languageFromTag(tag)).toBe(expected);
  });

  function Show() {
    const { language, t } = useLanguage();
    return <span data-testid="t">{`${language}:${t('retry')}`}</span>;
  }
  const navigatorLanguage = (tag: string) => vi.spyOn(navigator, 'language', 'get').mockReturnValue(tag);

  it('uses a stored valid code, else the browser; an invalid stored value is ignored', () => {
    navigatorLanguage('de-AT');
    localStorage.setItem('valdorin-language', 'ja');
    render(<LanguageProvider><Show /></LanguageProvider>);
    expect(screen.getByTestId('t').textContent).toBe('de:Erneut versuchen');
    cleanup();
    localStorage.setItem('valdorin-language', 'jp');
    render(<LanguageProvider><Show /></LanguageProvider>);
    expect(screen.getByTestId('t').textContent).toBe('jp:再試行');
  });

  it('follows a browser language change only while nothing is stored, and stores the choice', () => {
    const spy = navigatorLanguage('fr-FR');
    const { result } = renderHook(() => useLanguage(), { wrapper: LanguageProvider });
    expect(result.current.language).toBe('fr');
    spy.mockReturnValue('ru');
    act(() => void window.dispatchEvent(new Event('languagechange')));
    expect(result.current.language).toBe('ru');
    act(() => result.current.setLanguage('zh-TW'));
    expect(localStorage.getItem('valdorin-language')).toBe('zh-TW');
    spy.mockReturnValue('es');
    act(() => void window.dispatchEvent(new Event('languagechange')));
    expect(result.current.language).toBe('zh-TW');
    // @ts-expect-error an unknown key does not compile; at run time the key itself shows
    expect(result.current.t('no_such_key')).toBe('no_such_key');
  });

  it('t has no English fallback, and outside the provider it returns the key', () => {
    expect(translate('de', 'remember_password')).toBe('Remember your password?');
    // @ts-expect-error an unknown key does not compile; at run time the key itself shows
    expect(translate('ru', 'unknown_key')).toBe('unknown_key');
    const { result } = renderHook(() => useLanguage());
    expect(result.current.language).toBe('en');
    expect(result.current.t('retry')).toBe('retry');
  });
});
