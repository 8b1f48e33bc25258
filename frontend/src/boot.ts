// The page, built once its stored settings are in (main.ts loads them first).
import { mount } from 'svelte';
import App from './App.svelte';
import './screens/screens';
import { startLanguage } from './lib/i18n.svelte';
import { guardShownText } from './lib/shownText';
import { applyReduceMotionClass } from './lib/motion.svelte';
import { AppState } from './lib/state/app.svelte';
import { startAppearance } from './lib/state/appearance.svelte';
import { readLastJoin } from './lib/state/game.svelte';
import { loadNotifications } from './lib/state/notifications.svelte';

// Before anything is mounted: the language (its table loaded, so the first screen is already
// in it), the appearance with its zoom, the reduce-motion class, the last join and the stored
// notices; and the guard that shows hidden characters of outside names visibly.
guardShownText(document.body);
const languageReady = startLanguage();
startAppearance();
applyReduceMotionClass();
AppState.lastJoin = readLastJoin();
loadNotifications();

// The end-to-end tests' build (vite --mode e2e) reaches the page's records from outside and
// puts probe screens where screens are missing; the product build drops this.
if (import.meta.env.MODE === 'e2e') await (await import('./lib/testing/e2eHook')).installTestHook();

await languageReady;
// The start screen index.html painted gives way to the app's own, in the same frame.
document.getElementById('start')?.remove();
mount(App, { target: document.getElementById('app')! });
