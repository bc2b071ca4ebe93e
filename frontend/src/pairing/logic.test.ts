import { describe, expect, it } from 'vitest';
import { authorizeRequest, formatCountdown, lastDigit, pasteDigits, qrContent } from './logic';

describe('pairing rules', () => {
  it('the QR code names the first address, or "unknown" without one', () => {
    expect(qrContent({ addresses: ['192.168.1.20', '10.0.0.3'], port: 53317, code: '004211' })).toBe('corvessa://pair?ip=192.168.1.20&port=53317&code=004211');
    expect(qrContent({ addresses: [], port: 53318, code: '123456' })).toBe('corvessa://pair?ip=unknown&port=53318&code=123456');
  });

  it.each([
    [300, '5:00'],
    [61, '1:01'],
    [9, '0:09'],
    [0, '0:00'],
    [-3, '0:00'],
  ])('%d seconds count down as %s', (s, text) => {
    expect(formatCountdown(s)).toBe(text);
  });

  it.each([
    ['7', '7'],
    ['37', '7'],
    ['a', ''],
    ['4x', '4'],
    ['', ''],
  ])('a box given %j keeps %j', (typed, kept) => {
    expect(lastDigit(typed)).toBe(kept);
  });

  it.each([
    ['ab123cd456789', ['1', '2', '3', '4', '5', '6'], 5],
    ['12-3', ['1', '2', '3', '', '', ''], 3],
    ['none', ['', '', '', '', '', ''], 0],
  ])('pasting %j fills %j and focuses box %d', (text, digits, focus) => {
    expect(pasteDigits(text)).toEqual({ digits, focus });
  });

  it('the authorisation carries the subscription token, else the uuid, and the e-mail', () => {
    const tv = { ip: '127.0.0.1', port: 53317 };
    const a = authorizeRequest(tv, '123456', { subscribe_token: 'sub', uuid: 'uu', email: 'a@b.test' });
    expect(a.url).toBe('http://127.0.0.1:53317/pairing/authorize');
    expect(a.init.headers).toEqual({ 'Content-Type': 'application/json' });
    expect(JSON.parse(a.init.body)).toEqual({ code: '123456', token: 'sub', email: 'a@b.test' });
    expect(JSON.parse(authorizeRequest(tv, '1', { subscribe_token: '', uuid: 'uu', email: 'a@b.test' }).init.body).token).toBe('uu');
  });
});
