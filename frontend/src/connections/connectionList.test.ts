import { describe, expect, it } from 'vitest';
import { applyPoll, byTraffic, CLOSED_KEPT, EMPTY_POLL, formatSize, formatSpeed, searchConnections, type ConnectionRecord, type PollState } from './connectionList';

const conn = (id: string, upload: number, download: number, extra: Partial<ConnectionRecord> = {}): ConnectionRecord => ({
  id,
  host: `${id}.test`,
  destinationIp: '127.0.0.1',
  network: 'tcp',
  connType: 'HTTP',
  chains: ['DIRECT'],
  upload,
  download,
  ...extra,
});

const poll = (state: PollState, ...connections: ConnectionRecord[]) => applyPoll(state, { connections, uploadTotal: 7, downloadTotal: 9 });

describe('polls', () => {
  it('derives speeds from counter growth over the interval, never below zero, zero when first seen', () => {
    let s = poll(EMPTY_POLL, conn('a', 1000, 5000));
    expect(s.active[0]).toMatchObject({ curUpload: 0, curDownload: 0, moving: false });
    s = poll(s, conn('a', 1150, 9000), conn('b', 10, 10));
    expect(s.active.find((c) => c.id === 'a')).toMatchObject({ curUpload: 75, curDownload: 2000, moving: true });
    expect(s.active.find((c) => c.id === 'b')).toMatchObject({ curUpload: 0, curDownload: 0 });
    s = poll(s, conn('a', 100, 9050), conn('b', 10, 10));
    expect(s.active.find((c) => c.id === 'a')).toMatchObject({ curUpload: 0, curDownload: 25, moving: false });
    expect([s.uploadTotal, s.downloadTotal]).toEqual([7, 9]);
  });

  it('keeps an unchanged entry as the same object, so its row is not drawn again', () => {
    const s1 = poll(poll(EMPTY_POLL, conn('a', 1, 1)), conn('a', 1, 1));
    const s2 = poll(s1, conn('a', 1, 1), conn('b', 1, 1));
    expect(s2.active[0]).toBe(s1.active[0]);
  });

  it('moves a vanished connection to the closed list once, with zero speeds; its id may come back', () => {
    let s = poll(poll(EMPTY_POLL, conn('a', 0, 0), conn('b', 0, 0)), conn('a', 500, 500), conn('b', 1, 1));
    s = poll(s, conn('b', 2, 2));
    expect(s.closed).toHaveLength(1);
    expect(s.closed[0]).toMatchObject({ id: 'a', upload: 500, download: 500, curUpload: 0, curDownload: 0, moving: false });
    s = poll(s, conn('b', 3, 3));
    expect(s.closed).toHaveLength(1);
    s = poll(s, conn('a', 0, 0), conn('b', 3, 3));
    expect(s.active.map((c) => c.id)).toEqual(['a', 'b']);
    expect(s.closed.map((c) => c.id)).toEqual(['a']);
  });

  it(`keeps the last ${CLOSED_KEPT} closed connections, the oldest dropped first`, () => {
    let s = EMPTY_POLL;
    for (let i = 0; i < CLOSED_KEPT + 1; i++) s = poll(s, conn(`c${i}`, 0, 0));
    s = poll(s);
    expect(s.closed).toHaveLength(CLOSED_KEPT);
    expect(s.closed[0].id).toBe('c1');
    expect(s.closed.at(-1)?.id).toBe(`c${CLOSED_KEPT}`);
  });

  it('reads an answer without connections (the core sends null) as none', () => {
    const s = applyPoll(poll(EMPTY_POLL, conn('a', 0, 0)), { connections: null, uploadTotal: 1, downloadTotal: 2 });
    expect(s.active).toEqual([]);
    expect(s.closed.map((c) => c.id)).toEqual(['a']);
  });
});

describe('search and order', () => {
  const list = poll(
    EMPTY_POLL,
    conn('a', 10, 10, { host: 'Video.Example.com', chains: ['node-1', 'Streaming'] }),
    conn('b', 500, 0, { host: '', destinationIp: '10.1.2.3', chains: [] }),
    conn('c', 1, 1, { host: 'mail.test', chains: ['DIRECT'] }),
  ).active;
  it.each([
    ['example', ['a']],
    ['10.1.2', ['b']],
    ['streaming', ['a']], // only a chain entry matches
    ['', ['a', 'b', 'c']],
    ['none', []],
  ])('"%s" finds %j', (search, ids) => {
    expect(searchConnections(list, search).map((c) => c.id)).toEqual(ids);
  });
  it('puts the largest transfer first', () => {
    expect(byTraffic(list).map((c) => c.id)).toEqual(['b', 'a', 'c']);
  });
});

describe('formats', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1024 * 1024, '1.0 MB'],
    [1024 ** 3 * 2.5, '2.50 GB'],
  ])('%d bytes read %s', (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
    expect(formatSpeed(bytes)).toBe(`${text}/s`);
  });
});
