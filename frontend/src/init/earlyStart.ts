import { invoke } from '../bridge';
import { ignoreFailure } from '../shell/failures';
import type { RemoteConfig } from './types';

/** The start-up flow's first two answers, asked for before any view is rendered. */
export interface EarlyStart {
  credentials: Promise<unknown>;
  config: Promise<RemoteConfig | null>;
}

let asked: EarlyStart | null = null;

/**
 * Asks the start-up flow's first two questions from the entry script, in the flow's own order
 * (whether a sign-in is stored, then the remote configuration once that is answered), so the
 * answers travel while the variant's code loads and renders. The flow's first run takes them.
 */
export function askStartEarly(): void {
  const credentials = invoke('has_credentials');
  const next = () => invoke('init_oss_config');
  const config = credentials.then(next, next);
  // Until the flow takes them nobody awaits these; the flow reports their failures itself.
  credentials.catch(ignoreFailure('the start-up flow awaits this answer and handles its failure'));
  config.catch(ignoreFailure('the start-up flow awaits this answer and handles its failure'));
  asked = { credentials, config };
}

/** The early answers, once: a later run of the flow (a retry) asks again. */
export function takeEarlyStart(): EarlyStart | null {
  const taken = asked;
  asked = null;
  return taken;
}
