import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type Bridge = typeof import('./bridge');

// The transport is exercised with names and arguments outside the command table too.
const untyped = (bridge: Bridge) => bridge.invoke as unknown as (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

interface Sent {
  url: string;
  method: string;
  contentType: string | null;
  body: string;
}

type Reply = { status: number; body: string; type?: string };

// A stand-in for the app:// scheme handler: records each request and answers from
// `replies` by command name; unknown commands get what the native side sends.
let sent: Sent[];
let replies: Map<string, Reply>;

function commandOf(url: string): string {
  const prefix = 'app://localhost/ipc/';
  expect(url.startsWith(prefix)).toBe(true);
  return decodeURIComponent(url.slice(prefix.length));
}

async function fakeFetch(input: RequestInfo | URL, init?: RequestInit): Promise<Response> {
  const url = String(input);
  const headers = new Headers(init?.headers);
  sent.push({
    url,
    method: init?.method ?? 'GET',
    contentType: headers.get('Content-Type'),
    body: String(init?.body ?? ''),
  });
  const cmd = commandOf(url);
  const reply = replies.get(cmd) ?? {
    status: cmd === 'plugin:event|ready' ? 200 : 400,
    body: cmd === 'plugin:event|ready' ? 'null' : `command ${cmd} not found`,
    type: cmd === 'plugin:event|ready' ? 'application/json' : 'text/plain',
  };
  return new Response(reply.body, {
    status: reply.status,
    headers: { 'Content-Type': reply.type ?? 'application/json' },
  });
}

async function loadBridge(): Promise<Bridge> {
  vi.resetModules();
  return import('./bridge');
}

const readyCalls = () => sent.filter((s) => commandOf(s.url) === 'plugin:event|ready');

beforeEach(() => {
  sent = [];
  replies = new Map();
  vi.stubGlobal('fetch', vi.fn(fakeFetch));
  delete window.__corvessa_emit;
});

afterEach(() => {
  delete window.__corvessa_emit;
});

describe('invoke', () => {
  it('posts the JSON arguments to the percent-encoded command URL', async () => {
    const bridge = await loadBridge();
    const cases: Array<[string, Record<string, unknown> | undefined, string, string]> = [
      ['get_version', undefined, 'app://localhost/ipc/get_version', '{}'],
      ['wait_api_ready', { timeoutMs: 5000 }, 'app://localhost/ipc/wait_api_ready', '{"timeoutMs":5000}'],
      ['plugin:vpn|x', {}, 'app://localhost/ipc/plugin%3Avpn%7Cx', '{}'],
      ['plugin:window|set_size', { width: 1, height: 2 }, 'app://localhost/ipc/plugin%3Awindow%7Cset_size', '{"width":1,"height":2}'],
      ['name with spaces/and?odd#chars', { a: 'é' }, 'app://localhost/ipc/name%20with%20spaces%2Fand%3Fodd%23chars', '{"a":"é"}'],
    ];
    for (const [cmd, args] of cases) {
      replies.set(cmd, { status: 200, body: 'null' });
      await untyped(bridge)(cmd, args);
    }
    const calls = sent.filter((s) => commandOf(s.url) !== 'plugin:event|ready');
    expect(calls.map((s) => [s.url, s.body])).toEqual(cases.map(([, , url, body]) => [url, body]));
    for (const call of calls) {
      expect(call.method).toBe('POST');
      expect(call.contentType).toBe('application/json');
    }
    expect(calls.map((s) => commandOf(s.url))).toEqual(cases.map(([cmd]) => cmd));
  });

  it('resolves with the parsed result of a 200 answer', async () => {
    const bridge = await loadBridge();
    const results: Array<[string, unknown]> = [
      ['null', null],
      ['"2.5.1"', '2.5.1'],
      ['true', true],
      ['1.25', 1.25],
      ['{"b":1,"a":[1,"x",null]}', { b: 1, a: [1, 'x', null] }],
    ];
    for (const [body, value] of results) {
      replies.set('cmd', { status: 200, body });
      await expect(untyped(bridge)('cmd')).resolves.toEqual(value);
    }
  });

  it('rejects with the raw text or the parsed object of a 400 answer', async () => {
    const bridge = await loadBridge();
    const appError =
      '{"code":"E4005","category":"network","message":"expired","details":"d","timestamp":1700000000000}';
    const cases: Array<[Reply, unknown]> = [
      // The JSON error string stays a string: the page parses it itself.
      [{ status: 400, body: appError, type: 'text/plain; charset=utf-8' }, appError],
      [{ status: 400, body: 'invalid args `timeoutMs` for command `wait_api_ready`', type: 'text/plain' },
        'invalid args `timeoutMs` for command `wait_api_ready`'],
      [{ status: 400, body: '{"name":"x","kind":2}', type: 'application/json' }, { name: 'x', kind: 2 }],
      [{ status: 400, body: '"quoted"', type: 'application/json; charset=utf-8' }, 'quoted'],
      [{ status: 400, body: '', type: 'text/plain' }, ''],
      [{ status: 403, body: 'forbidden', type: 'text/plain' }, 'forbidden'],
    ];
    for (const [reply, expected] of cases) {
      replies.set('cmd', reply);
      await expect(untyped(bridge)('cmd')).rejects.toEqual(expected);
    }
    await expect(untyped(bridge)('no_such_command')).rejects.toBe('command no_such_command not found');
  });

  it('passes a transport failure on as the rejection', async () => {
    const bridge = await loadBridge();
    vi.stubGlobal('fetch', vi.fn(async () => {
      throw new TypeError('Load failed');
    }));
    await expect(untyped(bridge)('get_version')).rejects.toThrow('Load failed');
  });

  it('sends the plugin commands of the window and opener helpers', async () => {
    const bridge = await loadBridge();
    replies.set('plugin:window|inner_size', { status: 200, body: '{"width":1600,"height":1000}' });
    replies.set('plugin:window|current_monitor', { status: 200, body: 'null' });
    replies.set('plugin:window|scale_factor', { status: 200, body: '2' });
    replies.set('plugin:window|is_visible', { status: 200, body: 'false' });
    for (const cmd of ['minimize', 'close', 'start_dragging', 'set_size', 'set_zoom', 'show', 'hide', 'set_focus', 'set_background_color']) {
      replies.set(`plugin:window|${cmd}`, { status: 200, body: 'null' });
    }
    replies.set('plugin:opener|reveal_item_in_dir', { status: 200, body: 'null' });
    replies.set('plugin:opener|open_url', { status: 200, body: 'null' });
    sent = [];

    const w = bridge.appWindow;
    await expect(w.innerSize()).resolves.toEqual({ width: 1600, height: 1000 });
    await expect(w.currentMonitor()).resolves.toBeNull();
    await expect(w.scaleFactor()).resolves.toBe(2);
    await expect(w.isVisible()).resolves.toBe(false);
    await w.minimize();
    await w.close();
    await w.startDragging();
    await w.setSize(990, 648);
    await w.setZoom(0.9);
    await w.show();
    await w.hide();
    await w.setFocus();
    await w.setBackgroundColor('#1f1418');
    await bridge.revealItemInDir('/tmp/a b/logs.zip');
    await bridge.openUrl('https://example.invalid/?q=1');

    expect(sent.map((s) => [commandOf(s.url), JSON.parse(s.body)])).toEqual([
      ['plugin:window|inner_size', {}],
      ['plugin:window|current_monitor', {}],
      ['plugin:window|scale_factor', {}],
      ['plugin:window|is_visible', {}],
      ['plugin:window|minimize', {}],
      ['plugin:window|close', {}],
      ['plugin:window|start_dragging', {}],
      ['plugin:window|set_size', { width: 990, height: 648 }],
      ['plugin:window|set_zoom', { factor: 0.9 }],
      ['plugin:window|show', {}],
      ['plugin:window|hide', {}],
      ['plugin:window|set_focus', {}],
      ['plugin:window|set_background_color', { color: '#1f1418' }],
      ['plugin:opener|reveal_item_in_dir', { path: '/tmp/a b/logs.zip' }],
      ['plugin:opener|open_url', { url: 'https://example.invalid/?q=1' }],
    ]);
  });
});

describe('events', () => {
  it('installs the emitter before announcing readiness, exactly once', async () => {
    let emitterAtReady: unknown;
    vi.stubGlobal('fetch', vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
      if (commandOf(String(input)) === 'plugin:event|ready') emitterAtReady = window.__corvessa_emit;
      return fakeFetch(input, init);
    }));
    const bridge = await loadBridge();
    expect(typeof window.__corvessa_emit).toBe('function');
    expect(emitterAtReady).toBe(window.__corvessa_emit);

    replies.set('cmd', { status: 200, body: 'null' });
    const unlisten = await bridge.listen('x', () => {});
    await untyped(bridge)('cmd');
    unlisten();
    await untyped(bridge)('cmd');
    expect(readyCalls()).toHaveLength(1);
    expect(readyCalls()[0]).toMatchObject({ method: 'POST', body: '{}' });
  });

  it('reports a refused readiness call instead of throwing at load', async () => {
    replies.set('plugin:event|ready', { status: 403, body: 'forbidden', type: 'text/plain' });
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    await loadBridge();
    await vi.waitFor(() => expect(errors).toHaveBeenCalled());
    expect(String(errors.mock.calls[0].join(' '))).toContain('forbidden');
  });

  it('delivers parsed payloads to the handlers of that event only', async () => {
    const bridge = await loadBridge();
    const traffic: unknown[] = [];
    const status: unknown[] = [];
    await bridge.listen('traffic-update', (e) => traffic.push(e));
    await bridge.listen('core-status-change', (e) => status.push(e.payload));

    const emit = window.__corvessa_emit!;
    emit('traffic-update', '{"up":1,"down":2}');
    emit('core-status-change', '{"coreRunning":true,"connected":false}');
    emit('window-visibility', '{"visible":false}'); // nobody listens: dropped
    emit('traffic-update', 'null');

    expect(traffic).toEqual([
      { event: 'traffic-update', payload: { up: 1, down: 2 } },
      { event: 'traffic-update', payload: null },
    ]);
    expect(status).toEqual([{ coreRunning: true, connected: false }]);
  });

  it('unlisten removes only its own registration and is safe to repeat', async () => {
    const bridge = await loadBridge();
    const got: string[] = [];
    const handler = (e: { payload: string }) => got.push(`shared:${e.payload}`);
    const first = await bridge.listen('e', handler);
    await bridge.listen('e', handler);
    const other = await bridge.listen<string>('e', (e) => got.push(`other:${e.payload}`));

    window.__corvessa_emit!('e', '"1"');
    first();
    first();
    other();
    window.__corvessa_emit!('e', '"2"');

    expect(got).toEqual(['shared:1', 'shared:1', 'other:1', 'shared:2']);
  });

  it('keeps delivering when a handler throws or unlistens another during dispatch', async () => {
    const bridge = await loadBridge();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const got: string[] = [];
    let unlistenLast: () => void = () => {};
    await bridge.listen('e', () => {
      throw new Error('boom');
    });
    await bridge.listen('e', () => {
      got.push('second');
      unlistenLast();
    });
    unlistenLast = await bridge.listen('e', () => got.push('last'));

    window.__corvessa_emit!('e', '{}');
    window.__corvessa_emit!('e', '{}');

    expect(got).toEqual(['second', 'second']);
    expect(errors).toHaveBeenCalledTimes(2);
  });

  it('passes the scale factor of a scale change to onScaleChanged', async () => {
    const bridge = await loadBridge();
    const factors: number[] = [];
    const stop = await bridge.appWindow.onScaleChanged((change) => factors.push(change.scaleFactor));
    window.__corvessa_emit!('window-scale-changed', '{"scaleFactor":2}');
    stop();
    window.__corvessa_emit!('window-scale-changed', '{"scaleFactor":1}');
    expect(factors).toEqual([2]);
  });
});
