import { mount } from 'svelte';
import App from './App.svelte';
import { activeLocale, tr } from './lib/i18n.svelte';
import { callCommand, errorText, listenEvent } from './lib/backend';
import { applyReduceMotionClass, motionReduced, MotionState, setReduceMotion } from './lib/motion.svelte';
import { checkConnection, ConnectionState, watchConnection } from './lib/state/connection.svelte';
import { dismissToast, toast, toasts } from './lib/state/toasts.svelte';

document.documentElement.lang = activeLocale();
applyReduceMotionClass();

mount(App, { target: document.getElementById('app')! });

watchConnection();

// The end-to-end tests' build (vite --mode e2e) reaches the page's link and its page-wide
// records from outside; the product build drops this.
if (import.meta.env.MODE === 'e2e')
  Object.assign(window, {
    __quarvenTest: {
      callCommand,
      listenEvent,
      errorText,
      tr,
      ConnectionState,
      checkConnection,
      toasts,
      toast,
      dismissToast,
      MotionState,
      motionReduced,
      setReduceMotion,
    },
  });
