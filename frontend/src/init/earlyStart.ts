import { invoke } from '../bridge';
import type { RemoteConfig } from './types';

/** The start-up flow's first two answers, asked for before any view is rendered. */
export interface EarlyStart {
  credentials: Promise<unknown>;
  config: Promise<RemoteConfig | null>;
}

/** What has come back so far: a field is set once its answer is in (a failure counts too). */
interface Arrived {
  credentials?: { ok: boolean; value?: unknown };
  config?: { ok: boolean; value?: RemoteConfig | null };
}

let asked: EarlyStart | null = null;
let arrived: Arrived = {};

/**
 * Asks the start-up flow's first two questions from the entry script, in the flow's own order
 * (whether a sign-in is stored, then the remote configuration once that is answered), so the
 * answers travel while the variant's code loads and renders. The flow's first run takes them.
 */
export function askStartEarly(): void {
  const credentials = invoke('has_credentials');
  const next = () => invoke('init_oss_config');
  const config = credentials.then(next, next);
  // Noted as they arrive, for the first render; the flow that awaits a failure reports it.
  const got: Arrived = {};
  arrived = got;
  credentials.then(
    (value) => void (got.credentials = { ok: true, value }),
    () => void (got.credentials = { ok: false }),
  );
  config.then(
    (value) => void (got.config = { ok: true, value }),
    () => void (got.config = { ok: false }),
  );
  asked = { credentials, config };
}

/** The early answers, once: a later run of the flow (a retry) asks again. */
export function takeEarlyStart(): EarlyStart | null {
  const taken = asked;
  asked = null;
  arrived = {};
  return taken;
}

/**
 * The remote configuration when the early answer is already in and not yet taken: the first
 * render starts with it instead of drawing the loading view for a frame.
 */
export function earlyConfig(): RemoteConfig | null {
  const c = arrived.config;
  return c?.ok ? (c.value ?? null) : null;
}

/**
 * The view the flow is about to show, when the early answers that decide it are already in:
 * a stored sign-in shows the main view at once, none with a configuration shows the sign-in
 * view; anything else (no answer yet, a failed discovery) starts from the loading view.
 */
export function earlyView(): 'app' | 'login' | null {
  const { credentials } = arrived;
  if (!credentials) return null;
  const signedIn = credentials.ok && credentials.value === true;
  if (signedIn) return 'app';
  return earlyConfig() ? 'login' : null;
}
