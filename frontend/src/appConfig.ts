/** Build configuration of the page. */
export const appConfig = {
  /** Prefix of the keys the page keeps in the web view's storage. */
  appId: 'valdorin',
  /** Shown as the document title and in the variants' headers. */
  displayName: 'Valdorin',
  /** Local version handed to the update check. */
  version: '2.5.1',
  /** Opened by the support action when no chat address can be built. */
  supportUrl: 'https://valdorin.example/support',
  /** Unused: the chat account comes from the remote configuration at run time. */
  crispId: null as string | null,
  useCrisp: false,
  /** Same value as the theme default; nothing reads it. */
  themeIndex: 7,
} as const;
