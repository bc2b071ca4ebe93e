// The loading view the entry page draws by itself (before any script) and the one React draws in
// its place measure and animate alike in the real web view: same box, same icon size and place,
// same background, and the same pulse at any moment of it, so the hand-over cannot be seen.
import { assert, assertEqual, runChecks } from './harness.mjs';

// Both views side by side in the live page, each over the whole window; the entry page's style
// sheet is still in the document, the utility classes come from the app's own style sheet.
const MEASURE = `
  const make = (html) => {
    const host = document.createElement('div');
    host.style.cssText = 'position:fixed;inset:0;z-index:2147483647';
    host.innerHTML = html;
    document.body.appendChild(host);
    return host;
  };
  const boot = make('<div class="boot-view"><img src="/app-icon.png" width="48" height="48" alt="Loading"></div>');
  const react = make('<div class="flex h-screen w-screen items-center justify-center bg-background"><img src="/app-icon.png" width="48" height="48" alt="Loading" class="h-12 w-12 animate-pulse"></div>');
  const describe = (host) => {
    const box = host.firstElementChild;
    const img = box.querySelector('img');
    const r = img.getBoundingClientRect();
    const b = box.getBoundingClientRect();
    const s = getComputedStyle(img);
    const [a] = img.getAnimations();
    // The icon's opacity at five moments of the pulse.
    const opacities = [0, 400, 1000, 1500, 1999].map((t) => {
      a.pause();
      a.currentTime = t;
      return Number(getComputedStyle(img).opacity).toFixed(3);
    });
    return { icon: [r.left, r.top, r.width, r.height], box: [b.width, b.height], duration: s.animationDuration,
             easing: s.animationTimingFunction, count: s.animationIterationCount, opacities };
  };
  const out = { boot: describe(boot), react: describe(react) };
  boot.remove();
  react.remove();
  return out;`;

await runChecks('boot view', [
  ['page loads from app://', (app) => app.waitForPage()],
  [
    'the entry page loading view matches the React one',
    async (app) => {
      const { boot, react } = await app.evaluate(MEASURE);
      assertEqual(boot, react, 'entry page view vs React view:');
      assert(boot.opacities[0] === '1.000' && boot.opacities[2] === '0.500', `the pulse dims to half: ${boot.opacities}`);
    },
  ],
]);
