// Imported ahead of everything else so the event entry point exists, and the
// native side has been told so, before anything renders.
import './bridge';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { appConfig } from './appConfig';
import { askStartEarly } from './init/earlyStart';
import { AppRoot, askPlatformEarly } from './AppRoot';
import { installConsoleForwarding } from './shell/logger';
import { installInputBlocking } from './shell/inputBlocking';
import { applyTheme, THEMES } from './theme/themes';
import { ignoreFailure } from './shell/failures';
import { storedThemeIndex } from './theme/ThemeProvider';
// The interface font travels with the page: a fresh machine has no Inter installed.
import '@fontsource-variable/inter';
import './index.css';

// The interface font loads now, while the variant's code and the first answers travel: text laid
// out before it is here is shaped with a fallback font first and laid out again once it arrives,
// which made the sign-in view's first layout several times slower.
document.fonts.load('1em "Inter Variable"').catch(ignoreFailure('the page falls back to the next font in its list'));
installConsoleForwarding();
// The stored theme is on the root element before the first frame is painted.
applyTheme(THEMES[storedThemeIndex()]);
document.title = appConfig.displayName;
installInputBlocking();
askPlatformEarly();
askStartEarly();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <AppRoot />
  </StrictMode>,
);
