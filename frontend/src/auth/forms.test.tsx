import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
vi.mock('../bridge', () => import('../bridge.fake'));
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useEffect, type ReactNode } from 'react';
import { fakeBridge } from '../bridge.fake';
import { OssConfigProvider, useOssConfig } from '../init/OssConfigProvider';
import type { RemoteConfig } from '../init/types';
import { composeEmail, WAITING_TEXT } from './formParts';
import { LoginForm } from './LoginForm';
import { RegisterForm } from './RegisterForm';
import { ResetPasswordForm } from './ResetPasswordForm';
import type { CommandName } from '../commands';

const USER = { email: 'ada@example.test' };
const READY: RemoteConfig = { bestApi: 'https://api.example.test' };
const appError = (message: string) => JSON.stringify({ code: 'E4003', category: 'network', message });

function Seed({ config, children }: { config: RemoteConfig | null; children: ReactNode }) {
  const { setConfig } = useOssConfig();
  useEffect(() => setConfig(config), [config, setConfig]);
  return <>{children}</>;
}
const renderWith = (config: RemoteConfig | null, form: ReactNode) =>
  render(
    <OssConfigProvider>
      <Seed config={config}>{form}</Seed>
    </OssConfigProvider>,
  );

async function flush() {
  for (let i = 0; i < 5; i++) await act(() => vi.advanceTimersByTimeAsync(0));
}
const type = (el: HTMLElement, value: string) => fireEvent.change(el, { target: { value } });
const enter = (el: HTMLElement) => fireEvent.keyDown(el, { key: 'Enter' });
const field = (id: string) => document.getElementById(id) as HTMLInputElement;
const step = () => document.querySelector('[data-step]')?.getAttribute('data-step');
const alertText = () => screen.queryByRole('alert')?.textContent ?? null;

