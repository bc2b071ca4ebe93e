import { invoke } from '../bridge';
import { ignoreFailure } from './failures';

type Level = 'log' | 'debug' | 'info' | 'warn' | 'error';

/** Turns one logged value into text the native log can hold. */
export function describeValue(value: unknown): string {
  if (value instanceof Error) {
    const head = `${value.name}: ${value.message}`;
    return value.stack ? `${head}\n${value.stack}` : head;
  }
  if (typeof value === 'string') return value;
  try {
    const json = JSON.stringify(value);
    if (json !== undefined) return json;
  } catch {
    // Cycles and BigInts: fall back to the plain text form below.
  }
  return String(value);
}

// Debug output is stripped from this build: the console sink does nothing.
function consoleSink(_level: Level, _values: unknown[]): void {}

function forward(level: 'warn' | 'error', values: unknown[]): void {
  const message = values.map(describeValue).join(' ');
  // Fire and forget: the page never waits for its own log forwarding.
  invoke('log_frontend_message', { level, message }).catch(ignoreFailure('a failed log write has nowhere left to go'));
}

/** The page's logger: warnings and errors go to the native log file. */
export const frontendLogger = {
  log: (...values: unknown[]) => consoleSink('info', values),
  debug: (...values: unknown[]) => consoleSink('debug', values),
  info: (...values: unknown[]) => consoleSink('info', values),
  warn: (...values: unknown[]) => {
    consoleSink('warn', values);
    forward('warn', values);
  },
  error: (...values: unknown[]) => {
    consoleSink('error', values);
    forward('error', values);
  },
};

let consoleForwardingInstalled = false;

/** Routes console.warn / console.error through the logger, once per page. */
export function installConsoleForwarding(): void {
  if (consoleForwardingInstalled) return;
  consoleForwardingInstalled = true;
  console.warn = frontendLogger.warn;
  console.error = frontendLogger.error;
}
