// Operator-written HTML (notices, plan descriptions) enters the page only through here:
// formatting stays, anything that runs or loads active content goes, and links leave the app
// for the desktop browser instead of navigating the main view.
import DOMPurify from 'dompurify';
import { invoke } from '../bridge';
import { logFailure } from '../shell/failures';

const FORBID_TAGS = ['script', 'style', 'iframe', 'frame', 'frameset', 'object', 'embed', 'form', 'input', 'button', 'textarea', 'select', 'link', 'meta', 'base', 'svg', 'math'];

/** Sanitised markup: scripts, styles, frames, embedded objects, handlers and script URLs removed. */
export function sanitizeHtml(html: string): string {
  return DOMPurify.sanitize(html, {
    USE_PROFILES: { html: true },
    FORBID_TAGS,
    FORBID_ATTR: ['style', 'srcset', 'formaction'],
    ALLOWED_URI_REGEXP: /^(?:https?:|mailto:|#|\/(?!\/))/i,
  });
}

/** Markup of a tag-free preview. */
export function stripTags(html: string): string {
  const doc = new DOMParser().parseFromString(sanitizeHtml(html), 'text/html');
  return (doc.body.textContent ?? '').replace(/\s+/g, ' ').trim();
}

/**
 * Click handler for a block of sanitised HTML: a link opens in the desktop browser
 * (http and https only) and never inside the app.
 */
export function openLinksOutside(event: { target: EventTarget | null; preventDefault: () => void }): void {
  const anchor = (event.target as Element | null)?.closest?.('a');
  if (!anchor) return;
  event.preventDefault();
  const href = anchor.getAttribute('href') ?? '';
  if (/^https?:\/\//i.test(href)) invoke('open_external_url', { url: href }).catch(logFailure('opening a link in the browser'));
}
