// The real app's first start against the stand-in service: the page asks the native side for the
// platform and for stored credentials, loads the remote configuration from the stand-in's
// object storage and, with fresh directories, shows the sign-in view.
//
// The commands of the start-up land in the dispatch table one by one; while one of them is
// missing the checks of their answers are skipped, the test names the missing command and ends
// as skipped (exit code 77), never as passed.
import { spawn } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { assert, assertEqual, runChecks, startApp, waitFor } from './harness.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const PANEL = process.env.CORVESSA_PANEL || path.join(ROOT, 'build/testbed/panel/corvessa-panel');
const PANEL_CONFIG = path.join(ROOT, 'testbed/panel/demo.json');
const SKIPPED = 77;

const START_COMMANDS = ['get_platform_info', 'has_credentials'];

// The stand-in service on the ports the brand's object-storage links name; resolves once it
// prints its READY line.
function startPanel() {
  return new Promise((resolve, reject) => {
    const child = spawn(PANEL, ['--config', PANEL_CONFIG], { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`the stand-in service did not start within 10 s: ${out}`));
    }, 10000);
    const onData = (d) => {
      out += d;
      if (/^READY /m.test(out)) {
        clearTimeout(timer);
        resolve(child);
      }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', onData);
    child.on('error', (e) => {
      clearTimeout(timer);
      reject(new Error(`cannot start ${PANEL}: ${e.message}`));
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`the stand-in service ended (${code}) before it was ready: ${out.trim()}`));
    });
  });
}

function stopPanel(child) {
  return new Promise((resolve) => {
    if (!child || child.exitCode !== null) return resolve();
    const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
    child.on('exit', () => {
      clearTimeout(timer);
      resolve();
    });
    child.kill('SIGTERM');
  });
}

// What the signed-out screen shows, found by role and text.
const SIGN_IN_VIEW = `
  const view = document.querySelector('[data-view="login"]');
  const text = (el) => (el ? el.textContent.trim() : null);
  return {
    loading: !!document.querySelector('[data-testid="loading-view"]'),
    initError: text(document.querySelector('[data-testid="init-error-view"]')),
    view: !!view,
    heading: view ? text(view.querySelector('h1, [role="heading"]')) : null,
    emailLabel: view ? text(view.querySelector('label[for="email"]')) : null,
    emailInput: !!(view && view.querySelector('input')),
    buttons: view ? [...view.querySelectorAll('button')].map(text) : [],
  };`;

let panel;
try {
  panel = await startPanel();
} catch (e) {
  console.log(`FAIL stand-in service: ${e.message}`);
  console.log('startup views: FAILED');
  process.exit(1);
}

const missing = [];
// Checks that need the start-up commands note the skip instead of failing while one is missing.
const needsStartCommands = (fn) => async (app) => {
  if (missing.length) {
    console.log(`skip (not in the dispatch table yet: ${missing.join(', ')})`);
    return;
  }
  await fn(app);
};

try {
  await runChecks(
    'startup views',
    [
      ['page loads from app://', (app) => app.waitForPage()],
      [
        // WebKit keeps no resource timing for app:// requests, so the page's own calls are seen
        // through their traces: before this test calls anything, the page's has_credentials has
        // looked up the stored sign-in. (get_platform_info leaves no trace; its answer and the
        // desktop view it selects are checked below.)
        "the page's start-up looked up the stored sign-in",
        (app) => waitFor('"No credentials found"', async () => app.logMessages().includes('No credentials found')),
      ],
      [
        'the start-up commands are in the dispatch table',
        async (app) => {
          for (const name of START_COMMANDS) {
            const r = await app.invoke(name);
            if (r.status === 400 && r.body === `command ${name} not found`) missing.push(name);
          }
        },
      ],
      [
        'get_platform_info describes a Linux desktop, has_credentials is false in fresh directories',
        needsStartCommands(async (app) => {
          const info = await app.invoke('get_platform_info');
          assertEqual(info.status, 200, 'get_platform_info');
          const p = JSON.parse(info.body);
          assertEqual([p.platform, p.os, p.isDesktop, p.isMobile, p.isTv], ['desktop', 'linux', true, false, false]);
          const creds = await app.invoke('has_credentials');
          assertEqual([creds.status, creds.body], [200, 'false'], 'has_credentials');
        }),
      ],
      [
        'the sign-in view is shown',
        async (app) => {
          const seen = await waitFor(
            'the sign-in view',
            async () => {
              const s = await app.evaluate(SIGN_IN_VIEW);
              if (s.initError !== null) throw new Error(`the start-up failed: ${s.initError}`);
              return s.view && s.heading ? s : null;
            },
            { timeoutMs: 30000 },
          );
          assertEqual(seen.heading, 'Welcome back', 'heading');
          assertEqual(seen.emailLabel, 'Email', 'email label');
          assert(seen.emailInput, 'no email field');
          assert(seen.buttons.includes('Next'), `no "Next" button: ${JSON.stringify(seen.buttons)}`);
          assert(seen.buttons.includes('Create account'), `no link to the sign-up form: ${JSON.stringify(seen.buttons)}`);
        },
      ],
    ],
    // English texts whatever the machine's locale is.
    { start: () => startApp({ env: { LANGUAGE: 'en_US', LANG: 'C.UTF-8' } }) },
  );
} finally {
  await stopPanel(panel);
}

if (missing.length && !process.exitCode) {
  console.log(`SKIP startup views: not in the dispatch table yet: ${missing.join(', ')}`);
  process.exitCode = SKIPPED;
}
