import { describe, expect, it } from 'vitest';
import { addRule, blockPayload, deleteRule, markSources, NO_CUSTOM_RULES, readCustomRules, ruleSearcher, searchRules, type CoreRule, type CustomRules } from './customRules';
import { keywordOf, KEYWORD_TYPES, reportedPayload, ruleKey, textKey } from './ruleSpelling';

const rule = (type: string, payload: string, proxy: string): CoreRule => ({ type, payload, proxy, size: -1 });
const custom = (c: Partial<CustomRules>): CustomRules => ({ ...NO_CUSTOM_RULES, ...c });

// Every keyword the core knows, a custom rule text as a user writes it, and the rule as the core
// reports it after loading that text.
const SPELLINGS: [string, string, CoreRule][] = [
  ['DOMAIN', 'DOMAIN,WWW.Example.COM,DIRECT', rule('Domain', 'www.example.com', 'DIRECT')],
  ['DOMAIN-SUFFIX', 'DOMAIN-SUFFIX,Example.org,DIRECT', rule('DomainSuffix', 'example.org', 'DIRECT')],
  ['DOMAIN-KEYWORD', 'domain-keyword,GooGle,Proxy', rule('DomainKeyword', 'google', 'Proxy')],
  ['DOMAIN-REGEX', 'DOMAIN-REGEX,^ads?\\.Example\\.com$,REJECT', rule('DomainRegex', '^ads?\\.Example\\.com$', 'REJECT')],
  ['GEOSITE', 'GEOSITE,category-ads-all,REJECT', rule('GeoSite', 'category-ads-all', 'REJECT')],
  ['GEOIP', 'GEOIP,CN,DIRECT,no-resolve', rule('GeoIP', 'cn', 'DIRECT')],
  ['SRC-GEOIP', 'SRC-GEOIP,US,Proxy', rule('SrcGeoIP', 'us', 'Proxy')],
  ['IP-CIDR', 'IP-CIDR,192.168.1.0/24,DIRECT,no-resolve', rule('IPCIDR', '192.168.1.0/24', 'DIRECT')],
  ['IP-CIDR6', 'IP-CIDR6,2001:DB8::/32,DIRECT', rule('IPCIDR', '2001:db8::/32', 'DIRECT')],
  ['SRC-IP-CIDR', 'SRC-IP-CIDR,192.168.1.100/32,DIRECT', rule('SrcIPCIDR', '192.168.1.100/32', 'DIRECT')],
  ['IP-ASN', 'IP-ASN,13335,Proxy', rule('IPASN', '13335', 'Proxy')],
  ['IP-SUFFIX', 'IP-SUFFIX,8.8.8.8/24,Proxy', rule('IPSuffix', '8.8.8.8/24', 'Proxy')],
  ['DST-PORT', 'DST-PORT,443,Proxy', rule('DstPort', '443', 'Proxy')],
  ['SRC-PORT', 'SRC-PORT,8080,DIRECT', rule('SrcPort', '8080', 'DIRECT')],
  ['IN-PORT', 'IN-PORT,7890,Proxy', rule('InPort', '7890', 'Proxy')],
  ['PROCESS-NAME', 'PROCESS-NAME,chrome,Proxy', rule('ProcessName', 'chrome', 'Proxy')],
  ['NETWORK', 'NETWORK,udp,REJECT', rule('Network', 'udp', 'REJECT')],
  ['RULE-SET', 'RULE-SET,streaming,Proxy', rule('RuleSet', 'streaming', 'Proxy')],
  ['SUB-RULE', 'SUB-RULE,(NETWORK,tcp),inner', rule('SubRules', '(NETWORK,tcp)', 'inner')],
  ['AND', 'AND,((DOMAIN,a.com),(NETWORK,udp)),REJECT', rule('AND', '((DOMAIN,a.com),(NETWORK,udp))', 'REJECT')],
  ['OR', 'OR,((DST-PORT,53),(NETWORK,udp)),DIRECT', rule('OR', '((DST-PORT,53),(NETWORK,udp))', 'DIRECT')],
  ['NOT', 'NOT,((DOMAIN,a.com)),DIRECT', rule('NOT', '((DOMAIN,a.com))', 'DIRECT')],
  ['MATCH', 'MATCH,Proxy', rule('Match', '', 'Proxy')],
];