beforeEach(() => {
  fakeBridge.reset();
  vi.useFakeTimers();
  // Discovery of the forms that start it themselves stays pending: the seeded configuration decides.
  fakeBridge.answer('init_oss_config', () => new Promise(() => {}));
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('address with a suffix list', () => {
  it.each([
    ['ada', '@corp.test', 'ada@corp.test'],
    ['ada', 'corp.test', 'ada@corp.test'],
    ['a@d@a', 'corp.test', 'ada@corp.test'],
    ['', '@corp.test', ''],
    ['@', '@corp.test', ''],
  ])('%j + %j = %j', (name, suffix, expected) => expect(composeEmail(name, suffix)).toBe(expected));

  it('never lets a typed at sign reach the address, and a bare suffix still gives a well-formed one', async () => {
    fakeBridge.answer('login', USER);
    const onSuccess = vi.fn();
    renderWith({ ...READY, emailWhitelistSuffix: ['corp.test', '@mail.test'] }, <LoginForm onSuccess={onSuccess} onForgotPassword={() => {}} />);
    await flush();
    type(field('email'), 'ada@evil.test');
    expect(field('email').value).toBe('adaevil.test');
    type(field('email'), 'ada');
    fireEvent.change(screen.getByLabelText('suffix'), { target: { value: '@mail.test' } });
    enter(field('email'));
    await flush();
    expect(screen.getByTestId('email-chip').textContent).toBe('ada@mail.test');
    type(field('password'), 'pw');
    enter(field('password'));
    await flush();
    expect(fakeBridge.callsOf('login')).toEqual([{ email: 'ada@mail.test', password: 'pw' }]);
    expect(onSuccess).toHaveBeenCalledWith(USER);
  });
});

describe('sign-in form', () => {
  it('goes through its two steps; back clears the password; errors show the panel message or the fallback', async () => {
    const onSuccess = vi.fn();
    renderWith(READY, <LoginForm onSuccess={onSuccess} onForgotPassword={() => {}} />);
    await flush();
    enter(field('email'));
    expect(step()).toBe('0');
    type(field('email'), 'ada@example.test');
    enter(field('email'));
    expect(step()).toBe('1');
    type(field('password'), 'wrong');
    fireEvent.click(screen.getByRole('button', { name: 'back' }));
    expect(step()).toBe('0');
    enter(field('email'));
    expect(field('password').value).toBe('');
    for (const [rejection, shown] of [[appError('邮箱或密码错误'), '邮箱或密码错误'], [JSON.stringify({ code: 'E1', message: '' }), 'login_failed']]) {
      fakeBridge.reject('login', rejection);
      type(field('password'), 'pw');
      enter(field('password'));
      await flush();
      expect(alertText()).toBe(shown);
      expect(step()).toBe('1');
    }
    // Enter on an empty field only clears the error.
    type(field('password'), '');
    enter(field('password'));
    expect(alertText()).toBeNull();
    expect(onSuccess).not.toHaveBeenCalled();
  });

  it('waits for the configuration: shows the waiting line and refuses to go on with it as error', async () => {
    renderWith(null, <LoginForm onSuccess={() => {}} onForgotPassword={() => {}} />);
    await flush();
    expect(screen.getByTestId('waiting-line').textContent).toBe(WAITING_TEXT);
    type(field('email'), 'ada@example.test');
    enter(field('email'));
    expect(step()).toBe('0');
    expect(alertText()).toBe(WAITING_TEXT);
  });
});

describe('registration form', () => {
  it('three steps with the code countdown; a failed send starts none; back keeps the code', async () => {
    const onSuccess = vi.fn();
    fakeBridge.reject('send_email_verify', appError('发送过于频繁'));
    renderWith(READY, <RegisterForm onSuccess={onSuccess} />);
    await flush();
    type(field('email'), 'ada@example.test');
    enter(field('email'));
    const send = screen.getByTestId('send-code') as HTMLButtonElement;
    fireEvent.click(send);
    await flush();
    expect(alertText()).toBe('发送过于频繁');
    expect(send.textContent).toBe('send_code');
    expect(send.disabled).toBe(false);

    fakeBridge.answer('send_email_verify', null);
    fireEvent.click(send);
    await flush();
    expect(fakeBridge.callsOf('send_email_verify')).toEqual([{ email: 'ada@example.test' }, { email: 'ada@example.test' }]);
    expect(alertText()).toBeNull();
    expect(send.textContent).toBe('60s');
    expect(send.disabled).toBe(true);
    await act(() => vi.advanceTimersByTimeAsync(59_000));
    expect(send.textContent).toBe('1s');
    fireEvent.click(send);
    expect(fakeBridge.callsOf('send_email_verify')).toHaveLength(2);
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(send.textContent).toBe('send_code');
    expect(send.disabled).toBe(false);

    type(field('code'), '1234567');
    expect(field('code').value).toBe('123456');
    enter(field('code'));
    expect(step()).toBe('2');
    type(field('password'), 'pw');
    fireEvent.click(screen.getByRole('button', { name: 'back' }));
    expect(field('code').value).toBe('123456');
    enter(field('code'));
    expect(field('password').value).toBe('');
    type(field('password'), 'pw');
    fakeBridge.answer('register', USER);
    enter(field('password'));
    await flush();
    expect(fakeBridge.callsOf('register')).toEqual([{ email: 'ada@example.test', password: 'pw', emailCode: '123456', inviteCode: null }]);
    expect(onSuccess).toHaveBeenCalledWith(USER);
  });

  it('sends the invite code when given and shows the fallback text on a failure without message', async () => {
    fakeBridge.reject('register', JSON.stringify({ code: 'E5002', message: '' }));
    renderWith(READY, <RegisterForm onSuccess={() => {}} />);
    await flush();
    type(field('email'), 'ada@example.test');
    type(field('invite'), 'INV42');
    enter(field('email'));
    type(field('code'), '000000');
    enter(field('code'));
    type(field('password'), 'pw');
    enter(field('password'));
    await flush();
    expect(fakeBridge.callsOf('register')[0].inviteCode).toBe('INV42');
    expect(alertText()).toBe('register_failed');
    expect(step()).toBe('2');
  });
});

describe('password reset form', () => {
  it('is never ready without bestApi, even with other configuration', async () => {
    renderWith({ appDescription: 'x' }, <ResetPasswordForm onBackToLogin={() => {}} />);
    await flush();
    expect(screen.getByTestId('waiting-line')).toBeTruthy();
    type(field('email'), 'ada@example.test');
    enter(field('email'));
    expect(alertText()).toBe(WAITING_TEXT);
  });

  it('resets, stays on the last step with the success box and offers the way back', async () => {
    const back = vi.fn();
    fakeBridge.answer('reset_password', null);
    renderWith(READY, <ResetPasswordForm onBackToLogin={back} />);
    await flush();
    type(field('email'), 'ada@example.test');
    enter(field('email'));
    type(field('code'), '123456');
    enter(field('code'));
    type(field('password'), 'new-pw');
    enter(field('password'));
    await flush();
    expect(fakeBridge.callsOf('reset_password')).toEqual([{ email: 'ada@example.test', password: 'new-pw', emailCode: '123456' }]);
    expect(screen.getByRole('status').textContent).toBe('reset_password_success');
    expect(step()).toBe('2');
    fireEvent.click(screen.getByRole('button', { name: 'back_to_login' }));
    expect(back).toHaveBeenCalled();
  });
});

// What the native side answers when the panel refuses: the wrapping's code and detail text for
// the page's logic and the log, the panel's own sentence as the message.
const panelRefusal = (words: string) =>
  JSON.stringify({ code: 'E3003', category: 'runtime', message: words, details: 'Internal error', timestamp: 1 });

describe("the panel's own words", () => {
  it.each<[string, CommandName, string]>([
    ['sign-in', 'login', '邮箱或密码错误'],
    ['sign-in, validation', 'login', '密码必须大于8位数'],
    ['registration', 'register', '邮箱验证码有误'],
    ['registration code', 'send_email_verify', '验证码已发送，请过一会儿再请求'],
    ['reset', 'reset_password', '该邮箱不存在系统中'],
  ])('%s shows exactly the sentence the panel gave', async (_what, command, words) => {
    for (const other of ['login', 'register', 'send_email_verify', 'reset_password'] as const) fakeBridge.answer(other, null);
    fakeBridge.reject(command, panelRefusal(words));
    const form =
      command === 'login' ? (
        <LoginForm onSuccess={() => {}} onForgotPassword={() => {}} />
      ) : command === 'reset_password' ? (
        <ResetPasswordForm onBackToLogin={() => {}} />
      ) : (
        <RegisterForm onSuccess={() => {}} />
      );
    renderWith(READY, form);
    await flush();
    type(field('email'), 'ada@example.test');
    enter(field('email'));
    if (command === 'send_email_verify') {
      fireEvent.click(screen.getByTestId('send-code'));
    } else if (command === 'login') {
      type(field('password'), 'password123');
      enter(field('password'));
    } else {
      type(field('code'), '123456');
      enter(field('code'));
      type(field('password'), 'password123');
      enter(field('password'));
    }
    await flush();
    expect(fakeBridge.callsOf(command)).toHaveLength(1);
    expect(alertText()).toBe(words);
    expect(alertText()).not.toContain('Internal error');
  });
});
