// Connecting when no proxy core lies where the client looks: the main view says that the core is
// missing and where to put it, in the page's language (Chinese here), offers the log copy, and
// stays disconnected. Screenshots are kept as test artifacts.
import fs from 'node:fs';
import path from 'node:path';
import { assert, assertEqual, makeXdg, runChecks, startApp, waitFor } from './harness.mjs';
import { ROOT, artifactDir, click, clickButton, screenshot, signIn, startPanel, stopPanel } from './user_road.mjs';

const shots = artifactDir('main_view_no_core');

const DIALOG = `
  const d = document.querySelector('[data-testid="core-missing"]');
  return d ? { text: d.textContent, buttons: [...d.querySelectorAll('button')].map((b) => b.textContent.trim()) } : null;`;

let panel;
try {
  panel = await startPanel();
} catch (e) {
  console.log(`FAIL stand-in service: ${e.message}`);
  console.log('main view without a core: FAILED');
  process.exit(1);
}

try {
  await runChecks(
    'main view without a core',
    [
      [
        'the page in Chinese, signed in',
        async (app) => {
          await app.waitForPage();
          await app.reloadPage(`localStorage.setItem('valdorin-language', 'zh-CN')`);
          await signIn(app);
          await waitFor('the node list', () => app.evaluate(`return document.querySelectorAll('[data-country]').length > 0`), { timeoutMs: 30000 });
          // The stand-in publishes a notice; the user closes it.
          await clickButton(app, '我知道了', { timeoutMs: 5000 }).catch(() => {});
          await waitFor('the notice to close', async () => !(await app.evaluate(`return !!document.querySelector('[role="dialog"]')`)), { timeoutMs: 5000 });
          await screenshot(app, shots, 'main-view-zh');
        },
      ],
      [
        'connect shows that the core is missing and where the client looks, then the state is disconnected',
        async (app) => {
          await click(app, '[data-testid="connect-button"]');
          const dialog = await waitFor('the missing-core message', () => app.evaluate(DIALOG), { timeoutMs: 20000 });
          assert(dialog.text.includes('未找到代理核心'), `title: ${dialog.text}`);
          assert(dialog.text.includes('mihomo') && dialog.text.includes('valdorin'), `where to put it: ${dialog.text}`);
          assert(dialog.text.includes('bin/mihomo') && dialog.text.includes('build/testbed/core/mihomo'), `development places: ${dialog.text}`);
          assertEqual(dialog.buttons.filter((b) => b === '复制日志' || b === '我知道了').length, 2, `buttons ${JSON.stringify(dialog.buttons)}:`);
          const state = await app.evaluate(`return document.querySelector('[data-testid="main-view"]').dataset.connection`);
          assertEqual(state, 'disconnected', 'connection state:');
          assert(app.logMessages().some((m) => m.includes('Mihomo binary not found')), 'no "Mihomo binary not found" in the log');
          await screenshot(app, shots, 'core-missing-zh');
        },
      ],
      [
        'the message goes away with its button, and a second connect shows it again',
        async (app) => {
          await app.evaluate(`[...document.querySelectorAll('[data-testid="core-missing"] button')].find((b) => b.textContent.trim() === '我知道了').click(); return true;`);
          await waitFor('the message to close', async () => (await app.evaluate(DIALOG)) === null, { timeoutMs: 5000 });
          await click(app, '[data-testid="connect-button"]');
          await waitFor('the message again', () => app.evaluate(DIALOG), { timeoutMs: 20000 });
        },
      ],
    ],
    {
      start: () => {
        const xdg = makeXdg();
        // A development directory with the shipped resources and no core: none anywhere the
        // client looks.
        const dev = path.join(xdg.root, 'dev-without-core');
        fs.mkdirSync(dev, { recursive: true });
        fs.symlinkSync(path.join(ROOT, 'resources'), path.join(dev, 'resources'));
        return startApp({ xdg, env: { LANGUAGE: 'en_US', LANG: 'C.UTF-8', CORVESSA_DEV_DIR: dev } });
      },
    },
  );
} finally {
  await stopPanel(panel);
}
