import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
vi.mock('../bridge', () => import('../bridge.fake'));
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { fakeBridge, type InvokeArgs } from '../bridge.fake';
import { LanguageProvider } from '../i18n/LanguageProvider';
import type { CustomRules } from './customRules';
import { RulesPanel } from './RulesPanel';

// The core's list as it reports it, and the rule texts the stored custom rules hold.
const SUBSCRIPTION = [
  { type: 'DomainSuffix', payload: 'ads.example.com', proxy: 'REJECT', size: -1 },
  { type: 'Domain', payload: 'ads.example.com', proxy: 'REJECT', size: -1 },
  { type: 'GeoIP', payload: 'cn', proxy: 'DIRECT', size: 0 },
  { type: 'Match', payload: '', proxy: 'Proxy', size: -1 },
];

let stored: CustomRules;
let running: boolean;

// A small core: get_rules applies the stored custom rules the way the runtime configuration does.
function coreList() {
  const texts = (list: string[]) =>
    list.map((t) => {
      const [type, payload, proxy] = t.split(',');
      return { type: type === 'DOMAIN-SUFFIX' ? 'DomainSuffix' : type, payload: payload.toLowerCase(), proxy, size: -1 };
    });
  const kept = SUBSCRIPTION.filter((r) => !stored.delete.includes(r.payload));
  return [...texts(stored.prepend), ...kept.slice(0, -1), ...texts(stored.append), kept.at(-1)];
}

// jsdom lays nothing out: the panel body gets a 600 px viewport and every list row 36 px.
const sizes = {
  clientHeight: (el: HTMLElement) => (el.hasAttribute('data-panel-body') ? 600 : 0),
  offsetHeight: (el: HTMLElement) => (el.hasAttribute('data-index') ? 36 : 0),
};
const real = Object.fromEntries(Object.keys(sizes).map((k) => [k, Object.getOwnPropertyDescriptor(HTMLElement.prototype, k)]));

beforeEach(() => {
  vi.stubGlobal('ResizeObserver', class { observe() {} unobserve() {} disconnect() {} });
  for (const [k, f] of Object.entries(sizes))
    Object.defineProperty(HTMLElement.prototype, k, { configurable: true, get(this: HTMLElement) { return f(this); } });
  fakeBridge.reset();
  localStorage.setItem('valdorin-language', 'zh-CN');
  stored = { prepend: ['DOMAIN-SUFFIX,Example.ORG,DIRECT'], append: [], delete: [] };
  running = true;
  fakeBridge.answer('get_core_status', () => ({ running }));
  fakeBridge.answer('get_rules', () => coreList());
  fakeBridge.answer('get_custom_rules', () => stored);
  fakeBridge.answer('get_proxy_groups', [{ name: 'Proxy' }]);
  fakeBridge.answer('save_custom_rules', (args: InvokeArgs) => {
    stored = args.rules as CustomRules;
    return null;
  });
  fakeBridge.answer('reset_custom_rules', () => {
    stored = { prepend: [], append: [], delete: [] };
    return null;
  });
  fakeBridge.answer('start_core', () => {
    running = true;
    return {};
  });
  fakeBridge.answer('wait_api_ready', true);
  fakeBridge.answer('reload_config', null);
});
afterEach(() => {
  for (const [k, d] of Object.entries(real)) if (d) Object.defineProperty(HTMLElement.prototype, k, d);
  cleanup();
});

const open = () =>
  render(
    <LanguageProvider>
      <RulesPanel user={null} onClose={() => {}} onLogout={() => {}} onViewChange={() => {}} onSupport={() => {}} />
    </LanguageProvider>,
  );
const rows = () => [...document.querySelectorAll('[data-rule-row]')];
const count = (name: string) => document.querySelector(`[data-count="${name}"]`)?.textContent ?? null;

describe('rules panel', () => {
  it('marks the custom rule the core reports in its own spelling, and counts by source', async () => {
    open();
    await waitFor(() => expect(rows()).toHaveLength(5));
    expect(rows()[0].getAttribute('data-source')).toBe('prepend');
    expect(rows()[0].textContent).toContain('前置');
    expect(rows()[0].textContent).toContain('example.org');
    expect(count('prepend')).toBe('前置 1');
    expect(count('subscription')).toBe('订阅 4');
  });

  it('blocks a payload carried by two rules once, and the core then leaves both out', async () => {
    open();
    await waitFor(() => expect(rows()).toHaveLength(5));
    fireEvent.click(rows()[1].querySelector('[data-testid="rule-block"]')!);
    await waitFor(() => expect(rows()).toHaveLength(3));
    expect(fakeBridge.callsOf('save_custom_rules')).toEqual([
      { rules: { prepend: ['DOMAIN-SUFFIX,Example.ORG,DIRECT'], append: [], delete: ['ads.example.com'] } },
    ]);
    expect(count('blocked')).toBe('屏蔽 1');
  });

  it('adds a rule after the subscription’s, then resets everything after a confirmation', async () => {
    open();
    await waitFor(() => expect(rows()).toHaveLength(5));
    fireEvent.click(screen.getByTestId('rules-add-toggle'));
    fireEvent.click(screen.getByTestId('rules-position-append'));
    fireEvent.change(screen.getByTestId('rules-content'), { target: { value: 'Video.Example' } });
    fireEvent.click(screen.getByTestId('rules-add-submit'));
    await waitFor(() => expect(rows()).toHaveLength(6));
    expect(stored.append).toEqual(['DOMAIN-SUFFIX,Video.Example,DIRECT']);
    expect(rows()[4].getAttribute('data-source')).toBe('append');
    await waitFor(() => expect(screen.queryByTestId('rules-form')).toBeNull());

    fireEvent.click(screen.getByTestId('rules-reset'));
    expect(fakeBridge.callsOf('reset_custom_rules')).toHaveLength(0);
    fireEvent.click(screen.getByTestId('rules-reset-confirm'));
    await waitFor(() => expect(rows()).toHaveLength(4));
    expect(rows().every((r) => r.getAttribute('data-source') === 'subscription')).toBe(true);
    expect(screen.queryByTestId('rules-reset')).toBeNull();
  });

  it('with the core stopped offers to start it, and lists the rules after the start', async () => {
    running = false;
    open();
    await waitFor(() => expect(screen.getByTestId('rules-error').textContent).toContain('内核未运行，请先启动内核'));
    await act(async () => fireEvent.click(screen.getByTestId('rules-start-core')));
    await waitFor(() => expect(rows()).toHaveLength(5));
    expect(fakeBridge.callsOf('wait_api_ready')).toEqual([{ timeoutMs: 5000 }]);
  });

  it('searches type, payload and policy', async () => {
    open();
    await waitFor(() => expect(rows()).toHaveLength(5));
    fireEvent.change(screen.getByTestId('rules-search'), { target: { value: 'geoip' } });
    expect(rows().map((r) => r.querySelector('[data-testid="rule-payload"]')!.textContent)).toEqual(['cn']);
    fireEvent.change(screen.getByTestId('rules-search'), { target: { value: 'zzz' } });
    expect(screen.getByTestId('rules-empty').textContent).toBe('没有匹配的规则');
  });
});