describe('rule spelling', () => {
  it('covers every keyword of the core', () => {
    expect(SPELLINGS.map(([k]) => k).sort()).toEqual(Object.keys(KEYWORD_TYPES).sort());
  });

  it.each(SPELLINGS)('%s: the custom text and the core report are the same rule, in both places of the list', (_k, text, reported) => {
    expect(textKey(text)).toBe(ruleKey(reported));
    const core = [rule('DomainSuffix', 'first.test', 'DIRECT'), reported, rule('Match', '', 'DIRECT')];
    expect(markSources(core, custom({ prepend: [text] }))[1].source).toEqual({ kind: 'prepend', index: 0 });
    expect(markSources(core, custom({ append: [text] }))[1].source).toEqual({ kind: 'append', index: 0 });
  });

  it('keeps rules apart that differ in type, payload or policy', () => {
    const base = textKey('DOMAIN-SUFFIX,example.org,DIRECT');
    expect(ruleKey(rule('Domain', 'example.org', 'DIRECT'))).not.toBe(base);
    expect(ruleKey(rule('DomainSuffix', 'example.net', 'DIRECT'))).not.toBe(base);
    expect(ruleKey(rule('DomainSuffix', 'example.org', 'Proxy'))).not.toBe(base);
    expect(ruleKey(rule('DomainSuffix', 'example.org', 'direct'))).not.toBe(base); // group names are case-sensitive
  });

  it('meets a keyword outside the table and the core name made from it, and a name in its ASCII form', () => {
    expect(textKey('PROCESS-PATH,/usr/bin/curl,DIRECT')).toBe(ruleKey(rule('ProcessPath', '/usr/bin/curl', 'DIRECT')));
    expect(textKey('DOMAIN-SUFFIX,Bücher.de,DIRECT')).toBe(ruleKey(rule('DomainSuffix', 'xn--bcher-kva.de', 'DIRECT')));
  });

  // Host names as the core keeps them: lower case, letters beyond ASCII in punycode; a name that
  // cannot be converted stays as written (lower-cased); keywords and other types keep their letters.
  it.each([
    ['DOMAIN-SUFFIX', 'Bücher.Example', 'xn--bcher-kva.example'],
    ['DOMAIN', 'BÜCHER.example', 'xn--bcher-kva.example'],
    ['DomainSuffix', 'xn--bcher-kva.example', 'xn--bcher-kva.example'],
    ['DOMAIN', 'straße.de', 'xn--strae-oqa.de'],
    ['DOMAIN-SUFFIX', 'Mixed.Example.COM', 'mixed.example.com'],
    ['DOMAIN-SUFFIX', '\u0301bücher.test', '\u0301bücher.test'], // a leading combining mark
    ['DOMAIN', 'Bü cher.test', 'bü cher.test'],
    ['DOMAIN', 'ü.XN--zz', 'ü.xn--zz'],
    ['DOMAIN-KEYWORD', 'Bücher', 'bücher'],
    ['PROCESS-NAME', 'Bücher', 'Bücher'],
  ])('%s payload %j is reported as %j', (type, written, reported) => {
    expect(reportedPayload(type, written)).toBe(reported);
    expect(reportedPayload(type, reported)).toBe(reported);
  });

  it('marks a custom rule on a name beyond ASCII and blocks such a name in the core’s form', () => {
    const core = [rule('DomainSuffix', 'xn--bcher-kva.example', 'DIRECT'), rule('Domain', 'xn--strae-oqa.de', 'Proxy'), rule('Match', '', 'Proxy')];
    const listed = markSources(core, custom({ prepend: ['DOMAIN-SUFFIX,Bücher.Example,DIRECT'] }));
    expect(listed.map((r) => r.source.kind)).toEqual(['prepend', 'subscription', 'subscription']);
    expect(blockPayload(NO_CUSTOM_RULES, rule('DOMAIN', 'Straße.de', 'Proxy')).delete).toEqual(['xn--strae-oqa.de']);
  });

  it('names the core types by their keyword', () => {
    expect(['DomainSuffix', 'IPCIDR', 'Match', 'SubRules', 'ProcessPath', 'GEOIP'].map(keywordOf)).toEqual([
      'DOMAIN-SUFFIX',
      'IP-CIDR',
      'MATCH',
      'SUB-RULE',
      'PROCESS-PATH',
      'GEOIP',
    ]);
  });
});

describe('marking the sources', () => {
  it('marks each custom text once: prepended from the top, appended from the bottom; equal subscription rules stay the subscription’s', () => {
    const core = [
      rule('DomainSuffix', 'example.org', 'DIRECT'), // prepended
      rule('DomainSuffix', 'example.org', 'DIRECT'), // prepended a second time
      rule('DomainSuffix', 'example.org', 'DIRECT'), // the subscription's own
      rule('DomainKeyword', 'ads', 'REJECT'), // the subscription's own
      rule('DomainKeyword', 'ads', 'REJECT'), // appended
      rule('Match', '', 'Proxy'),
    ];
    const rules = custom({ prepend: ['DOMAIN-SUFFIX,example.org,DIRECT', 'DOMAIN-SUFFIX,EXAMPLE.org,DIRECT'], append: ['DOMAIN-KEYWORD,ads,REJECT'] });
    expect(markSources(core, rules).map((r) => r.source)).toEqual([
      { kind: 'prepend', index: 0 },
      { kind: 'prepend', index: 1 },
      { kind: 'subscription' },
      { kind: 'subscription' },
      { kind: 'append', index: 0 },
      { kind: 'subscription' },
    ]);
  });

  it('lists a custom rule the core does not report nowhere', () => {
    const listed = markSources([rule('Match', '', 'DIRECT')], custom({ prepend: ['DOMAIN,missing.test,DIRECT'] }));
    expect(listed.map((r) => r.source.kind)).toEqual(['subscription']);
  });

  it('marks 20,000 rules by lookups, not by searching the lists', () => {
    const core = Array.from({ length: 20000 }, (_, i) => rule('DomainSuffix', `site${i}.test`, 'Proxy'));
    const prepend = Array.from({ length: 2000 }, (_, i) => `DOMAIN-SUFFIX,site${i * 10}.test,Proxy`);
    const listed = markSources(core, custom({ prepend }));
    expect(listed.filter((r) => r.source.kind === 'prepend')).toHaveLength(2000);
    expect(listed[10].source).toEqual({ kind: 'prepend', index: 1 });
  });
});

