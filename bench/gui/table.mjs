// The rows every GUI benchmark prints: figure | app | floor | ratio, in Markdown table form, so
// that scripts/run-bench can gather them into one table at the end of `make bench`.

export const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

/** A row from rounds of { app, floor }: both medians, and the median of the per-round ratios. */
export function ratioRow(figure, rounds, pick, format) {
  const app = median(rounds.map((r) => pick(r.app)));
  const floor = median(rounds.map((r) => pick(r.floor)));
  const ratio = median(rounds.map((r) => pick(r.app) / pick(r.floor)));
  return [figure, format(app), format(floor), `${ratio.toFixed(2)}x`];
}

/** A row with no floor (a figure of the app alone). */
export const appRow = (figure, app) => [figure, app, '-', '-'];

export function printRows(rows) {
  console.log('| figure | app | floor | ratio |\n| --- | --- | --- | --- |');
  for (const r of rows) console.log(`| ${r.join(' | ')} |`);
}
