/** A rejected command's error, as the page reads it. */
export interface ParsedError {
  code: string;
  category: string;
  message: string;
  details?: string;
  timestamp?: number;
}

function fromRecord(record: Record<string, unknown>, wholeText: string | null): ParsedError {
  const text = (v: unknown) => (v === undefined || v === null ? '' : String(v));
  const message = record.message === undefined || record.message === null ? (wholeText ?? '') : text(record.message);
  const parsed: ParsedError = {
    code: text(record.code),
    category: record.category ? text(record.category) : 'unknown',
    message,
  };
  if (record.details !== undefined && record.details !== null && text(record.details) !== '') parsed.details = text(record.details);
  if (typeof record.timestamp === 'number') parsed.timestamp = record.timestamp;
  return parsed;
}

const hasCode = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && 'code' in v;

/** Reads a rejection value: the JSON error string, an error object, or anything else. */
export function parseAppError(error: unknown): ParsedError {
  if (typeof error === 'string') {
    try {
      const value: unknown = JSON.parse(error);
      if (hasCode(value) && value.code !== null && value.code !== undefined && String(value.code) !== '') {
        return fromRecord(value, error);
      }
    } catch {
      // Not JSON: a plain argument error or message.
    }
    return { code: 'UNKNOWN', category: 'unknown', message: error };
  }
  if (hasCode(error)) return fromRecord(error, null);
  if (error instanceof Error) return { code: 'UNKNOWN', category: 'unknown', message: error.message };
  return { code: 'UNKNOWN', category: 'unknown', message: error === null || error === undefined ? '' : String(error) };
}

export function getErrorMessage(error: unknown, fallback = '未知错误'): string {
  return parseAppError(error).message || fallback;
}

export function isSessionExpired(error: ParsedError): boolean {
  return error.code === 'E4005';
}

// The native side's tokens for a failed discovery of the service's address (object-storage
// document, panel choice, guest configuration). They name the step for the log, not for a person.
const DISCOVERY_FAILURE = /\bE_(?:OSS_INIT|V2B_CONFIG)\b/;

/** Whether a start-up error text is a failed discovery of the service, i.e. a network failure. */
export function isDiscoveryFailure(text: string | null | undefined): boolean {
  return !!text && DISCOVERY_FAILURE.test(text);
}
