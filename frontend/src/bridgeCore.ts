/**
 * The bridge's own logic over a transport: argument shaping and the reading of answers for
 * commands, the listener registry and the delivery of events. bridge.ts runs it over the
 * app:// scheme; the unit tests' stand-in (bridge.fake.ts) runs the very same code over a
 * scripted transport.
 */
import type { ArgsParam, CommandName, MonitorInfo, PhysicalSize, ResultOf } from './commands';

export type { MonitorInfo, PhysicalSize };

export type InvokeArgs = Record<string, unknown>;

export interface BridgeEvent<T> {
  event: string;
  payload: T;
}

export type EventCallback<T> = (event: BridgeEvent<T>) => void;
export type UnlistenFn = () => void;

export interface ScaleChange {
  scaleFactor: number;
}

/** The native side's answer to one command request. */
export interface TransportReply {
  status: number;
  contentType: string;
  body: string;
}

/** Sends one command request: the command's name and its arguments as JSON text. */
export type Transport = (command: string, body: string) => Promise<TransportReply>;

/**
 * A 400 answer is the rejection value: JSON when it says so (an error object), otherwise the
 * text itself (the JSON error string or an argument error). Any other status rejects with the text.
 */
function rejectionValue(reply: TransportReply): unknown {
  if (reply.status === 400 && reply.contentType.toLowerCase().startsWith('application/json')) {
    try {
      return JSON.parse(reply.body);
    } catch {
      // A malformed body is still the native side's answer: hand it over as text.
    }
  }
  return reply.body;
}

// One entry per listen() call, so registering the same handler twice needs two
// unlistens and each unlisten removes only its own registration.
interface Listener {
  handler: EventCallback<unknown>;
}

export function createBridge(transport: Transport) {
  /** Calls a native command; resolves with its result or rejects with its error value. */
  async function invoke<C extends CommandName>(cmd: C, ...[args]: ArgsParam<C>): Promise<ResultOf<C>> {
    const reply = await transport(cmd, JSON.stringify(args ?? {}));
    if (reply.status === 200) return JSON.parse(reply.body) as ResultOf<C>;
    throw rejectionValue(reply);
  }

  const listeners = new Map<string, Set<Listener>>();

  /** Delivers an event's JSON payload to its current listeners. */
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
  async function listen<T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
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

  const listenerCount = (event: string): number => listeners.get(event)?.size ?? 0;

  /** Operations on the main window and its web view. */
  const appWindow = {
    minimize: () => invoke('plugin:window|minimize'),
    /** A close request: the native side hides the window to the tray. */
    close: () => invoke('plugin:window|close'),
    startDragging: () => invoke('plugin:window|start_dragging'),
    innerSize: () => invoke('plugin:window|inner_size'),
    /** Sets the window size in logical pixels. */
    setSize: (width: number, height: number) => invoke('plugin:window|set_size', { width, height }),
    scaleFactor: () => invoke('plugin:window|scale_factor'),
    currentMonitor: () => invoke('plugin:window|current_monitor'),
    setZoom: (factor: number) => invoke('plugin:window|set_zoom', { factor }),
    show: () => invoke('plugin:window|show'),
    hide: () => invoke('plugin:window|hide'),
    setFocus: () => invoke('plugin:window|set_focus'),
    isVisible: () => invoke('plugin:window|is_visible'),
    /** The colour the window and the view paint where the page has not (yet) painted; kept for the next start. */
    setBackgroundColor: (color: string) => invoke('plugin:window|set_background_color', { color }),
    onScaleChanged: (callback: (change: ScaleChange) => void) =>
      listen<ScaleChange>('window-scale-changed', (e) => callback(e.payload)),
  };

  /** Opens the file manager on the folder holding `path`, with the item selected. */
  const revealItemInDir = (path: string): Promise<void> => invoke('plugin:opener|reveal_item_in_dir', { path });

  /** Opens `url` in the desktop's default handler. */
  const openUrl = (url: string): Promise<void> => invoke('plugin:opener|open_url', { url });

  /** Drops every listener (the tests' stand-in starts each test with none). */
  const reset = (): void => listeners.clear();

  return { invoke, listen, dispatch, listenerCount, reset, appWindow, revealItemInDir, openUrl };
}
