// What the add form offers: rule types in their groups, and the built-in policies.
import type { DictionaryKey } from '../i18n/dictionary';

export interface RuleTypeOption {
  value: string;
  /** Dictionary keys of the label and of the group. */
  label: DictionaryKey;
  group: DictionaryKey;
  /** Example content for the field; MATCH has none. */
  placeholder: string;
}

export const RULE_TYPES: readonly RuleTypeOption[] = [
  { value: 'DOMAIN', label: 'rule_domain', group: 'rules_group_domain', placeholder: 'www.example.com' },
  { value: 'DOMAIN-SUFFIX', label: 'rule_domain_suffix', group: 'rules_group_domain', placeholder: 'example.com' },
  { value: 'DOMAIN-KEYWORD', label: 'rule_domain_keyword', group: 'rules_group_domain', placeholder: 'example' },
  { value: 'DOMAIN-REGEX', label: 'rule_domain_regex', group: 'rules_group_domain', placeholder: '^ads?\\.example\\.com$' },
  { value: 'IP-CIDR', label: 'rule_ip_cidr', group: 'rules_group_ip', placeholder: '192.168.1.0/24' },
  { value: 'IP-CIDR6', label: 'rule_ip_cidr6', group: 'rules_group_ip', placeholder: '2001:db8::/32' },
  { value: 'SRC-IP-CIDR', label: 'rule_src_ip_cidr', group: 'rules_group_ip', placeholder: '192.168.1.100/32' },
  { value: 'GEOIP', label: 'rule_geoip', group: 'rules_group_ip', placeholder: 'CN' },
  { value: 'SRC-PORT', label: 'rule_src_port', group: 'rules_group_port', placeholder: '8080' },
  { value: 'DST-PORT', label: 'rule_dst_port', group: 'rules_group_port', placeholder: '443' },
  { value: 'PROCESS-NAME', label: 'rule_process_name', group: 'rules_group_process', placeholder: 'chrome' },
  { value: 'PROCESS-PATH', label: 'rule_process_path', group: 'rules_group_process', placeholder: '/usr/bin/curl' },
  { value: 'GEOSITE', label: 'rule_geosite', group: 'rules_group_other', placeholder: 'category-ads-all' },
  { value: 'MATCH', label: 'rule_match', group: 'rules_group_other', placeholder: '' },
];

export const BUILTIN_POLICIES: readonly { value: string; label: DictionaryKey }[] = [
  { value: 'DIRECT', label: 'policy_direct' },
  { value: 'REJECT', label: 'policy_reject' },
  { value: 'REJECT-DROP', label: 'policy_reject_drop' },
];