describe('search', () => {
  const listed = markSources(
    [rule('DomainSuffix', 'google.com', 'Proxy'), rule('IPCIDR', '10.0.0.0/8', 'DIRECT'), rule('GeoIP', 'cn', 'REJECT'), rule('Match', '', 'Streaming')],
    NO_CUSTOM_RULES,
  );
  it.each([
    ['GOOGLE', ['google.com']],
    ['direct', ['10.0.0.0/8']],
    ['ip-cidr', ['10.0.0.0/8']], // the keyword form
    ['ipcidr', ['10.0.0.0/8']], // the core's form
    ['stream', ['']],
    ['  ', ['google.com', '10.0.0.0/8', 'cn', '']],
    ['nothing', []],
  ])('"%s" finds %j', (search, payloads) => {
    expect(searchRules(listed, search).map((r) => r.payload)).toEqual(payloads);
  });

  it('finds what a search through each rule finds: at the first and last rule, many times in one rule, nothing', () => {
    const many = markSources(
      Array.from({ length: 60 }, (_, i) => rule(i % 2 ? 'DomainSuffix' : 'DomainKeyword', `site${i}.example${i % 7}.com`, i % 3 ? 'DIRECT' : 'REJECT')),
      NO_CUSTOM_RULES,
    );
    const search = ruleSearcher(many);
    for (const text of ['s', 'site1', ' site12 ', 'ITE1', 'site0.', 'site59', 'xample3.c', 'reject', '', 'keyword', 'suffix', 'zzz', 'e', 'com\ndirect']) {
      expect(search(text), text).toEqual(searchRules(many, text));
    }
  });
});

describe('edits', () => {
  it('adds before, after, and MATCH without its content; a blank content adds nothing', () => {
    const start = custom({ prepend: ['DOMAIN,a.test,DIRECT'], append: ['DOMAIN,z.test,DIRECT'] });
    expect(addRule(start, { type: 'DOMAIN-SUFFIX', content: ' example.org ', policy: 'DIRECT', position: 'prepend' })?.prepend).toEqual([
      'DOMAIN-SUFFIX,example.org,DIRECT',
      'DOMAIN,a.test,DIRECT',
    ]);
    expect(addRule(start, { type: 'GEOIP', content: 'CN', policy: 'Proxy', position: 'append' })?.append).toEqual(['DOMAIN,z.test,DIRECT', 'GEOIP,CN,Proxy']);
    expect(addRule(start, { type: 'MATCH', content: 'ignored', policy: 'REJECT', position: 'append' })?.append).toEqual(['DOMAIN,z.test,DIRECT', 'MATCH,REJECT']);
    expect(addRule(start, { type: 'DOMAIN', content: '   ', policy: 'DIRECT', position: 'prepend' })).toBeNull();
  });

  it('deletes the entry a marked rule stands for', () => {
    const start = custom({ prepend: ['A,1,X', 'B,2,X'], append: ['C,3,X'] });
    expect(deleteRule(start, { kind: 'prepend', index: 1 })).toEqual(custom({ prepend: ['A,1,X'], append: ['C,3,X'] }));
    expect(deleteRule(start, { kind: 'append', index: 0 })).toEqual(custom({ prepend: ['A,1,X', 'B,2,X'] }));
    expect(deleteRule(start, { kind: 'subscription' })).toBe(start);
  });

  it('blocks a payload once, as the core reports it, whichever rule carries it', () => {
    let rules = NO_CUSTOM_RULES;
    for (const r of [rule('DomainSuffix', 'ads.example.com', 'REJECT'), rule('Domain', 'ads.example.com', 'Proxy'), rule('DomainSuffix', 'ads.example.com', 'REJECT')]) {
      rules = blockPayload(rules, r);
    }
    expect(rules.delete).toEqual(['ads.example.com']);
    const unchanged = blockPayload(rules, rule('Match', '', 'DIRECT'));
    expect(unchanged).toBe(rules);
  });

  it('reads a stored record leniently', () => {
    expect(readCustomRules({ prepend: ['A,1,X'], append: undefined } as Partial<CustomRules>)).toEqual(custom({ prepend: ['A,1,X'] }));
    expect(readCustomRules(null)).toEqual(NO_CUSTOM_RULES);
  });
});
