import { mount } from 'svelte';
import App from './App.svelte';
import { activeLocale, tr } from './lib/i18n.svelte';
import { callCommand, errorText, listenEvent } from './lib/backend';

document.documentElement.lang = activeLocale();

mount(App, { target: document.getElementById('app')! });

// The end-to-end tests' build (vite --mode e2e) reaches the page's link from outside; the
// product build drops this.
if (import.meta.env.MODE === 'e2e') Object.assign(window, { __quarvenTest: { callCommand, listenEvent, errorText, tr } });
