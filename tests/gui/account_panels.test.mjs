// The real app against the stand-in service: every account panel opens from the main view,
// one at a time; the page switches language at once; language and theme survive a restart;
// signing out lands on the sign-in view without stored credentials. Screenshots of every panel
// in Chinese and in English are kept as test artifacts, with the time from click to painted panel.
import { assert, assertEqual, makeXdg, runChecks, startApp, waitFor } from './harness.mjs';
import { artifactDir, click, makeDevDir, panelAdmin, screenshot, signIn, startPanel, stopPanel, type, waitView } from './user_road.mjs';

const shots = artifactDir('account_panels');
let panel;
try {
  panel = await startPanel();
} catch (e) {
  console.log(`FAIL stand-in service: ${e.message}`);
  console.log('account panels: FAILED');
  process.exit(1);
}

const PANELS_OPEN = `return [...document.querySelectorAll('[data-panel]')].map((p) => p.dataset.panel)`;
const text = (app, css) => app.evaluate(`const el = document.querySelector(arguments[0]); return el ? el.textContent.trim() : null`, [css]);

// Clicks `css` and resolves with the milliseconds until the panel `id` is in a painted frame.
async function openPanel(app, css, id) {
  await waitFor(`${css} to be shown`, () => app.evaluate(`return !!document.querySelector(arguments[0])`, [css]));
  const ms = await app.evaluateAsync(
    `const [css, id, done] = arguments;
     const t0 = performance.now();
     document.querySelector(css).click();
     const wait = () => document.querySelector('[data-panel="' + id + '"]')
       ? requestAnimationFrame(() => done(performance.now() - t0))
       : requestAnimationFrame(wait);
     wait();`,
    [css, id],
  );
  const open = await waitFor(`only the ${id} panel`, async () => {
    const list = await app.evaluate(PANELS_OPEN);
    return list.length === 1 && list[0] === id ? list : null;
  });
  assertEqual(open, [id]);
  return ms;
}

// The important notice opens a second after the main view; it is put away so the panels show.
async function dismissNotice(app) {
  await waitFor(
    'the important notice',
    () =>
      app.evaluate(
        `const b = [...document.querySelectorAll('button')].find((x) => ['Got it', '我知道了'].includes(x.textContent.trim()));
         if (b) b.click();
         return !!b;`,
      ),
    { timeoutMs: 8000 },
  ).catch(() => {});
}

const closePanel = async (app) => {
  await click(app, '[data-panel] [data-testid="panel-close"]');
  await waitFor('no panel', async () => (await app.evaluate(PANELS_OPEN)).length === 0);
};

async function shootAll(app, suffix) {
  const roads = [
    ['[data-action="settings"]', 'settings'],
    ['[data-service="shop"]', 'shop'],
    ['[data-action="settings"]', 'settings'],
    ['[data-service="orders"]', 'orders'],
    ['[data-action="settings"]', 'settings'],
    ['[data-service="traffic-log"]', 'traffic-log'],
    ['[data-action="settings"]', 'settings'],
    ['[data-service="notices"]', 'notices'],
    ['[data-action="invite"]', 'invite'],
  ];
  const times = {};
  for (const [css, id] of roads) {
    times[id] = Math.round(await openPanel(app, css, id));
    await waitFor(`${id} loaded`, async () => !(await app.evaluate(`return !!document.querySelector('[data-testid="panel-skeleton"]')`)), { timeoutMs: 15000 });
    await screenshot(app, shots, `${id}-${suffix}`);
  }
  await closePanel(app);
  console.log(`click to painted panel (ms, ${suffix}): ${JSON.stringify(times)}`);
}

const pick = async (app, row, css) => {
  await click(app, `[data-testid="${row}"]`);
  await click(app, css);
};

const xdg = makeXdg();
const env = { LANGUAGE: 'en_US', LANG: 'C.UTF-8', CORVESSA_DEV_DIR: makeDevDir(xdg.root) };
let tradeNo = null;

try {
  await runChecks(
    'account panels',
    [
      ['page loads from app://', (app) => app.waitForPage()],
      ['signing in with the demo account shows the main view', async (app) => {
        await signIn(app);
        await dismissNotice(app);
      }],
      [
        'the purchase banner and every sidebar entry built so far open their panel, one at a time',
        async (app) => {
          await openPanel(app, '[data-testid="purchase-banner"]', 'shop');
          await openPanel(app, '[data-action="invite"]', 'invite');
          await openPanel(app, '[data-action="settings"]', 'settings');
          // The settings panel gives way to the panel it asks for.
          await openPanel(app, '[data-service="notices"]', 'notices');
          // The action of the open panel closes it.
          await openPanel(app, '[data-action="invite"]', 'invite');
          await click(app, '[data-action="invite"]');
          await waitFor('no panel', async () => (await app.evaluate(PANELS_OPEN)).length === 0);
        },
      ],
      [
        'switching the language to Chinese switches the panels, sidebar and title bar at once',
        async (app) => {
          await openPanel(app, '[data-action="settings"]', 'settings');
          await pick(app, 'settings-language', '[data-language="zh-CN"]');
          await waitFor('Chinese texts', async () => (await text(app, '[data-testid="panel-title"]')) === '设置');
          assertEqual(await text(app, '[data-action="invite"]'), '我的邀请');
          assertEqual(await app.evaluate(`return document.querySelector('[data-testid="title-bar"] button')?.title`), '关闭');
          await closePanel(app);
          await shootAll(app, 'zh');
        },
      ],
      [
        'English and a light theme are kept across a restart',
        async (app) => {
          await openPanel(app, '[data-action="settings"]', 'settings');
          await pick(app, 'settings-language', '[data-language="en"]');
          await pick(app, 'settings-theme', '[data-theme-id="pure-white"]');
          await waitFor('the light theme', () => app.evaluate(`return document.body.classList.contains('theme-light')`));
          assertEqual(
            await app.evaluate(`return [localStorage.getItem('valdorin-language'), localStorage.getItem('valdorin-theme-index')]`),
            ['en', '10'],
          );
          // WebKit writes local storage to disk in batches shortly after a change; a window shut
          // down by the driver at once would not have it yet.
          await new Promise((r) => setTimeout(r, 3000));
          await app.stop();
          Object.assign(app, await startApp({ xdg, env }));
          await app.waitForPage();
          await waitView(app, 'main');
          assertEqual(await app.evaluate(`return document.body.classList.contains('theme-light')`), true, 'light theme after restart:');
          await openPanel(app, '[data-action="settings"]', 'settings');
          assertEqual(await text(app, '[data-testid="panel-title"]'), 'Settings');
          await closePanel(app);
          await shootAll(app, 'en');
        },
      ],
      [
        'signing out lands on the sign-in view with no stored credentials',
        async (app) => {
          await openPanel(app, '[data-action="settings"]', 'settings');
          await click(app, '[data-testid="sign-out"]');
          await waitView(app, 'login');
          const r = await app.invoke('has_credentials');
          assertEqual(r.status, 200);
          assertEqual(JSON.parse(r.body), false);
        },
      ],
    ],
    { start: () => startApp({ xdg, env }), deadlineMs: 420000 },
  );
} finally {
  await stopPanel(panel);
}
