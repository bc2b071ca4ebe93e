/**
 * Stand-in for bridge.ts in unit tests: the same exports, with answers scripted
 * per command, every call recorded, and events pushed with emit().
 *
 * Swap it in from a test file:
 *   vi.mock('./bridge', () => import('./bridge.fake'));   // path relative to the test
 *   import { fakeBridge } from './bridge.fake';
 *   beforeEach(() => fakeBridge.reset());
 *
 * Arguments, results and payloads pass through JSON as they would over the real
 * bridge, so a value that does not survive serialisation shows up in tests too.
 * A command without a script rejects with "command <name> not found", as the
 * native side answers an unknown command.
 */
import type {
  BridgeEvent,
  EventCallback,
  InvokeArgs,
  MonitorInfo,
  PhysicalSize,
  ScaleChange,
  UnlistenFn,
} from './bridge';

export type { BridgeEvent, EventCallback, InvokeArgs, MonitorInfo, PhysicalSize, ScaleChange, UnlistenFn };

export interface RecordedCall {
  cmd: string;
  args: InvokeArgs;
}

/**
 * A scripted answer: a value to resolve with, or a function of the arguments and
 * the 1-based number of this call to the command; a function that throws (or
 * returns a rejected promise) makes invoke reject with what it threw.
 */
export type Answer = unknown | ((args: InvokeArgs, callNumber: number) => unknown);

type Script = { kind: 'answer'; answer: Answer } | { kind: 'reject'; error: unknown };

const scripts = new Map<string, Script>();
const calls: RecordedCall[] = [];
const listeners = new Map<string, Set<{ handler: EventCallback<unknown> }>>();

const throughJson = (value: unknown): unknown =>
  value === undefined ? null : JSON.parse(JSON.stringify(value));

async function run(script: Script | undefined, cmd: string, args: InvokeArgs): Promise<unknown> {
  if (!script) throw `command ${cmd} not found`;
  if (script.kind === 'reject') throw script.error;
  if (typeof script.answer === 'function') {
    const callNumber = calls.filter((c) => c.cmd === cmd).length;
    return throughJson(await script.answer(args, callNumber));
  }
  return throughJson(script.answer);
}

export async function invoke<T>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  const sent = throughJson(args) as InvokeArgs;
  calls.push({ cmd, args: sent });
  return (await run(scripts.get(cmd), cmd, sent)) as T;
}

export async function listen<T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  const listener = { handler: handler as EventCallback<unknown> };
  let registered = listeners.get(event);
  if (!registered) {
    registered = new Set();
    listeners.set(event, registered);
  }
  registered.add(listener);
  return () => {
    listeners.get(event)?.delete(listener);
  };
}

const windowCommand = (name: string) => `plugin:window|${name}`;

export const appWindow = {
  minimize: () => invoke<void>(windowCommand('minimize')),
  close: () => invoke<void>(windowCommand('close')),
  startDragging: () => invoke<void>(windowCommand('start_dragging')),
  innerSize: () => invoke<PhysicalSize>(windowCommand('inner_size')),
  setSize: (width: number, height: number) => invoke<void>(windowCommand('set_size'), { width, height }),
  scaleFactor: () => invoke<number>(windowCommand('scale_factor')),
  currentMonitor: () => invoke<MonitorInfo | null>(windowCommand('current_monitor')),
  setZoom: (factor: number) => invoke<void>(windowCommand('set_zoom'), { factor }),
  show: () => invoke<void>(windowCommand('show')),
  hide: () => invoke<void>(windowCommand('hide')),
  setFocus: () => invoke<void>(windowCommand('set_focus')),
  isVisible: () => invoke<boolean>(windowCommand('is_visible')),
  setBackgroundColor: (color: string) => invoke<void>(windowCommand('set_background_color'), { color }),
  onScaleChanged: (callback: (change: ScaleChange) => void) =>
    listen<ScaleChange>('window-scale-changed', (e) => callback(e.payload)),
};

export function revealItemInDir(path: string): Promise<void> {
  return invoke<void>('plugin:opener|reveal_item_in_dir', { path });
}

export function openUrl(url: string): Promise<void> {
  return invoke<void>('plugin:opener|open_url', { url });
}

/** Test controls. */
export const fakeBridge = {
  /** Every invoke so far, in order, with the arguments as sent. */
  calls: calls as readonly RecordedCall[],

  /** Scripts `cmd` to resolve with a value or with what a function returns. */
  answer(cmd: string, answer: Answer): void {
    scripts.set(cmd, { kind: 'answer', answer });
  },

  /** Scripts `cmd` to reject with `error` (a JSON error string, a plain text, an object). */
  reject(cmd: string, error: unknown): void {
    scripts.set(cmd, { kind: 'reject', error });
  },

  /** The arguments of each call of `cmd`, in order. */
  callsOf(cmd: string): InvokeArgs[] {
    return calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  },

  /** Delivers an event to its listeners now; returns how many received it. */
  emit(event: string, payload?: unknown): number {
    const registered = [...(listeners.get(event) ?? [])];
    const delivered = throughJson(payload);
    for (const listener of registered) listener.handler({ event, payload: delivered });
    return registered.length;
  },

  listenerCount(event: string): number {
    return listeners.get(event)?.size ?? 0;
  },

  /** Forgets scripts, calls and listeners. */
  reset(): void {
    scripts.clear();
    calls.length = 0;
    listeners.clear();
  },
};
