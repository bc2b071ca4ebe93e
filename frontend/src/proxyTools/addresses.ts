// What the proxy tools panel offers: the addresses of the core's mixed port and the shell line
// that points a terminal at it, derived from the proxy status and the machine's LAN addresses.
import type { DictionaryKey } from '../i18n/dictionary';

/** The fields of `get_proxy_status` the panel reads. */
export interface ProxyStatus {
  mixedPort?: number | null;
  allowLan?: boolean | null;
}

export const DEFAULT_MIXED_PORT = 7890;
/** Shown in place of a LAN address while none is known. */
export const UNKNOWN_LAN_ADDRESS = '192.168.x.x';
export const LOOPBACK = '127.0.0.1';

export const mixedPortOf = (status: ProxyStatus | null): number => status?.mixedPort ?? DEFAULT_MIXED_PORT;
export const allowLanOf = (status: ProxyStatus | null): boolean => status?.allowLan ?? false;
export const lanAddressOf = (addresses: readonly string[]): string => addresses[0] ?? UNKNOWN_LAN_ADDRESS;

/** The host other applications reach the port at: the LAN address while the port is open to the network. */
export function listeningHost(status: ProxyStatus | null, addresses: readonly string[]): string {
  return allowLanOf(status) ? lanAddressOf(addresses) : LOOPBACK;
}

export interface ProxyAddress {
  key: 'http' | 'socks5' | 'socks5h';
  label: DictionaryKey;
  tag: string;
  value: string;
  description: DictionaryKey;
}

export function proxyAddresses(status: ProxyStatus | null, addresses: readonly string[]): ProxyAddress[] {
  const at = `${listeningHost(status, addresses)}:${mixedPortOf(status)}`;
  return [
    { key: 'http', label: 'tools_http_label', tag: 'HTTP/HTTPS', value: `http://${at}`, description: 'tools_http_desc' },
    { key: 'socks5', label: 'tools_socks5_label', tag: 'SOCKS5', value: `socks5://${at}`, description: 'tools_socks5_desc' },
    { key: 'socks5h', label: 'tools_socks5h_label', tag: 'SOCKS5h', value: `socks5h://${at}`, description: 'tools_socks5h_desc' },
  ];
}

/** The variables a terminal reads, in the order the export line sets them. */
export function environmentVariables(status: ProxyStatus | null, addresses: readonly string[]): [name: string, value: string][] {
  const at = `${listeningHost(status, addresses)}:${mixedPortOf(status)}`;
  return [
    ['http_proxy', `http://${at}`],
    ['https_proxy', `http://${at}`],
    ['all_proxy', `socks5://${at}`],
  ];
}

export function exportLine(status: ProxyStatus | null, addresses: readonly string[]): string {
  return environmentVariables(status, addresses)
    .map(([name, value]) => `export ${name}=${value}`)
    .join(' && ');
}
