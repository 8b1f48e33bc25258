import { mount } from 'svelte';
import './styles/fonts.css';
import './styles/tokens.css';
import './styles/base.css';
import App from './App.svelte';
import './screens/screens';
import { activeLocale } from './lib/i18n.svelte';
import { applyReduceMotionClass } from './lib/motion.svelte';
import { AppState } from './lib/state/app.svelte';
import { startAppearance } from './lib/state/appearance.svelte';
import { readLastJoin } from './lib/state/game.svelte';
import { loadNotifications } from './lib/state/notifications.svelte';

// Before anything is mounted: the language, the appearance with its zoom, the reduce-motion
// class, the last join and the stored notices.
document.documentElement.lang = activeLocale();
startAppearance();
applyReduceMotionClass();
AppState.lastJoin = readLastJoin();
loadNotifications();

// The end-to-end tests' build (vite --mode e2e) reaches the page's records from outside and
// puts probe screens where screens are missing; the product build drops this.
if (import.meta.env.MODE === 'e2e') await (await import('./lib/testing/e2eHook')).installTestHook();

mount(App, { target: document.getElementById('app')! });
