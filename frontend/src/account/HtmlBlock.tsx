import { useMemo } from 'react';
import { openLinksOutside, sanitizeHtml } from './sanitize';

/** Operator HTML, sanitised; its links open in the desktop browser. */
export function HtmlBlock({ html, className = '' }: { html: string; className?: string }) {
  const clean = useMemo(() => sanitizeHtml(html), [html]);
  return <div className={`operator-html ${className}`} onClick={openLinksOutside} dangerouslySetInnerHTML={{ __html: clean }} />;
}
