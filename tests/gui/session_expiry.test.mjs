// The real app against the stand-in service in the real panel's form (an ended session is
// refused with 403 "未登录或登陆已过期", never 401): a refused sign-in shows the panel's own words in
// the form (English and Chinese pages, a screenshot of each), and a session that the service
// ends while the app runs sends the page back to the sign-in view at the next user refresh,
// with nobody touching the page, and the stored sign-in is gone. The refresh period is shortened
// for this test through CORVESSA_TEST_USER_REFRESH_MS (60 s in every normal run).
import { assert, assertEqual, makeXdg, runChecks, startApp, waitFor } from './harness.mjs';
import {
  DEMO,
  artifactDir,
  click,
  makeDevDir,
  panelAdmin,
  screenshot,
  signIn,
  startPanel,
  stopPanel,
  type,
  waitView,
} from './user_road.mjs';

const REFRESH_MS = 3000;
const shots = artifactDir('session_expiry');

let panel;
try {
  panel = await startPanel();
  // The real panel's form, whatever the stand-in's configuration says.
  await panelAdmin(panel, '/admin/panel/rejection-status', { status: 403 });
} catch (e) {
  console.log(`FAIL stand-in service: ${e.message}`);
  console.log('session expiry: FAILED');
  process.exit(1);
}

const FORM_ERROR = `
  const form = document.querySelector('[data-testid="login-form"]');
  const box = form && form.querySelector('[role="alert"]');
  return box ? box.textContent.trim() : null;`;

// Sign-in with a password the panel refuses; resolves with the text of the form's error box.
async function refusedSignIn(app, password) {
  await waitView(app, 'login');
  await type(app, '#email', DEMO.email);
  await click(app, '[data-testid="login-form"] button[type="submit"]');
  await type(app, '#password', password);
  await click(app, '[data-testid="login-form"] button[type="submit"]');
  return waitFor('the error of the sign-in form', () => app.evaluate(FORM_ERROR), { timeoutMs: 20000 });
}

const start = () => {
  const xdg = makeXdg();
  return startApp({
    xdg,
    env: {
      LANGUAGE: 'en_US',
      LANG: 'C.UTF-8',
      CORVESSA_DEV_DIR: makeDevDir(xdg.root),
      CORVESSA_TEST_USER_REFRESH_MS: String(REFRESH_MS),
    },
  });
};

// Two runs, each on a fresh app: under Xvfb this WebKit's web process may end a few seconds
// into a long stay on the sign-in view (its animated background), which ends the WebDriver
// session, so neither run lingers there.
try {
  await runChecks(
    'session expiry (refusals)',
    [
      ['page loads from app://', (app) => app.waitForPage()],
      [
        "a wrong password shows the panel's own words (English page)",
        async (app) => {
          const shown = await refusedSignIn(app, 'not-the-password');
          assertEqual(shown, '邮箱或密码错误', 'error box:');
          const heading = await app.evaluate(`return document.querySelector('[data-view="login"] h1')?.textContent.trim()`);
          assertEqual(heading, 'Welcome back', 'heading:');
          await screenshot(app, shots, 'refused-sign-in-en');
        },
      ],
      [
        "a too short password shows the panel's field message, not the validation summary (Chinese page)",
        async (app) => {
          await app.reloadPage(`localStorage.setItem('valdorin-language', 'zh-CN')`);
          const shown = await refusedSignIn(app, 'short');
          assertEqual(shown, '密码必须大于8位数', 'error box:');
          const heading = await app.evaluate(`return document.querySelector('[data-view="login"] h1')?.textContent.trim()`);
          assert(heading && heading !== 'Welcome back', `the page is not in Chinese: ${heading}`);
          await screenshot(app, shots, 'refused-sign-in-zh');
        },
      ],
    ],
    { start },
  );
  if (process.exitCode) throw new Error('the refusal checks failed');

  await runChecks(
    'session expiry (ended session)',
    [
      ['page loads from app://', (app) => app.waitForPage()],
      ['signing in with the demo account shows the main view', (app) => signIn(app, DEMO)],
      [
        'the user refresh runs with the shortened period',
        async (app) => {
          await waitFor('the refresh start line', async () =>
            app.logMessages().includes(`[UserRefresh] Starting user info refresh task (interval: ${REFRESH_MS / 1000}s)`),
          );
        },
      ],
      [
        'a session ended at the service sends the page back to sign-in at the next refresh',
        async (app) => {
          await panelAdmin(panel, '/admin/panel/revoke', { email: DEMO.email });
          const t0 = Date.now();
          // Nobody touches the page: only the periodic refresh can find out.
          await waitView(app, 'login', REFRESH_MS + 15000);
          const elapsed = Date.now() - t0;
          assert(elapsed < REFRESH_MS + 15000, `took ${elapsed} ms`);
          const messages = app.logMessages();
          assert(
            messages.includes('[API] Token expired (403): 未登录或登陆已过期'),
            'no "[API] Token expired (403)" line in the log',
          );
          assert(
            messages.includes('[Auth] Token expired, clearing cache and stopping refresh task'),
            'no token-expiry handling in the log',
          );
          await waitFor('the stored sign-in to be removed', async () => {
            const r = await app.invoke('has_credentials');
            return r.status === 200 && r.body === 'false';
          });
          const refresh = await app.invoke('get_user_refresh_status');
          assertEqual([refresh.status, refresh.body], [200, 'false'], 'refresh after the session ended:');
          await screenshot(app, shots, 'session-ended');
        },
      ],
    ],
    { start },
  );
} catch (e) {
  console.log(`session expiry: ${e.message}`);
  process.exitCode = 1;
} finally {
  await stopPanel(panel);
}
