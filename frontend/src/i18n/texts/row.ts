/** One key's texts in the page's language order: en, zh-CN, zh-TW, jp, nl, de, fr, es, pt, ru. */
export type Row = readonly [string, string, string, string, string, string, string, string, string, string];

/** The same text in every language (product and protocol names). */
export const same = (text: string): Row => [text, text, text, text, text, text, text, text, text, text];
