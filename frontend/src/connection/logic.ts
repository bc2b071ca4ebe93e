/**
 * Pure parts of connecting: choosing the core group and member, the address
 * masking and clock formatting the screens show, and the decisions the main view
 * takes on core status events and on "change server".
 */
import { invoke } from '../bridge';
import { parseAppError } from '../init/errors';
import type { CountryNode, GroupedNodes } from '../init/types';

export type ConnectionState = 'disconnected' | 'connecting' | 'reconnecting' | 'connected';

export interface Location {
  /** Country code, or "auto" for the fastest choice. */
  id: string;
  country: string;
  /** Country code, or the lightning emoji for the fastest choice. */
  flagCode: string;
}

export const AUTO_LOCATION: Location = { id: 'auto', country: 'Auto', flagCode: '⚡' };

export interface IpInfo {
  ip: string;
  country?: string | null;
  countryCode?: string | null;
  city?: string | null;
  isp?: string | null;
}

export interface ProxyGroup {
  name: string;
  type: string;
  all?: string[] | null;
  now?: string | null;
}

export interface Selection {
  success: boolean;
  groupName: string;
  proxyName: string;
  error?: string;
}

const RESERVED_GROUPS = ['GLOBAL', 'DIRECT', 'REJECT'];
const AUTOMATIC_TYPES = ['urltest', 'fallback', 'loadbalance'];

/** The group and member to select, or the reason there is none. */
export function chooseGroupAndMember(
  groups: ProxyGroup[],
  nodeName?: string,
  groupName?: string,
): { group: string; member: string } | { error: string } {
  if (groups.length === 0) return { error: '没有可用的代理组' };
  const selectors = groups.filter((g) => g.type.toLowerCase() === 'selector');
  const group =
    (groupName ? groups.find((g) => g.name === groupName) : undefined) ??
    selectors.find((g) => !RESERVED_GROUPS.includes(g.name.toUpperCase())) ??
    selectors[0];
  if (!group) {
    return { error: '未找到可选择的代理组。可用: ' + groups.map((g) => `${g.name} (${g.type})`).join(', ') };
  }
  if (nodeName) return { group: group.name, member: nodeName };
  const members = group.all ?? [];
  const groupNames = new Set(groups.map((g) => g.name));
  const automatic = groups.find((g) => AUTOMATIC_TYPES.includes(g.type.toLowerCase()) && members.includes(g.name));
  const member = automatic?.name ?? members.find((m) => !groupNames.has(m)) ?? members[0];
  if (!member) return { error: '组内没有可用节点' };
  return { group: group.name, member };
}

/** Selects a member of a selector group on the core; never rejects. */
export async function selectNodeInGroup({ nodeName, groupName }: { nodeName?: string; groupName?: string } = {}): Promise<Selection> {
  try {
    const groups = (await invoke('get_proxy_groups')) ?? [];
    const choice = chooseGroupAndMember(groups, nodeName, groupName);
    if ('error' in choice) throw new Error(choice.error);
    await invoke('select_proxy', { group: choice.group, proxy: choice.member });
    return { success: true, groupName: choice.group, proxyName: choice.member };
  } catch (error) {
    const message = error instanceof Error ? error.message : parseAppError(error).message;
    return { success: false, groupName: '', proxyName: '', error: message };
  }
}

/** Display form of an address: the last half is hidden. */
export function maskIp(address: string | null | undefined): string {
  if (!address) return '...';
  const parts = address.split('.');
  if (parts.length === 4 && parts.every((p) => /^\d+$/.test(p))) return `${parts[0]}.${parts[1]}.***.***`;
  if (address.includes(':')) {
    const groups = address.split(':');
    return `${groups[0]}:${groups[1]}:****:****`;
  }
  return address;
}

/** "hh:mm:ss"; the hours are not limited to a day. */
export function formatConnectionTime(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${pad(Math.floor(whole / 3600))}:${pad(Math.floor((whole % 3600) / 60))}:${pad(whole % 60)}`;
}

/** The fastest choice shown as the country the proxy address was found in. */
export function resolveAutoLocation(location: Location, ip: IpInfo | null | undefined): Location {
  if (location.id === 'auto' && ip?.countryCode) {
    return { id: ip.countryCode, country: ip.country || ip.countryCode, flagCode: ip.countryCode };
  }
  return location;
}

/** What a "core-status-change" event does to the connection state of the desktop view. */
export function stateAfterCoreStatus(
  state: ConnectionState,
  status: { coreRunning?: boolean; connected?: boolean },
): { state: ConnectionState; clearGuard: boolean } {
  if (status.coreRunning === true && status.connected === true) {
    if (state === 'connecting' || state === 'reconnecting') return { state: 'connected', clearGuard: true };
    return { state, clearGuard: false };
  }
  if (status.coreRunning === false) {
    if (state === 'connected') return { state: 'reconnecting', clearGuard: false };
    if (state === 'connecting') return { state: 'disconnected', clearGuard: true };
  }
  return { state, clearGuard: false };
}

/**
 * "Change server": one of the three fastest tested nodes other than the active
 * one, picked at random, with the location it belongs to; null when none is tested.
 */
export function pickChangeServerTarget(
  grouped: GroupedNodes | null,
  activeNodeName: string | undefined,
  delayOf: (name: string) => number | undefined,
  random: () => number = Math.random,
): { location: Location; node: CountryNode } | null {
  if (!grouped) return null;
  const candidates = Object.values(grouped.nodesByCountry)
    .flat()
    .filter((n) => n.name !== activeNodeName)
    .map((node) => ({ node, delay: delayOf(node.name) }))
    .filter((c): c is { node: CountryNode; delay: number } => c.delay !== undefined && c.delay > 0)
    .sort((a, b) => a.delay - b.delay)
    .slice(0, 3);
  if (candidates.length === 0) return null;
  const { node } = candidates[Math.min(candidates.length - 1, Math.floor(random() * candidates.length))];
  const code = node.countryCode;
  const country = grouped.countries.find((c) => c.code === code)?.name ?? code;
  return { location: { id: code, country, flagCode: code }, node };
}
