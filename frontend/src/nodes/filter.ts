import type { CountryInfo, CountryNode, GroupedNodes } from '../init/types';

export interface ListedCountry {
  country: CountryInfo;
  nodes: CountryNode[];
}

/**
 * The countries the sidebar lists for a search text and a protocol filter. A
 * country whose name or code matches shows all its nodes of the protocol; any
 * other shows only the nodes whose name or server matches.
 */
export function filterCountries(grouped: GroupedNodes | null, search: string, protocol: string | null): ListedCountry[] {
  if (!grouped) return [];
  const text = search.toLowerCase();
  const wanted = protocol?.toLowerCase() ?? null;
  const listed: ListedCountry[] = [];
  for (const country of grouped.countries) {
    const all = grouped.nodesByCountry[country.code] ?? [];
    const ofProtocol = wanted === null ? all : all.filter((n) => n.protocol.toLowerCase() === wanted);
    const countryMatches = text === '' || country.name.toLowerCase().includes(text) || country.code.toLowerCase().includes(text);
    const matching =
      text === ''
        ? ofProtocol
        : ofProtocol.filter((n) => n.name.toLowerCase().includes(text) || (n.server ?? '').toLowerCase().includes(text));
    if (countryMatches && ofProtocol.length > 0) listed.push({ country, nodes: ofProtocol });
    else if (matching.length > 0) listed.push({ country, nodes: matching });
  }
  return listed;
}
