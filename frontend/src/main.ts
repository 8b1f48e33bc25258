import { mount } from 'svelte';
import App from './App.svelte';
import { activeLocale } from './lib/i18n.svelte';

document.documentElement.lang = activeLocale();

mount(App, { target: document.getElementById('app')! });
