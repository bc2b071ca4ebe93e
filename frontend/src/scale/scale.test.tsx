import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
vi.mock('../bridge', () => import('../bridge.fake'));
import { act, cleanup, renderHook, waitFor } from '@testing-library/react';
import { fakeBridge } from '../bridge.fake';
import { computeAutoScale, windowSizeFor } from './autoScale';
import { UiScaleProvider, useUiScale } from './UiScaleProvider';

beforeEach(() => {
  fakeBridge.reset();
  localStorage.clear();
  fakeBridge.answer('plugin:window|set_zoom', null);
  fakeBridge.answer('plugin:window|set_size', null);
});
afterEach(cleanup);

describe('automatic scale', () => {
  it.each([
    [2560, 1440, 1],
    [1920, 1080, 0.9],
    [1366, 768, 0.64],
    [1280, 720, 0.6],
    [1024, 600, 0.5],
    [3840, 2160, 1],
    [800, 600, 0.5],
  ])('%i x %i gives %f', (w, h, scale) => {
    expect(computeAutoScale(w, h)).toBeCloseTo(scale, 2);
  });
  it('sizes the window from the design size', () => {
    expect(windowSizeFor(0.9)).toEqual({ width: 990, height: 648 });
    expect(windowSizeFor(1.25)).toEqual({ width: 1375, height: 900 });
  });
});

const monitor = (width: number, height: number, scaleFactor: number) => {
  fakeBridge.answer('plugin:window|current_monitor', { width, height, scaleFactor });
  fakeBridge.answer('plugin:window|scale_factor', scaleFactor);
};
const mount = () => renderHook(() => useUiScale(), { wrapper: UiScaleProvider });
const applied = () =>
  fakeBridge.calls.filter((c) => c.cmd === 'plugin:window|set_zoom' || c.cmd === 'plugin:window|set_size').map((c) => [c.cmd.split('|')[1], c.args]);

describe('interface scale', () => {
  it('applies the automatic scale of a HiDPI monitor: zoom, then window size', async () => {
    monitor(3840, 2160, 2);
    const { result } = mount();
    await waitFor(() => expect(applied()).toHaveLength(2));
    expect(applied()).toEqual([['set_zoom', { factor: 0.9 }], ['set_size', { width: 990, height: 648 }]]);
    expect(result.current).toMatchObject({ scale: 0.9, isAuto: true });
    expect(localStorage.getItem('ui-scale-preference')).toBeNull();

    // Moving to a monitor of another density recomputes while automatic.
    monitor(1366, 768, 1);
    await act(async () => void fakeBridge.emit('window-scale-changed', { scaleFactor: 1 }));
    await waitFor(() => expect(result.current?.scale).toBeCloseTo(0.64, 2));
  });

  it('a stored manual step is applied without asking for the monitor and ignores scale changes', async () => {
    localStorage.setItem('ui-scale-preference', JSON.stringify({ scale: 1.1, isAuto: false }));
    monitor(1920, 1080, 1);
    const { result } = mount();
    await waitFor(() => expect(applied()).toHaveLength(2));
    expect(applied()[1]).toEqual(['set_size', { width: 1210, height: 792 }]);
    expect(fakeBridge.callsOf('plugin:window|current_monitor')).toHaveLength(0);
    expect(result.current).toMatchObject({ scale: 1.1, isAuto: false });
    await act(async () => void fakeBridge.emit('window-scale-changed', { scaleFactor: 2 }));
    expect(applied()).toHaveLength(2);
  });

  it('manual, automatic and reset choices are stored', async () => {
    monitor(1920, 1080, 1);
    const { result } = mount();
    await waitFor(() => expect(result.current?.isAuto).toBe(true));
    act(() => result.current!.setScale(3));
    expect(result.current).toMatchObject({ scale: 1.25, isAuto: false });
    expect(JSON.parse(localStorage.getItem('ui-scale-preference')!)).toEqual({ scale: 1.25, isAuto: false });
    act(() => result.current!.setAutoScale());
    await waitFor(() => expect(result.current?.isAuto).toBe(true));
    expect(JSON.parse(localStorage.getItem('ui-scale-preference')!)).toEqual({ scale: 0.9, isAuto: true });
    act(() => result.current!.resetScale());
    expect(JSON.parse(localStorage.getItem('ui-scale-preference')!)).toEqual({ scale: 1, isAuto: false });
  });

  it('with no monitor or failing window calls the scale stays 1 and automatic; unreadable preferences count as none', async () => {
    localStorage.setItem('ui-scale-preference', '{broken');
    fakeBridge.answer('plugin:window|current_monitor', null);
    const { result } = mount();
    await waitFor(() => expect(fakeBridge.callsOf('plugin:window|current_monitor')).toHaveLength(1));
    expect(result.current).toMatchObject({ scale: 1, isAuto: true });
    expect(applied()).toHaveLength(0);
    cleanup();

    fakeBridge.reset();
    localStorage.setItem('ui-scale-preference', JSON.stringify({ scale: 0.8, isAuto: false }));
    fakeBridge.reject('plugin:window|set_zoom', 'no view');
    fakeBridge.answer('plugin:window|set_size', null);
    mount();
    // A refused zoom still resizes the window.
    await waitFor(() => expect(fakeBridge.callsOf('plugin:window|set_size')).toEqual([{ width: 880, height: 576 }]));
  });

  it('outside the desktop variant there is no scale', () => {
    expect(renderHook(() => useUiScale()).result.current).toBeNull();
  });
});
