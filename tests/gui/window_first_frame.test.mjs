// The window's first frames, before the page has painted, on a dark theme: the screen is sampled
// from the moment the window is mapped. A fresh start shows the default theme's background; after
// the page has switched to another dark theme, the next start shows that theme's background from
// its first frame. No frame may be light (the toolkit's grey or the web view's white).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { LOGCAT, assert, makeXdg, runChecks, startApp, waitFor } from './harness.mjs';

const FIRSTFRAME = path.join(path.dirname(LOGCAT ?? ''), 'corvessa_firstframe');
const SAMPLE_MS = 2500;
const DEFAULT_DARK = '#1f1418'; // theme 7, "340 20% 10%"
const CYBERPUNK = { index: 1, color: '#140e1b' }; // "270 30% 8%"

const xdg = makeXdg();
const backgroundFile = path.join(xdg.XDG_CONFIG_HOME, 'com.core.valdorin', '.window-background');

// Starts the sampler and resolves once it listens; `frames` resolves with its samples.
function startSampler() {
  return new Promise((resolve, reject) => {
    const child = spawn(FIRSTFRAME, [String(SAMPLE_MS)], { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    const frames = new Promise((done) => child.on('exit', () => done(out.split('\n').filter((l) => l.startsWith('{')).map((l) => JSON.parse(l)))));
    child.stdout.on('data', (d) => {
      out += d;
      if (out.startsWith('READY\n')) resolve({ child, frames });
    });
    child.stderr.on('data', (d) => (err += d));
    child.on('error', reject);
    child.on('exit', (code) => (code ? reject(new Error(`the sampler ended with ${code}: ${err}`)) : undefined));
  });
}

const near = (hex, want, tolerance = 3) =>
  [0, 2, 4].every((i) => Math.abs(parseInt(hex.slice(1 + i, 3 + i), 16) - parseInt(want.slice(1 + i, 3 + i), 16)) <= tolerance);

// Every sampled frame is dark, and the first painted one (not the cleared black of the screen)
// is the expected background over most of the window.
function checkFrames(frames, want) {
  assert(frames.length >= 5, `only ${frames.length} samples`);
  const light = frames.filter((f) => f.light > 0.2 || f.mean > 110);
  assert(light.length === 0, `light frames: ${JSON.stringify(light.slice(0, 5))}`);
  const painted = frames.find((f) => f.top !== '#000000' || f.topShare < 0.9);
  assert(painted, `the window was never painted: ${JSON.stringify(frames.slice(0, 3))}`);
  assert(near(painted.top, want) && painted.topShare > 0.5, `first painted frame ${JSON.stringify(painted)}, expected mostly ${want}`);
  return painted;
}

let sampler;
await runChecks(
  'window first frame (fresh start)',
  [
    [
      'without a stored colour the first frames are the default dark theme, never light',
      async () => {
        const frames = await sampler.frames;
        const painted = checkFrames(frames, DEFAULT_DARK);
        console.log(`     first painted frame at ${painted.t} ms: ${painted.top} over ${painted.topShare}`);
      },
    ],
    [
      'switching the page to another dark theme hands its colour to the native side',
      async (app) => {
        await app.waitForPage();
        await app.reloadPage(`localStorage.setItem('valdorin-theme-index', arguments[0])`, [String(CYBERPUNK.index)]);
        await waitFor('the reported colour', () => fs.existsSync(backgroundFile) && fs.readFileSync(backgroundFile, 'utf8').trim() === CYBERPUNK.color, {
          timeoutMs: 15000,
        });
      },
    ],
  ],
  {
    start: async () => {
      sampler = await startSampler();
      return startApp({ xdg, env: { LANGUAGE: 'en_US', LANG: 'C.UTF-8' } });
    },
  },
);

if (!process.exitCode) {
  await runChecks(
    'window first frame (reported colour)',
    [
      [
        'the next start paints the reported theme colour from its first frame',
        async (app) => {
          const frames = await sampler.frames;
          const painted = checkFrames(frames, CYBERPUNK.color);
          console.log(`     first painted frame at ${painted.t} ms: ${painted.top} over ${painted.topShare}`);
          await app.waitForPage();
          const bodyClass = await app.evaluate('return document.body.className');
          assert(bodyClass.includes('theme-dark'), `page theme: ${bodyClass}`);
        },
      ],
    ],
    {
      start: async () => {
        sampler = await startSampler();
        return startApp({ xdg, env: { LANGUAGE: 'en_US', LANG: 'C.UTF-8' } });
      },
    },
  );
}
