// Imported ahead of everything else so the event entry point exists, and the
// native side has been told so, before anything renders.
import './bridge';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { appConfig } from './appConfig';
import { AppRoot } from './AppRoot';
import './index.css';

document.title = appConfig.displayName;

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <AppRoot />
  </StrictMode>,
);
