import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
vi.mock('../bridge', () => import('../bridge.fake'));
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { fakeBridge } from '../bridge.fake';
import { safeDownloadUrl, UpdateModal } from './UpdateModal';

beforeEach(() => fakeBridge.reset());
afterEach(cleanup);

describe('update dialog', () => {
  it.each<[string | null, string | null]>([
    ['https://dl.example.test/valdorin.deb', 'https://dl.example.test/valdorin.deb'],
    [' http://dl.example.test/x ', 'http://dl.example.test/x'],
    ['javascript:alert(1)', null],
    ['file:///etc/passwd', null],
    ['data:text/html,<b>x</b>', null],
    ['dl.example.test/x', null],
    ['', null],
    [null, null],
  ])('download %j is offered as %j', (download, expected) => {
    expect(safeDownloadUrl(download)).toBe(expected);
    render(<UpdateModal version="2.6.0" notes={null} download={download} onClose={() => {}} />);
    expect(screen.queryByRole('button', { name: 'update' }) !== null).toBe(expected !== null);
    expect(screen.getByRole('button', { name: 'later' })).toBeTruthy();
  });

  it('opens through the native command and closes; a failed command falls back to a checked new window', async () => {
    const onClose = vi.fn();
    const opened = vi.spyOn(window, 'open').mockReturnValue(null);
    fakeBridge.answer('open_external_url', null);
    render(<UpdateModal version="2.6.0" notes={'Faster\nSmaller'} download="https://dl.example.test/a" onClose={onClose} />);
    fireEvent.click(screen.getByRole('button', { name: 'update' }));
    await waitFor(() => expect(onClose).toHaveBeenCalledTimes(1));
    expect(fakeBridge.callsOf('open_external_url')).toEqual([{ url: 'https://dl.example.test/a' }]);
    expect(opened).not.toHaveBeenCalled();
    fakeBridge.reject('open_external_url', 'no handler');
    fireEvent.click(screen.getByRole('button', { name: 'update' }));
    await waitFor(() => expect(onClose).toHaveBeenCalledTimes(2));
    expect(opened).toHaveBeenCalledWith('https://dl.example.test/a', '_blank', 'noopener,noreferrer');
  });
});
