import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
vi.mock('../bridge', () => import('../bridge.fake'));
import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import { fakeBridge } from '../bridge.fake';
import { LanguageProvider } from '../i18n/LanguageProvider';
import { STORAGE_KEYS, writeLocal } from '../shell/storage';
import { ToastProvider } from '../shell/toast';
import { useSettingsRecovery } from './useSettingsRecovery';

function Probe() {
  useSettingsRecovery();
  return null;
}

function mount() {
  render(
    <LanguageProvider>
      <ToastProvider>
        <Probe />
      </ToastProvider>
    </LanguageProvider>,
  );
}

const damaged = '/home/u/.config/com.core.valdorin/settings.yaml.damaged-20260317-101500';

beforeEach(() => {
  fakeBridge.reset();
  localStorage.clear();
});
afterEach(() => cleanup());

describe('settings recovery notice', () => {
  it('shows a notice left before the page started, in the current language, once', async () => {
    writeLocal(STORAGE_KEYS.language, 'zh-CN');
    fakeBridge.answer('take_settings_recovery', (_args: unknown, n: number) =>
      n === 1 ? { damagedFile: damaged, restoredFrom: 'defaults' } : null,
    );
    mount();
    expect(await screen.findByText('设置已恢复为默认值')).toBeTruthy();
    expect(screen.getByText(`设置文件已损坏，原文件已保存到：${damaged}`)).toBeTruthy();
    expect(fakeBridge.callsOf('take_settings_recovery')).toHaveLength(1);
  });

  it('asks again when the native side reports a recovery while the page runs', async () => {
    writeLocal(STORAGE_KEYS.language, 'en');
    fakeBridge.answer('take_settings_recovery', (_args: unknown, n: number) =>
      n === 2 ? { damagedFile: damaged, restoredFrom: 'backup' } : null,
    );
    mount();
    await waitFor(() => expect(fakeBridge.callsOf('take_settings_recovery')).toHaveLength(1));
    expect(screen.queryByText('Your settings were restored from the backup')).toBeNull();
    act(() => void fakeBridge.emit('settings-recovered', { damagedFile: damaged, restoredFrom: 'backup' }));
    expect(await screen.findByText('Your settings were restored from the backup')).toBeTruthy();
    expect(screen.getByText(`The settings file was damaged. The old file was kept at: ${damaged}`)).toBeTruthy();
  });
});
