import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { geoMercator, geoPath, type GeoPermissibleObjects } from 'd3-geo';
import { feature } from 'topojson-client';
import type { GeometryCollection, Topology } from 'topojson-specification';
import type { ConnectionState, Location } from '../connection/logic';
import { useSubscription } from '../init/subscription';
import { useWindowVisibility } from '../shell/useWindowVisibility';
import { useThemeContext } from '../theme/ThemeProvider';
import {
  START_ZOOM,
  cameraMove,
  clampZoom,
  curveControl,
  homePosition,
  interpolateCamera,
  isSmallMove,
  positionOf,
  projectionCentre,
  serverMarkers,
  targetCountry,
  type Camera,
  type CameraInputs,
} from './logic';
import { useLatest } from '../shell/useLatest';
import { logFailure } from '../shell/failures';

export interface MapVisualizationProps {
  connectionState: ConnectionState;
  activeLocation: Location | null;
  availableCountries: string[];
  userCountryCode?: string | null;
  proxyIpObtained: boolean;
  proxyCountryCode?: string | null;
}

const MOVE_MS = 800;
const DARK_BACKGROUND =
  'radial-gradient(ellipse at 10% 5%, rgba(30, 40, 60, 0.5) 0%, transparent 60%), radial-gradient(ellipse at 90% 90%, rgba(13, 148, 136, 0.12) 0%, transparent 50%)';
const LIGHT_BACKGROUND =
  'radial-gradient(ellipse at 10% 5%, rgba(148, 163, 184, 0.15) 0%, transparent 60%), radial-gradient(ellipse at 90% 90%, rgba(16, 185, 129, 0.06) 0%, transparent 50%)';

// The country shapes are decoded once per page.
let shapes: Promise<GeoPermissibleObjects> | null = null;
function loadShapes(): Promise<GeoPermissibleObjects> {
  shapes ??= fetch('/geo/countries-110m.json')
    .then((r) => r.json() as Promise<Topology<{ countries: GeometryCollection }>>)
    .then((topology) => feature(topology, topology.objects.countries) as GeoPermissibleObjects)
    .catch((error: unknown) => {
      shapes = null;
      throw error;
    });
  return shapes;
}

const themeColour = (name: string) => `hsl(${getComputedStyle(document.documentElement).getPropertyValue(`--${name}`).trim()})`;

interface Ring {
  x: number;
  y: number;
}

