import { describe, expect, it } from 'vitest';
import { DEFAULT_HOME, cameraMove, clampZoom, curveControl, homePosition, isSmallMove, projectionCentre, serverMarkers, targetCountry, type CameraInputs } from './logic';

const JP: [number, number] = [139.6917, 35.6895];
const CN: [number, number] = [116.4074, 39.9042];

describe('map decisions', () => {
  it('places home by the user country, else at the default', () => {
    expect(homePosition('jp')).toEqual(JP);
    expect(homePosition('ZZ')).toEqual(DEFAULT_HOME);
    expect(homePosition(null)).toEqual(DEFAULT_HOME);
  });

  it.each<[string, { id: string; country: string; flagCode: string } | null, string | null, string | null]>([
    ['a chosen country', { id: 'de', country: 'DE', flagCode: 'de' }, 'JP', 'DE'],
    ['the fastest choice uses the proxy country', { id: 'auto', country: 'Auto', flagCode: '⚡' }, 'jp', 'JP'],
    ['the fastest choice before the proxy country is known', { id: 'auto', country: 'Auto', flagCode: '⚡' }, null, null],
    ['no location', null, 'us', 'US'],
  ])('target: %s', (_name, location, proxyCode, expected) => expect(targetCountry(location, proxyCode)).toBe(expected));

  it.each([[undefined, 4], ['x', 4], [NaN, 4], [1, 2], [12, 10], [7, 7]])('zoom %s clamps to %s', (z, expected) => expect(clampZoom(z)).toBe(expected));

  it('raises the projection centre 5 degrees, at most to 85', () => {
    expect(projectionCentre([10, 40])).toEqual([10, 45]);
    expect(projectionCentre([10, 83])).toEqual([10, 85]);
  });

  const inputs = (state: CameraInputs['state'], proxyIpKnown: boolean, target: [number, number] | null = JP): CameraInputs => ({ state, proxyIpKnown, target, home: CN });
  it.each<[string, CameraInputs | null, CameraInputs, unknown]>([
    ['connected and the proxy address just known: zoom 7 on the target', inputs('connected', false), inputs('connected', true), { zoom: 7, centre: JP }],
    ['connected, target without a table row: no move', inputs('connected', false, null), inputs('connected', true, null), null],
    ['the proxy address was already known: no move', inputs('connected', true), inputs('connected', true), null],
    ['connecting with a known address: no move', inputs('disconnected', false), inputs('connecting', true), null],
    ['just disconnected: back to zoom 4 over home', inputs('connected', true), inputs('disconnected', false), { zoom: 4, centre: CN }],
    ['still disconnected: no move', inputs('disconnected', false), inputs('disconnected', false), null],
    ['first render: no move', null, inputs('disconnected', false), null],
  ])('%s', (_name, prev, next, expected) => expect(cameraMove(prev, next)).toEqual(expected));

  it('moves of at most half a zoom step and one degree are instant', () => {
    expect(isSmallMove({ zoom: 4, centre: [0, 0] }, { zoom: 4.5, centre: [0.5, 0.5] })).toBe(true);
    expect(isSmallMove({ zoom: 4, centre: [0, 0] }, { zoom: 4.6, centre: [0, 0] })).toBe(false);
    expect(isSmallMove({ zoom: 4, centre: [0, 0] }, { zoom: 4, centre: [0.6, 0.5] })).toBe(false);
  });

  it('raises the curve by 30 % of the distance, at most 80 px', () => {
    expect(curveControl([0, 100], [100, 100])).toEqual([50, 70]);
    expect(curveControl([0, 500], [1000, 500])).toEqual([500, 420]);
  });

  it('marks the target by state; a target without nodes gets its own accent disc', () => {
    const colourOf = (state: CameraInputs['state']) => serverMarkers(['JP', 'us', 'XX'], 'JP', state).map((m) => `${m.code}:${m.radius}:${m.colour}`);
    expect(colourOf('disconnected')).toEqual(['JP:5:destructive', 'US:5:destructive']);
    expect(colourOf('connecting')).toEqual(['JP:8:muted', 'US:5:destructive']);
    expect(colourOf('connected')).toEqual(['JP:8:accent', 'US:5:destructive']);
    expect(serverMarkers(['US'], 'DE', 'connected').map((m) => `${m.code}:${m.radius}:${m.colour}`)).toEqual(['US:5:destructive', 'DE:8:accent']);
    expect(serverMarkers(['US'], 'DE', 'disconnected')).toHaveLength(1);
    expect(serverMarkers(['US'], 'ZZ', 'connected')).toHaveLength(1);
  });
});
