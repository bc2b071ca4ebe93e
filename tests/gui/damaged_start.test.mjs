// The real app started over what an earlier run left behind: a damaged settings file, the log
// file of an earlier run of the day, a temporary file of a write that was killed, and
// directories with rights wider than owner-only. Nothing of the user's is lost and the page
// tells the user that the settings were reset and where the old file is.
import fs from 'node:fs';
import path from 'node:path';
import { assert, assertEqual, makeXdg, runChecks, startApp, waitFor } from './harness.mjs';

const ID = 'com.core.valdorin';
const xdg = makeXdg();
const configDir = path.join(xdg.XDG_CONFIG_HOME, ID);
const dataDir = path.join(xdg.XDG_DATA_HOME, ID);
const logDir = path.join(dataDir, 'logs');

// A settings file with one bad byte: the user's value must survive in the copy kept aside.
const damaged = Buffer.concat([
  Buffer.from('general:\n  theme_mode: dark\n  language: '),
  Buffer.from([0xff]),
  Buffer.from('\nproxy:\n  mixed_port: 7001\n'),
]);
fs.mkdirSync(configDir, { recursive: true });
fs.writeFileSync(path.join(configDir, 'settings.yaml'), damaged);

// The log of an earlier run of today (the UTC day, as the log files are named).
const today = new Date().toISOString().slice(0, 10);
const earlierLog = `${Buffer.from('an earlier run').toString('base64')}\n`;
fs.mkdirSync(logDir, { recursive: true });
fs.writeFileSync(path.join(logDir, `valdorin.${today}.log`), earlierLog);

// A temporary copy of the runtime configuration whose writer was killed (no such process runs).
const stray = path.join(dataDir, '.runtime.yaml.4194302.0.tmp');
fs.writeFileSync(stray, 'proxies: [half of a node');
fs.chmodSync(dataDir, 0o755);
fs.chmodSync(logDir, 0o755);

const mode = (p) => fs.statSync(p).mode & 0o777;

await runChecks(
  'start over damaged files',
  [
    ['page loads from app://', (app) => app.waitForPage()],
    [
      'data and log directories are owner-only, and the killed write left nothing behind',
      async (app) => {
        assertEqual(mode(dataDir).toString(8), '700');
        assertEqual(mode(logDir).toString(8), '700');
        assert(!fs.existsSync(stray), 'the stray temporary file is still there');
        const removed = await waitFor('the removal in the log', async () =>
          app.logMessages().find((m) => m.includes('left by an interrupted write')),
        );
        assert(removed.includes('.runtime.yaml.4194302.0.tmp'), removed);
      },
    ],
    [
      "the earlier run's log is kept under a numbered name and this run has a fresh file",
      async () => {
        assertEqual(fs.readFileSync(path.join(logDir, `valdorin.${today}.1.log`), 'utf8'), earlierLog);
        const fresh = fs.readFileSync(path.join(logDir, `valdorin.${today}.log`), 'utf8');
        assert(!fresh.includes(earlierLog.trim()), 'the fresh file holds the earlier run');
      },
    ],
    [
      'the damaged settings file is moved aside, the defaults are used, the page says so once',
      async (app) => {
        const r = await app.invoke('get_settings');
        assertEqual(r.status, 200);
        assertEqual(JSON.parse(r.body).proxy.mixed_port, 7890);
        const kept = fs.readdirSync(configDir).filter((n) => n.startsWith('settings.yaml.damaged-'));
        assertEqual(kept.length, 1, JSON.stringify(fs.readdirSync(configDir)));
        const keptPath = path.join(configDir, kept[0]);
        assert(fs.readFileSync(keptPath).equals(damaged), 'the kept copy differs from the damaged file');
        assert(app.logMessages().some((m) => m === `Damaged settings file kept as ${keptPath}`), 'no log line');

        const text = await waitFor('the notice on the page', async () => {
          const body = await app.evaluate('return document.body.innerText');
          return body.includes(keptPath) ? body : null;
        });
        const language = await app.evaluate('return navigator.language');
        if (language.startsWith('en')) assert(text.includes('Your settings were reset'), text);
        // Taken once: nothing is left for a second reader.
        assertEqual((await app.invoke('take_settings_recovery')).body, 'null');
      },
    ],
  ],
  { start: () => startApp({ xdg }) },
);
