/**
 * Where the failure of a promise nobody awaits goes. Work the user started tells the user
 * (useFailureToast); background work writes to the native log: console.warn reaches the log
 * file through the page's console forwarding (logger.ts). Dropping a failure is a decision
 * that names its reason.
 */

/** Logs the failure of background work, e.g. `.catch(logFailure('starting the traffic events'))`. */
export function logFailure(what: string): (error: unknown) => void {
  return (error) => console.warn(`${what} failed:`, error);
}

/** Drops a failure on purpose; `reason` says why (a one-liner for the reader). */
export function ignoreFailure(reason: string): (error: unknown) => void {
  void reason;
  return () => {};
}
