// A rule is written one way in the custom-rule texts ("DOMAIN-SUFFIX,Example.com,DIRECT") and
// reported another way by the core ("DomainSuffix", "example.com", "DIRECT"; MATCH with an empty
// payload). Both spellings are brought to one key here, so a custom rule is recognised in the
// core's list whichever spelling either side uses.

/** Rule keyword -> the type name the core reports for it. */
export const KEYWORD_TYPES: Readonly<Record<string, string>> = {
  DOMAIN: 'Domain',
  'DOMAIN-SUFFIX': 'DomainSuffix',
  'DOMAIN-KEYWORD': 'DomainKeyword',
  'DOMAIN-REGEX': 'DomainRegex',
  GEOSITE: 'GeoSite',
  GEOIP: 'GeoIP',
  'SRC-GEOIP': 'SrcGeoIP',
  'IP-CIDR': 'IPCIDR',
  'IP-CIDR6': 'IPCIDR',
  'SRC-IP-CIDR': 'SrcIPCIDR',
  'IP-ASN': 'IPASN',
  'IP-SUFFIX': 'IPSuffix',
  'DST-PORT': 'DstPort',
  'SRC-PORT': 'SrcPort',
  'IN-PORT': 'InPort',
  'PROCESS-NAME': 'ProcessName',
  NETWORK: 'Network',
  'RULE-SET': 'RuleSet',
  'SUB-RULE': 'SubRules',
  AND: 'AND',
  OR: 'OR',
  NOT: 'NOT',
  MATCH: 'Match',
};

// Core type name (lower case) -> the keyword a user writes; the first keyword of a shared type.
const TYPE_KEYWORDS = new Map<string, string>();
for (const [keyword, type] of Object.entries(KEYWORD_TYPES)) {
  if (!TYPE_KEYWORDS.has(type.toLowerCase())) TYPE_KEYWORDS.set(type.toLowerCase(), keyword);
}

/**
 * One spelling for a rule type, from a keyword in any letter case or from the core's type name.
 * A keyword outside the table ("PROCESS-PATH") and the core's name for it ("ProcessPath") meet
 * by dropping the dashes.
 */
export function typeKey(typeOrKeyword: string): string {
  let key = TYPE_KEYS.get(typeOrKeyword);
  if (key === undefined) {
    const word = typeOrKeyword.trim();
    key = (KEYWORD_TYPES[word.toUpperCase()] ?? word).replace(/-/g, '').toLowerCase();
    TYPE_KEYS.set(typeOrKeyword, key);
  }
  return key;
}
// A list holds a handful of types many thousands of times over.
const TYPE_KEYS = new Map<string, string>();

/** The keyword a user would write for a type the core reports ("DomainSuffix" -> "DOMAIN-SUFFIX"). */
export function keywordOf(typeOrKeyword: string): string {
  let keyword = KEYWORDS.get(typeOrKeyword);
  if (keyword === undefined) {
    const word = typeOrKeyword.trim();
    keyword = KEYWORD_TYPES[word.toUpperCase()]
      ? word.toUpperCase()
      : (TYPE_KEYWORDS.get(word.toLowerCase()) ?? word.replace(/([a-z])([A-Z])/g, '$1-$2').toUpperCase());
    KEYWORDS.set(typeOrKeyword, keyword);
  }
  return keyword;
}
const KEYWORDS = new Map<string, string>();

const HOST_TYPES = new Set(['domain', 'domainsuffix']);
const LOWER_TYPES = new Set(['domain', 'domainsuffix', 'domainkeyword', 'geoip', 'srcgeoip', 'ipcidr', 'srcipcidr']);

// A name with letters beyond ASCII, in the ASCII form the core keeps ("bücher.de" -> "xn--bcher-kva.de").
function asciiHost(host: string): string {
  if (!/[^\p{ASCII}]/u.test(host)) return host;
  try {
    return new URL(`http://${host}/`).hostname;
  } catch {
    return host;
  }
}

/**
 * A payload as the core reports it: names lower-cased (and in their ASCII form), GEOIP codes
 * and address ranges lower-cased, nothing for MATCH, surrounding blanks dropped. Applying it to
 * what the core reported changes nothing.
 */
export function reportedPayload(typeOrKeyword: string, payload: string): string {
  const type = typeKey(typeOrKeyword);
  if (type === 'match') return '';
  let text = payload.trim();
  if (LOWER_TYPES.has(type)) text = text.toLowerCase();
  if (HOST_TYPES.has(type)) text = asciiHost(text);
  return text;
}

export interface RuleParts {
  type: string;
  payload: string;
  proxy: string;
}

const LOGICAL = new Set(['AND', 'OR', 'NOT', 'SUB-RULE']);

/** Splits a rule text; extra options after the policy ("no-resolve") are left out. Null when it has no policy. */
export function parseRuleText(text: string): RuleParts | null {
  const comma = text.indexOf(',');
  if (comma < 0) return null;
  const type = text.slice(0, comma).trim().toUpperCase();
  const rest = text.slice(comma + 1);
  if (type === 'MATCH') return { type, payload: '', proxy: rest.split(',')[0].trim() };
  if (LOGICAL.has(type)) {
    const last = rest.lastIndexOf(',');
    if (last < 0) return null;
    return { type, payload: rest.slice(0, last).trim(), proxy: rest.slice(last + 1).trim() };
  }
  const parts = rest.split(',');
  if (parts.length < 2) return null;
  return { type, payload: parts[0].trim(), proxy: parts[1].trim() };
}

/** The key under which a rule is the same rule in both spellings. */
export function ruleKey(rule: RuleParts): string {
  return `${typeKey(rule.type)}\u0000${reportedPayload(rule.type, rule.payload)}\u0000${rule.proxy.trim()}`;
}

/** The key of a custom rule text; the text itself when it cannot be read as a rule. */
export function textKey(text: string): string {
  const parts = parseRuleText(text);
  return parts ? ruleKey(parts) : `\u0001${text}`;
}
