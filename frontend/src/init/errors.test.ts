import { describe, expect, it } from 'vitest';
import { getErrorMessage, isSessionExpired, parseAppError } from './errors';
import { buildChatUrl } from './OssConfigProvider';

describe('parseAppError', () => {
  const full = JSON.stringify({ code: 'E4005', category: 'auth', message: '登录已过期', details: 'token', timestamp: 17 });
  const cases: Array<[string, unknown, object]> = [
    ['JSON error string', full, { code: 'E4005', category: 'auth', message: '登录已过期', details: 'token', timestamp: 17 }],
    ['JSON without category or message', '{"code":"E3003"}', { code: 'E3003', category: 'unknown', message: '{"code":"E3003"}' }],
    ['empty details and a text timestamp are left out', '{"code":"E1","message":"m","details":"","timestamp":"5"}', { code: 'E1', category: 'unknown', message: 'm' }],
    ['JSON without code', '{"message":"x"}', { code: 'UNKNOWN', category: 'unknown', message: '{"message":"x"}' }],
    ['JSON with an empty code', '{"code":"","message":"x"}', { code: 'UNKNOWN', category: 'unknown', message: '{"code":"","message":"x"}' }],
    ['plain argument error', 'invalid args `timeoutMs` for command `wait_api_ready`', { code: 'UNKNOWN', category: 'unknown', message: 'invalid args `timeoutMs` for command `wait_api_ready`' }],
    ['object with code', { code: 'E5002', category: 'business' }, { code: 'E5002', category: 'business', message: '' }],
    ['Error object', new Error('boom'), { code: 'UNKNOWN', category: 'unknown', message: 'boom' }],
    ['null', null, { code: 'UNKNOWN', category: 'unknown', message: '' }],
    ['number', 42, { code: 'UNKNOWN', category: 'unknown', message: '42' }],
  ];
  it.each(cases)('%s', (_name, input, expected) => {
    expect(parseAppError(input)).toEqual(expected);
  });

  it('gives the fallback for an empty message and recognises an expired session', () => {
    expect(getErrorMessage(null)).toBe('未知错误');
    expect(getErrorMessage('', 'fallback')).toBe('fallback');
    expect(getErrorMessage(full)).toBe('登录已过期');
    expect(isSessionExpired(parseAppError(full))).toBe(true);
    expect(isSessionExpired(parseAppError('{"code":"E4004"}'))).toBe(false);
  });
});

describe('buildChatUrl', () => {
  const cases: Array<[string, string | null | undefined, string | undefined, string | undefined, string | null]> = [
    ['no chat configured', null, 'a@b.test', 'u', null],
    ['empty id', '', 'a@b.test', 'u', null],
    ['full address, only an e-mail', 'https://chat.example.test/room', 'a+b@c.test', undefined, 'https://chat.example.test/room?email=a%2Bb%40c.test'],
    ['full address, both', 'http://chat.example.test/', 'a@c.test', 'u-1', 'http://chat.example.test/?email=a%40c.test&uuid=u-1'],
    ['full address, neither', 'https://chat.example.test/room', undefined, undefined, 'https://chat.example.test/room'],
    ['account id', 'abc-123', 'a@c.test', 'u-1', 'https://go.crisp.chat/chat/embed/?website_id=abc-123&user_email=a%40c.test&user_nickname=u-1'],
    ['account id, no user', 'abc-123', undefined, undefined, 'https://go.crisp.chat/chat/embed/?website_id=abc-123'],
    ['other scheme counts as an id', 'ftp://x', undefined, undefined, 'https://go.crisp.chat/chat/embed/?website_id=ftp%3A%2F%2Fx'],
  ];
  it.each(cases)('%s', (_name, crispId, email, uuid, expected) => {
    expect(buildChatUrl({ crispId }, email, uuid)).toBe(expected);
  });
  it('without a configuration there is no chat', () => {
    expect(buildChatUrl(null, 'a@b.test')).toBeNull();
  });
});
