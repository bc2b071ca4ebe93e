/**
 * The page's only way to reach the native side.
 *
 * Commands: POST app://localhost/ipc/<command> with the JSON arguments as body.
 * A 200 answer carries the JSON result; a 400 answer carries the rejection value,
 * as plain text (the JSON error string or an argument error) or, when it is an
 * object, as JSON. Any other status (403 for a refused caller) rejects with the text.
 *
 * Events: the native side calls window.__corvessa_emit(event, payloadJson) with
 * the payload as JSON text; no script is ever built from data.
 *
 * Screens import only this module, so tests can swap in bridge.fake.ts.
 */

export type InvokeArgs = Record<string, unknown>;

export interface BridgeEvent<T> {
  event: string;
  payload: T;
}

export type EventCallback<T> = (event: BridgeEvent<T>) => void;
export type UnlistenFn = () => void;

/** Size in physical pixels. */
export interface PhysicalSize {
  width: number;
  height: number;
}

/** The monitor the window is on: physical size and its scale factor. */
export interface MonitorInfo {
  width: number;
  height: number;
  scaleFactor: number;
}

export interface ScaleChange {
  scaleFactor: number;
}

declare global {
  interface Window {
    __corvessa_emit?: (event: string, payloadJson: string) => void;
  }
}

const IPC_BASE = 'app://localhost/ipc/';

/** Calls a native command; resolves with its result or rejects with its error value. */
export async function invoke<T>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  const response = await fetch(IPC_BASE + encodeURIComponent(cmd), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(args),
  });
  const text = await response.text();
  if (response.status === 200) {
    return JSON.parse(text) as T;
  }
  throw rejectionValue(response, text);
}

function rejectionValue(response: Response, text: string): unknown {
  const type = response.headers.get('Content-Type') ?? '';
  if (response.status === 400 && type.toLowerCase().startsWith('application/json')) {
    try {
      return JSON.parse(text);
    } catch {
      // A malformed body is still the native side's answer: hand it over as text.
    }
  }
  return text;
}

// One entry per listen() call, so registering the same handler twice needs two
// unlistens and each unlisten removes only its own registration.
interface Listener {
  handler: EventCallback<unknown>;
}

const listeners = new Map<string, Set<Listener>>();

function dispatch(event: string, payloadJson: string): void {
  const registered = listeners.get(event);
  if (!registered || registered.size === 0) return;
  const payload: unknown = JSON.parse(payloadJson);
  // Handlers may unlisten (or listen) while we iterate; work on a snapshot.
  for (const listener of [...registered]) {
    if (!registered.has(listener)) continue;
    try {
      listener.handler({ event, payload });
    } catch (error) {
      // One failing handler must not keep the event from the others.
      console.error(`handler of event "${event}" failed:`, error);
    }
  }
}

/** Subscribes to a native event; resolves with the function that unsubscribes. */
export async function listen<T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  const listener: Listener = { handler: handler as EventCallback<unknown> };
  let registered = listeners.get(event);
  if (!registered) {
    registered = new Set();
    listeners.set(event, registered);
  }
  registered.add(listener);
  return () => {
    const current = listeners.get(event);
    if (!current) return;
    current.delete(listener);
    if (current.size === 0) listeners.delete(event);
  };
}

const windowCommand = (name: string) => `plugin:window|${name}`;

/** Operations on the main window and its web view. */
export const appWindow = {
  minimize: () => invoke<void>(windowCommand('minimize')),
  /** A close request: the native side hides the window to the tray. */
  close: () => invoke<void>(windowCommand('close')),
  startDragging: () => invoke<void>(windowCommand('start_dragging')),
  innerSize: () => invoke<PhysicalSize>(windowCommand('inner_size')),
  /** Sets the window size in logical pixels. */
  setSize: (width: number, height: number) => invoke<void>(windowCommand('set_size'), { width, height }),
  scaleFactor: () => invoke<number>(windowCommand('scale_factor')),
  currentMonitor: () => invoke<MonitorInfo | null>(windowCommand('current_monitor')),
  setZoom: (factor: number) => invoke<void>(windowCommand('set_zoom'), { factor }),
  show: () => invoke<void>(windowCommand('show')),
  hide: () => invoke<void>(windowCommand('hide')),
  setFocus: () => invoke<void>(windowCommand('set_focus')),
  isVisible: () => invoke<boolean>(windowCommand('is_visible')),
  /** The colour the window and the view paint where the page has not (yet) painted; kept for the next start. */
  setBackgroundColor: (color: string) => invoke<void>(windowCommand('set_background_color'), { color }),
  onScaleChanged: (callback: (change: ScaleChange) => void) =>
    listen<ScaleChange>('window-scale-changed', (e) => callback(e.payload)),
};

/** Opens the file manager on the folder holding `path`, with the item selected. */
export function revealItemInDir(path: string): Promise<void> {
  return invoke<void>('plugin:opener|reveal_item_in_dir', { path });
}

/** Opens `url` in the desktop's default handler. */
export function openUrl(url: string): Promise<void> {
  return invoke<void>('plugin:opener|open_url', { url });
}

// Install the event entry point as soon as the page loads this module, then tell
// the native side it may deliver the events it held back until now.
window.__corvessa_emit = dispatch;
invoke<void>('plugin:event|ready').catch((error: unknown) => {
  console.error('event channel not confirmed by the native side:', error);
});
