// Titles and descriptions for the toasts of the account panels, by the code the native side
// sends. Refusals of the panel arrive as code E3003 (or E4003) with the panel's own words in
// the message; those words are the description.
import { parseAppError } from '../init/errors';
import type { DictionaryKey, Translate } from '../i18n/dictionary';

export interface ErrorInfo {
  title: string;
  description?: string;
}

type T = Translate;

/** Dictionary keys of the title and, where fixed, the description, by error code. */
const ERROR_KEYS: Record<string, [DictionaryKey, DictionaryKey?]> = {
  E3003: ['err_request_failed'],
  E4002: ['err_network', 'err_network_desc'],
  E4003: ['err_request_failed'],
  E4004: ['err_auth_failed', 'err_sign_in_again'],
  E4005: ['err_session_expired', 'err_sign_in_again'],
  E4006: ['err_timeout', 'err_timeout_desc'],
  E4007: ['err_network', 'err_network_desc'],
  E4008: ['err_network', 'err_network_desc'],
  E5001: ['err_config'],
};

const CATEGORY_KEYS: Record<string, DictionaryKey> = {
  auth: 'err_auth_failed',
  network: 'err_network',
  business: 'err_business',
};

/** A readable title and description for a failed command's rejection value. */
export function getErrorInfo(error: unknown, t: T): ErrorInfo {
  const parsed = parseAppError(error);
  const message = parsed.message || undefined;
  const row = ERROR_KEYS[parsed.code];
  if (row) return { title: t(row[0]), description: row[1] ? t(row[1]) : message };
  if (parsed.code === 'UNKNOWN') return { title: t('err_operation_failed'), description: message };
  return { title: t(CATEGORY_KEYS[parsed.category] ?? 'err_operation_failed'), description: message };
}
