// Prints the table row of delay-test failures from a Google Benchmark JSON report, when the report
// holds the end-to-end run of 10,000 delay tests against the stand-in core (bench/proxy_events_bench.cpp).
//   node bench/delay_failures_row.mjs <report.json>
import fs from 'node:fs';

const report = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const run = (report.benchmarks ?? []).find((b) => b.name.startsWith('BM_TestAllDelay_EndToEnd'));
if (run && typeof run.failed === 'number') {
  console.log(`| test_all_delay, ${run.results} nodes, stand-in answering in 1 ms, 5 s time-out: failures reported (worst of ${run.iterations} runs) | ${run.failed} | - | - |`);
}
