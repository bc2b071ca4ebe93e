import { looksLikeHtml } from './format';
import { stripTags } from './sanitize';

/** A notice's collapsed preview: the first 100 characters, tags removed from HTML. */
export function noticePreview(content: string): string {
  if (looksLikeHtml(content)) return `${stripTags(content).slice(0, 100)}...`;
  return content.length > 100 ? `${content.slice(0, 100)}...` : content;
}
