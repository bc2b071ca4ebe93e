/**
 * The page's only way to reach the native side.
 *
 * Commands: POST app://localhost/ipc/<command> with the JSON arguments as body.
 * A 200 answer carries the JSON result; a 400 answer carries the rejection value,
 * as plain text (the JSON error string or an argument error) or, when it is an
 * object, as JSON. Any other status (403 for a refused caller) rejects with the text.
 * The commands, their arguments and results are typed by the table in commands.ts.
 *
 * Events: the native side calls window.__corvessa_emit(event, payloadJson) with
 * the payload as JSON text; no script is ever built from data.
 *
 * Screens import only this module, so tests can swap in bridge.fake.ts, which runs
 * the same bridge logic (bridgeCore.ts) over a scripted transport.
 */
import { createBridge, type Transport } from './bridgeCore';

export type * from './bridgeCore';

declare global {
  interface Window {
    __corvessa_emit?: (event: string, payloadJson: string) => void;
  }
}

const IPC_BASE = 'app://localhost/ipc/';

const schemeTransport: Transport = async (command, body) => {
  const response = await fetch(IPC_BASE + encodeURIComponent(command), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body,
  });
  const text = await response.text();
  return { status: response.status, contentType: response.headers.get('Content-Type') ?? '', body: text };
};

const bridge = createBridge(schemeTransport);

export const { invoke, listen, appWindow, revealItemInDir, openUrl } = bridge;

// Install the event entry point as soon as the page loads this module, then tell
// the native side it may deliver the events it held back until now.
window.__corvessa_emit = bridge.dispatch;
invoke('plugin:event|ready').catch((error: unknown) => {
  console.error('event channel not confirmed by the native side:', error);
});
