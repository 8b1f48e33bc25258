// A new page life for a test: fresh modules for every page-wide record, so no state leaks
// from one test into the next. The test file itself mocks the transport.
import { vi } from 'vitest';

export async function freshPage() {
  vi.resetModules();
  return {
    ...(await import('../state/app.svelte')),
    ...(await import('../state/nav.svelte')),
    ...(await import('../state/session.svelte')),
    ...(await import('../state/game.svelte')),
    ...(await import('../state/eta.svelte')),
    ...(await import('../state/toasts.svelte')),
    ...(await import('../state/connection.svelte')),
    ...(await import('../state/notifications.svelte')),
    ...(await import('../pages')),
  };
}

export type Page = Awaited<ReturnType<typeof freshPage>>;

// Lets every answer and event that is already due reach the page.
export const settle = () => vi.advanceTimersByTimeAsync(0);
