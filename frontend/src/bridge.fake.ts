/**
 * Stand-in for bridge.ts in unit tests: the real bridge logic (bridgeCore.ts) over a
 * scripted transport, with answers scripted per command, every call recorded, and
 * events pushed with emit().
 *
 * Swap it in from a test file:
 *   vi.mock('./bridge', () => import('./bridge.fake'));   // path relative to the test
 *   import { fakeBridge } from './bridge.fake';
 *   beforeEach(() => fakeBridge.reset());
 *
 * Only the transport differs: arguments go out as the same JSON text, answers come
 * back as a 200 with the JSON result or a 400 with the rejection (plain text for a
 * string, JSON for anything else), and events go through the same delivery as the
 * native side's. A value that does not survive serialisation shows up in tests too.
 * A command without a script rejects with "command <name> not found", as the native
 * side answers an unknown command.
 */
import { createBridge, type InvokeArgs, type Transport, type TransportReply } from './bridgeCore';
import type { CommandName } from './commands';

export type * from './bridgeCore';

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

const resolved = (value: unknown): TransportReply => ({
  status: 200,
  contentType: 'application/json',
  body: JSON.stringify(value ?? null),
});

const rejected = (error: unknown): TransportReply =>
  typeof error === 'string'
    ? { status: 400, contentType: 'text/plain; charset=utf-8', body: error }
    : { status: 400, contentType: 'application/json', body: JSON.stringify(error ?? null) };

const scriptedTransport: Transport = async (cmd, body) => {
  const args = JSON.parse(body) as InvokeArgs;
  calls.push({ cmd, args });
  const script = scripts.get(cmd);
  if (!script) return rejected(`command ${cmd} not found`);
  if (script.kind === 'reject') return rejected(script.error);
  if (typeof script.answer !== 'function') return resolved(script.answer);
  const callNumber = calls.filter((c) => c.cmd === cmd).length;
  try {
    return resolved(await script.answer(args, callNumber));
  } catch (error) {
    return rejected(error);
  }
};

const bridge = createBridge(scriptedTransport);

export const { invoke, listen, appWindow, revealItemInDir, openUrl } = bridge;

/** Test controls. */
export const fakeBridge = {
  /** Every invoke so far, in order, with the arguments as sent. */
  calls: calls as readonly RecordedCall[],

  /** Scripts `cmd` to resolve with a value or with what a function returns. */
  answer(cmd: CommandName, answer: Answer): void {
    scripts.set(cmd, { kind: 'answer', answer });
  },

  /** Scripts `cmd` to reject with `error` (a JSON error string, a plain text, an object). */
  reject(cmd: CommandName, error: unknown): void {
    scripts.set(cmd, { kind: 'reject', error });
  },

  /** The arguments of each call of `cmd`, in order. */
  callsOf(cmd: CommandName): InvokeArgs[] {
    return calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  },

  /** Delivers an event to its listeners now, as the native side does; returns how many received it. */
  emit(event: string, payload?: unknown): number {
    const count = bridge.listenerCount(event);
    bridge.dispatch(event, JSON.stringify(payload ?? null));
    return count;
  },

  listenerCount(event: string): number {
    return bridge.listenerCount(event);
  },

  /** Forgets scripts, calls and listeners. */
  reset(): void {
    scripts.clear();
    calls.length = 0;
    bridge.reset();
  },
};
