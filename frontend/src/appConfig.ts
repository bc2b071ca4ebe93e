/** Build configuration of the page. */
export const appConfig = {
  /** Prefix of the keys the page keeps in the web view's storage. */
  appId: 'valdorin',
  /** Shown as the document title and in the variants' headers. */
  displayName: 'Valdorin',
  version: '2.5.1',
} as const;
