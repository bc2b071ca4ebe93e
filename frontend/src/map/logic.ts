/** Positions, targets and camera decisions of the world map; no drawing here. */
import type { ConnectionState, Location } from '../connection/logic';

export type LonLat = [number, number];

export const COUNTRY_POSITIONS: Readonly<Record<string, LonLat>> = {
  CN: [116.4074, 39.9042],
  HK: [114.1694, 22.3193],
  TW: [121.5654, 25.033],
  JP: [139.6917, 35.6895],
  KR: [126.978, 37.5665],
  SG: [103.8198, 1.3521],
  MY: [101.6869, 3.139],
  TH: [100.5018, 13.7563],
  VN: [105.8342, 21.0278],
  ID: [106.8456, -6.2088],
  PH: [120.9842, 14.5995],
  IN: [77.1025, 28.7041],
  GB: [-0.1276, 51.5074],
  DE: [13.405, 52.52],
  FR: [2.3522, 48.8566],
  NL: [4.9041, 52.3676],
  RU: [37.6173, 55.7558],
  TR: [28.9784, 41.0082],
  US: [-77.0369, 38.9072],
  CA: [-75.6972, 45.4215],
  BR: [-43.1729, -22.9068],
  AR: [-58.3816, -34.6037],
  AU: [151.2093, -33.8688],
};

export const DEFAULT_HOME: LonLat = [116.4, 39.9];
export const START_ZOOM = 4;
export const CONNECTED_ZOOM = 7;

export function positionOf(code: string | null | undefined): LonLat | null {
  return code ? (COUNTRY_POSITIONS[code.toUpperCase()] ?? null) : null;
}

export function homePosition(userCountryCode: string | null | undefined): LonLat {
  return positionOf(userCountryCode) ?? DEFAULT_HOME;
}

/** The connected country: the chosen location, else the proxy address's country. */
export function targetCountry(location: Location | null | undefined, proxyCountryCode: string | null | undefined): string | null {
  const id = location?.id?.toUpperCase();
  if (id && id !== 'AUTO') return id;
  return proxyCountryCode ? proxyCountryCode.toUpperCase() : null;
}

export function clampZoom(zoom: unknown): number {
  const z = typeof zoom === 'number' && Number.isFinite(zoom) ? zoom : START_ZOOM;
  return Math.min(10, Math.max(2, z));
}

/** Projection centre: the camera centre raised 5 degrees, never beyond 85. */
export function projectionCentre(centre: LonLat): LonLat {
  return [centre[0], Math.min(centre[1] + 5, 85)];
}

export interface Camera {
  zoom: number;
  centre: LonLat;
}

export interface CameraInputs {
  state: ConnectionState;
  proxyIpKnown: boolean;
  target: LonLat | null;
  home: LonLat;
}

/** Where the camera goes after the state or the proxy-address flag changed; null to stay. */
export function cameraMove(previous: CameraInputs | null, next: CameraInputs): Camera | null {
  if (next.state === 'connected' && next.proxyIpKnown && !(previous?.proxyIpKnown ?? false) && next.target) {
    return { zoom: CONNECTED_ZOOM, centre: next.target };
  }
  if (next.state === 'disconnected' && previous !== null && previous.state !== 'disconnected') {
    return { zoom: START_ZOOM, centre: next.home };
  }
  return null;
}

/** Small moves are made at once rather than animated. */
export function isSmallMove(from: Camera, to: Camera): boolean {
  const degrees = Math.abs(from.centre[0] - to.centre[0]) + Math.abs(from.centre[1] - to.centre[1]);
  return Math.abs(from.zoom - to.zoom) <= 0.5 && degrees <= 1;
}

export const easeInOut = (t: number) => (t < 0.5 ? 2 * t * t : 1 - Math.pow(-2 * t + 2, 2) / 2);

export function interpolateCamera(from: Camera, to: Camera, t: number): Camera {
  const k = easeInOut(Math.min(1, Math.max(0, t)));
  return {
    zoom: from.zoom + (to.zoom - from.zoom) * k,
    centre: [from.centre[0] + (to.centre[0] - from.centre[0]) * k, from.centre[1] + (to.centre[1] - from.centre[1]) * k],
  };
}

/** Control point of the curved line: the middle of the two points, raised. */
export function curveControl(a: [number, number], b: [number, number]): [number, number] {
  const distance = Math.hypot(b[0] - a[0], b[1] - a[1]);
  return [(a[0] + b[0]) / 2, (a[1] + b[1]) / 2 - Math.min(0.3 * distance, 80)];
}

export type MarkerColour = 'destructive' | 'muted' | 'accent';

export interface MarkerSpec {
  code: string;
  position: LonLat;
  radius: number;
  outlined: boolean;
  colour: MarkerColour;
}

/** Server markers for the table countries that have nodes, and the target's stand-in disc. */
export function serverMarkers(available: readonly string[], target: string | null, state: ConnectionState): MarkerSpec[] {
  const codes = new Set(available.map((c) => c.toUpperCase()));
  const active = state !== 'disconnected';
  const markers: MarkerSpec[] = [];
  for (const [code, position] of Object.entries(COUNTRY_POSITIONS)) {
    if (!codes.has(code)) continue;
    const isTarget = code === target && active;
    const colour: MarkerColour = !isTarget ? 'destructive' : state === 'connecting' ? 'muted' : state === 'connected' ? 'accent' : 'destructive';
    markers.push({ code, position, radius: isTarget ? 8 : 5, outlined: isTarget, colour });
  }
  const targetPosition = positionOf(target);
  if (active && target && targetPosition && !codes.has(target)) {
    markers.push({ code: target, position: targetPosition, radius: 8, outlined: true, colour: 'accent' });
  }
  return markers;
}
