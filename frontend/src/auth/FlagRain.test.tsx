import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
vi.mock('../bridge', () => import('../bridge.fake'));
import { act, cleanup, render } from '@testing-library/react';
import { fakeBridge } from '../bridge.fake';
import { resetWindowVisibilityForTests } from '../shell/useWindowVisibility';
import { FlagRain } from './FlagRain';

// jsdom draws nothing: a canvas context that accepts every call, images that load at once,
// a resize watch that never fires, and animation frames the test runs by hand.
function fakeBrowser({ reducedMotion }: { reducedMotion: boolean }) {
  const ctx = new Proxy({}, { get: () => () => {} });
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
  vi.stubGlobal('ResizeObserver', class { observe() {} disconnect() {} });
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
  return { frames, refresh };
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

  it('under reduced motion shows the flags at rest without any animation frame', async () => {
    const b = fakeBrowser({ reducedMotion: true });
    render(<FlagRain />);
    await flagsLoaded();
    expect(b.frames.size).toBe(0);
    act(() => void fakeBridge.emit('window-visibility', { visible: false }));
    act(() => void fakeBridge.emit('window-visibility', { visible: true }));
    expect(b.frames.size).toBe(0);
  });
});