/** The world map behind the connection card: home, the countries with nodes and the connected one. */
export default function MapVisualization({ connectionState, activeLocation, availableCountries, userCountryCode, proxyIpObtained, proxyCountryCode }: MapVisualizationProps) {
  const { groupedNodes } = useSubscription();
  const { isDark, theme } = useThemeContext();
  const { isVisible } = useWindowVisibility();
  const containerRef = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const [land, setLand] = useState<GeoPermissibleObjects | null>(null);
  const [rings, setRings] = useState<{ home: Ring | null; target: Ring | null }>({ home: null, target: null });
  const camera = useRef<Camera>({ zoom: START_ZOOM, centre: [116.4, 39.9] });
  const animation = useRef(0);
  const previousInputs = useRef<CameraInputs | null>(null);

  const codes = useMemo(
    () => (groupedNodes && groupedNodes.countries.length > 0 ? groupedNodes.countries.map((c) => c.code) : availableCountries),
    [groupedNodes, availableCountries],
  );
  const home = homePosition(userCountryCode);
  const target = targetCountry(activeLocation, proxyCountryCode);
  const targetPosition = positionOf(target);

  useEffect(() => {
    let alive = true;
    loadShapes()
      .then((l) => alive && setLand(l))
      .catch(logFailure('loading the world map'));
    return () => {
      alive = false;
    };
  }, []);

  const draw = useCallback(() => {
    const container = containerRef.current;
    const canvas = canvasRef.current;
    const ctx = canvas?.getContext('2d');
    if (!isVisible || !land || !container || !canvas || !ctx) return;
    const width = container.clientWidth;
    const height = container.clientHeight;
    if (width === 0 || height === 0) return;
    const ratio = window.devicePixelRatio || 1;
    const pixelWidth = Math.round(width * ratio);
    const pixelHeight = Math.round(height * ratio);
    if (canvas.width !== pixelWidth || canvas.height !== pixelHeight) {
      canvas.width = pixelWidth;
      canvas.height = pixelHeight;
    }
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.clearRect(0, 0, width, height);

    const { zoom, centre } = camera.current;
    const projection = geoMercator()
      .scale(100 * clampZoom(zoom))
      .center(projectionCentre(centre))
      .translate([width / 2, height / 2]);
    const path = geoPath(projection, ctx);
    ctx.beginPath();
    path(land);
    ctx.fillStyle = isDark ? 'rgba(255, 255, 255, 0.03)' : 'rgba(0, 0, 0, 0.03)';
    ctx.fill();
    ctx.lineWidth = 0.8;
    ctx.strokeStyle = isDark ? 'rgba(255, 255, 255, 0.25)' : 'rgba(0, 0, 0, 0.15)';
    ctx.stroke();

    const colours = { accent: themeColour('accent'), destructive: themeColour('destructive'), muted: themeColour('muted-foreground'), background: themeColour('background') };
    const homePoint = projection(home);
    const targetPoint = targetPosition ? projection(targetPosition) : null;
    const active = connectionState !== 'disconnected';

    if (active && homePoint && targetPoint) {
      const control = curveControl(homePoint, targetPoint);
      ctx.save();
      ctx.setLineDash([6, 4]);
      ctx.lineWidth = 3;
      ctx.strokeStyle = isDark ? 'rgba(16, 185, 129, 0.6)' : 'rgba(16, 185, 129, 0.8)';
      ctx.beginPath();
      ctx.moveTo(homePoint[0], homePoint[1]);
      ctx.quadraticCurveTo(control[0], control[1], targetPoint[0], targetPoint[1]);
      ctx.stroke();
      ctx.restore();
    }

    const disc = (x: number, y: number, radius: number, fill: string, outlined: boolean) => {
      ctx.beginPath();
      ctx.arc(x, y, radius, 0, Math.PI * 2);
      ctx.fillStyle = fill;
      ctx.fill();
      if (outlined) {
        ctx.lineWidth = 2;
        ctx.strokeStyle = colours.background;
        ctx.stroke();
      }
    };

    for (const marker of serverMarkers(codes, target, connectionState)) {
      const point = projection(marker.position);
      if (point) disc(point[0], point[1], marker.radius, colours[marker.colour], marker.outlined);
    }

    let homeRing: Ring | null = null;
    if (homePoint) {
      disc(homePoint[0], homePoint[1], 7, colours.destructive, true);
      ctx.font = 'bold 16px system-ui';
      ctx.textAlign = 'center';
      ctx.textBaseline = 'bottom';
      ctx.fillStyle = isDark ? '#fff' : '#1f2937';
      ctx.fillText('You', homePoint[0], homePoint[1] - 13);
      const inside = homePoint[0] >= 0 && homePoint[0] <= width && homePoint[1] >= 0 && homePoint[1] <= height;
      if (inside) homeRing = { x: homePoint[0], y: homePoint[1] };
    }
    const targetRing = connectionState === 'connected' && targetPoint ? { x: targetPoint[0], y: targetPoint[1] } : null;
    setRings((r) =>
      r.home?.x === homeRing?.x && r.home?.y === homeRing?.y && r.target?.x === targetRing?.x && r.target?.y === targetRing?.y
        ? r
        : { home: homeRing, target: targetRing },
    );
    // `theme` is listed because the colours above come from its style variables.
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the colours read from the style depend on it
  }, [isVisible, land, isDark, home, targetPosition, connectionState, codes, target, theme]);

  const drawRef = useLatest(draw);

  useEffect(() => draw(), [draw]);

  // Camera moves after a change of the state or of whether the proxy address is known.
  useEffect(() => {
    const inputs: CameraInputs = { state: connectionState, proxyIpKnown: proxyIpObtained, target: targetPosition, home };
    const move = cameraMove(previousInputs.current, inputs);
    previousInputs.current = inputs;
    if (!move) {
      if (connectionState === 'disconnected') {
        camera.current = { ...camera.current, centre: home };
        drawRef.current();
      }
      return;
    }
    cancelAnimationFrame(animation.current);
    const from = camera.current;
    if (isSmallMove(from, move)) {
      camera.current = move;
      drawRef.current();
      return;
    }
    const started = performance.now();
    const frame = (now: number) => {
      const t = (now - started) / MOVE_MS;
      camera.current = interpolateCamera(from, move, t);
      drawRef.current();
      if (t < 1) animation.current = requestAnimationFrame(frame);
    };
    animation.current = requestAnimationFrame(frame);
    // Home and target are compared by value: a new array with the same place is no change.
    // eslint-disable-next-line react-hooks/exhaustive-deps -- places compared by value, the target only with the state
  }, [connectionState, proxyIpObtained, home[0], home[1]]);

  useEffect(() => () => cancelAnimationFrame(animation.current), []);

  // Resizes, the first layout, the window showing again and pixel-ratio changes.
  useEffect(() => {
    const container = containerRef.current;
    if (!container) return;
    const observer = new ResizeObserver(() => drawRef.current());
    observer.observe(container);
    const onResize = () => drawRef.current();
    window.addEventListener('resize', onResize);
    const first = setTimeout(() => drawRef.current(), 100);
    let media: MediaQueryList | null = null;
    const watchRatio = () => {
      media?.removeEventListener('change', onRatio);
      media = window.matchMedia?.(`(resolution: ${window.devicePixelRatio}dppx)`) ?? null;
      media?.addEventListener('change', onRatio);
    };
    const onRatio = () => {
      watchRatio();
      drawRef.current();
    };
    watchRatio();
    return () => {
      observer.disconnect();
      window.removeEventListener('resize', onResize);
      clearTimeout(first);
      media?.removeEventListener('change', onRatio);
    };
  }, [drawRef]);

  useEffect(() => {
    if (!isVisible) return;
    const frame = requestAnimationFrame(() => drawRef.current());
    return () => cancelAnimationFrame(frame);
  }, [isVisible, drawRef]);

  return (
    <div ref={containerRef} className="absolute inset-0 overflow-hidden" style={{ background: isDark ? DARK_BACKGROUND : LIGHT_BACKGROUND }} data-testid="world-map">
      <canvas ref={canvasRef} className="absolute inset-0 h-full w-full" />
      <div aria-hidden className="pointer-events-none absolute inset-x-0 top-0 h-24 bg-gradient-to-b from-background/80 to-transparent" />
      <div aria-hidden className="pointer-events-none absolute inset-x-0 bottom-0 h-40 bg-gradient-to-t from-background/90 to-transparent" />
      {rings.home && (
        <span aria-hidden className="map-ring pointer-events-none absolute h-[120px] w-[120px] rounded-full border-2 border-red-500/60 bg-red-500/10" style={{ left: rings.home.x, top: rings.home.y }} />
      )}
      {rings.target && (
        <span aria-hidden data-testid="target-ring" className="map-ring pointer-events-none absolute h-[120px] w-[120px] rounded-full border-2 border-emerald-500/70 bg-emerald-500/10" style={{ left: rings.target.x, top: rings.target.y }} />
      )}
    </div>
  );
}
