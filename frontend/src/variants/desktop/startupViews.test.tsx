import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
vi.mock('../../bridge', () => import('../../bridge.fake'));
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { LanguageProvider } from '../../i18n/LanguageProvider';
import type { Language } from '../../i18n/languages';
import { STORAGE_KEYS } from '../../shell/storage';
import { DictionaryInitErrorView } from '../StartupFallbacks';
import { DesktopInitErrorView } from './StartupViews';

// What useAppInit keeps of a failed init_oss_config: the parsed message of the native error.
const DISCOVERY_FAILED = '内部错误: E_OSS_INIT';

beforeEach(() => localStorage.clear());
afterEach(() => cleanup());

function show(language: Language, error: string | null, view: 'desktop' | 'dictionary', onRetry = () => {}) {
  localStorage.setItem(STORAGE_KEYS.language, language);
  render(
    <LanguageProvider>
      {view === 'desktop' ? (
        <DesktopInitErrorView error={error} onRetry={onRetry} />
      ) : (
        <DictionaryInitErrorView error={error} onRetry={onRetry} />
      )}
    </LanguageProvider>,
  );
}

describe('start-up error view', () => {
  it.each([
    ['desktop', 'en', 'Initialization Failed', 'Can’t reach the service right now. Check your internet connection and try again.', 'Retry'],
    ['desktop', 'zh-CN', '初始化失败', '暂时无法连接到服务，请检查网络连接后重试。', '重试'],
    ['dictionary', 'en', 'Initialization Failed', 'Can’t reach the service right now. Check your internet connection and try again.', 'Retry'],
    ['dictionary', 'de', 'Initialisierung fehlgeschlagen', 'Der Dienst ist gerade nicht erreichbar. Prüfe deine Internetverbindung und versuche es erneut.', 'Erneut versuchen'],
  ] as const)('%s view in %s: a failed discovery reads as a network failure, with a retry', (view, language, title, sentence, retry) => {
    const onRetry = vi.fn();
    show(language, DISCOVERY_FAILED, view, onRetry);
    expect(screen.getByRole('heading').textContent).toBe(title);
    expect(screen.getByTestId('init-error-text').textContent).toBe(sentence);
    expect(screen.getByTestId('init-error-view').textContent).not.toContain('E_OSS_INIT');
    fireEvent.click(screen.getByRole('button', { name: retry }));
    expect(onRetry).toHaveBeenCalledTimes(1);
    if (view === 'desktop') {
      // The copy-logs button speaks the same language as the rest of the view.
      expect(screen.getByRole('button', { name: language === 'en' ? 'Copy logs' : '复制日志' })).toBeTruthy();
    }
  });

  it('keeps any other error text as it is', () => {
    show('en', '内部错误: E_V2B_CONFIG_X', 'desktop');
    expect(screen.getByTestId('init-error-text').textContent).toBe('内部错误: E_V2B_CONFIG_X');
    cleanup();
    show('en', '内部错误: E_V2B_CONFIG', 'desktop');
    expect(screen.getByTestId('init-error-text').textContent).toContain('Can’t reach the service');
  });
});
