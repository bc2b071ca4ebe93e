import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
vi.mock('../bridge', () => import('../bridge.fake'));
import { act, cleanup, render } from '@testing-library/react';
import { fakeBridge } from '../bridge.fake';
import { resetWindowVisibilityForTests } from '../shell/useWindowVisibility';
import { FlagRain } from './FlagRain';

// jsdom draws nothing and lays nothing out: a canvas context that accepts every call, images
// that load at once, a pane of the size the test gives (0 x 0: not displayed) with a resize
// watch the test fires, and animation frames the test runs by hand.
function fakeBrowser({ reducedMotion, pane = { width: 640, height: 760 } }: { reducedMotion: boolean; pane?: { width: number; height: number } }) {
  vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockImplementation(() => pane.width);
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(() => pane.height);
  const watchers: (() => void)[] = [];
  const resize = (width: number, height: number) => {
    pane.width = width;
    pane.height = height;
    act(() => watchers.forEach((w) => w()));
  };
  // Every call answers the context itself, so gradients and the like accept their calls too.
  const ctx: object = new Proxy({}, { get: () => () => ctx });
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(ctx as unknown as CanvasRenderingContext2D);
  vi.stubGlobal(
    'Image',
    class {
      onload: (() => void) | null = null;
      set src(_: string) {
        queueMicrotask(() => this.onload?.());
      }
    },
  );
  vi.stubGlobal(
    'ResizeObserver',
    class {
      constructor(private readonly cb: () => void) {}
      observe() {
        watchers.push(this.cb);
      }
      disconnect() {
        watchers.splice(watchers.indexOf(this.cb), 1);
      }
    },
  );
  vi.stubGlobal('matchMedia', (query: string) => ({
    matches: reducedMotion && query.includes('reduce'),
    addEventListener() {},
    removeEventListener() {},
  }));
  const frames = new Map<number, FrameRequestCallback>();
  let id = 0;
  vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => (frames.set(++id, cb), id));
  vi.stubGlobal('cancelAnimationFrame', (n: number) => void frames.delete(n));
  let now = 0;
  const refresh = () => {
    now += 1000 / 30;
    const due = [...frames.values()];
    frames.clear();
    for (const cb of due) cb(now);
  };
  return { frames, refresh, resize };
}

const flagsLoaded = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));

describe('FlagRain on the page', () => {
  beforeEach(() => resetWindowVisibilityForTests());
  afterEach(() => cleanup());

  it('asks for no frame while the window is hidden and starts again when it shows', async () => {
    const b = fakeBrowser({ reducedMotion: false });
    render(<FlagRain />);
    await flagsLoaded();
    expect(b.frames.size).toBe(1);
    b.refresh();
    expect(b.frames.size).toBe(1);
    act(() => void fakeBridge.emit('window-visibility', { visible: false }));
    expect(b.frames.size).toBe(0);
    act(() => void fakeBridge.emit('window-visibility', { visible: true }));
    expect(b.frames.size).toBe(1);
  });

  it('does not start while hidden, and stops for good when unmounted', async () => {
    const b = fakeBrowser({ reducedMotion: false });
    act(() => void fakeBridge.emit('window-visibility', { visible: false }));
    const view = render(<FlagRain />);
    await flagsLoaded();
    expect(b.frames.size).toBe(0);
    act(() => void fakeBridge.emit('window-visibility', { visible: true }));
    expect(b.frames.size).toBe(1);
    view.unmount();
    expect(b.frames.size).toBe(0);
  });

  it('computes nothing while its pane is not displayed (narrow window), and rains once it is', async () => {
    const b = fakeBrowser({ reducedMotion: false, pane: { width: 0, height: 0 } });
    render(<FlagRain />);
    await flagsLoaded();
    expect(b.frames.size).toBe(0);
    b.resize(640, 760);
    expect(b.frames.size).toBe(1);
    b.refresh();
    expect(b.frames.size).toBe(1);
    // Narrowed again: the pane goes away and so do the frames.
    b.resize(0, 0);
    expect(b.frames.size).toBe(0);
  });

  it('under reduced motion shows the flags at rest without any animation frame', async () => {
    const b = fakeBrowser({ reducedMotion: true });
    render(<FlagRain />);
    await flagsLoaded();
    expect(b.frames.size).toBe(0);
    act(() => void fakeBridge.emit('window-visibility', { visible: false }));
    act(() => void fakeBridge.emit('window-visibility', { visible: true }));
    expect(b.frames.size).toBe(0);
  });

  it('without its flags, drifts its glows into place and then asks for no frames', async () => {
    const b = fakeBrowser({ reducedMotion: false });
    vi.stubGlobal(
      'Image',
      class {
        onerror: (() => void) | null = null;
        set src(_: string) {
          queueMicrotask(() => this.onerror?.());
        }
      },
    );
    render(<FlagRain />);
    await flagsLoaded();
    // The opening drift runs about 3.5 s at the capped rate, then the pane holds still.
    let refreshes = 0;
    while (b.frames.size > 0 && refreshes < 1000) {
      b.refresh();
      refreshes++;
    }
    expect(refreshes).toBeGreaterThan(90);
    expect(refreshes).toBeLessThan(150);
  });
});
