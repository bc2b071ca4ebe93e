import { describe, expect, it } from 'vitest';
import { delayBadge } from './TVCountriesView';
import { formatTvBytes, formatTvClock } from './TVHome';
import { nextTvLanguage, tvLanguageLabel } from './TVSettingsView';
import { actionOfKey, nextFocus, stageScale, type Box, type Direction } from './navigation';

const box = (left: number, top: number, w = 100, h = 60): Box => ({ left, top, right: left + w, bottom: top + h });
// A 4-column grid of 100 x 60 cards with 20 px gaps, and a short last row.
const GRID = [box(0, 0), box(120, 0), box(240, 0), box(360, 0), box(0, 80), box(120, 80), box(240, 80)];

describe('remote-control focus moves', () => {
  it.each([
    [1, 'right', 2],
    [1, 'left', 0],
    [3, 'right', -1],
    [0, 'left', -1],
    [1, 'down', 5],
    [3, 'down', 6],
    [5, 'up', 1],
    [0, 'up', -1],
    // The short last row: the card up and to the right lies in that direction too.
    [6, 'right', 3],
  ] as [number, Direction, number][])('from card %d, %s goes to %d', (from, direction, to) => {
    expect(nextFocus(GRID[from], GRID, direction, from)).toBe(to);
  });

  it('allows 5 px of overlap, and the nearer in line wins over the nearer in gap', () => {
    const current = box(0, 0, 100, 100);
    expect(nextFocus(current, [box(96, 0)], 'right')).toBe(0);
    expect(nextFocus(current, [box(94, 0)], 'right')).toBe(-1);
    // Gap 10 but 200 px off-axis (score 110) against gap 50 in line (score 50).
    expect(nextFocus(current, [box(110, 220, 100, 60), box(150, 20, 100, 60)], 'right')).toBe(1);
    // Equal scores: the first in document order.
    expect(nextFocus(current, [box(120, 0, 100, 100), box(120, 0, 100, 100)], 'right')).toBe(0);
  });

  it.each([
    ['ArrowUp', 'up'],
    ['Dpad-down', 'down'],
    ['ArrowLeft', 'left'],
    ['Dpad-right', 'right'],
    [' ', 'enter'],
    ['Dpad-center', 'enter'],
    ['Backspace', 'back'],
    ['GoBack', 'back'],
    ['ContextMenu', 'menu'],
    ['a', null],
  ])('the key %j means %s', (key, action) => {
    expect(actionOfKey(key)).toBe(action);
  });

  it.each([
    [1280, 720, 2 / 3],
    [1920, 1200, 1],
    [3840, 2160, 2],
    [0, 720, null],
    [Number.NaN, 720, null],
  ])('a %d x %d screen scales the stage by %s', (w, h, s) => {
    const got = stageScale(w, h);
    if (s === null) expect(got).toBeNull();
    else expect(got).toBeCloseTo(s, 6);
  });
});

describe('television texts', () => {
  it.each([
    [undefined, null],
    [-1, { text: 'timeout', tone: 'rose' }],
    [200, { text: '200ms', tone: 'emerald' }],
    [201, { text: '201ms', tone: 'amber' }],
    [501, { text: '501ms', tone: 'rose' }],
  ])('a delay of %s shows %o', (delay, badge) => {
    expect(delayBadge(delay)).toEqual(badge);
  });

  it('bytes and clock', () => {
    expect([formatTvBytes(1023), formatTvBytes(1536), formatTvBytes(5 * 1_048_576), formatTvBytes(3 * 1_073_741_824)]).toEqual(['1023 B', '1.5 KB', '5.0 MB', '3.00 GB']);
    expect([formatTvClock(59), formatTvClock(61), formatTvClock(3661)]).toEqual(['0:59', '1:01', '1:01:01']);
  });

  it('the language switch goes between Chinese and English', () => {
    expect([nextTvLanguage('zh-CN'), nextTvLanguage('en'), nextTvLanguage('jp'), nextTvLanguage('zh-TW')]).toEqual(['en', 'zh-CN', 'zh-CN', 'zh-CN']);
    expect([tvLanguageLabel('zh-TW'), tvLanguageLabel('zh-CN'), tvLanguageLabel('de')]).toEqual(['中文', '中文', 'English']);
  });
});
