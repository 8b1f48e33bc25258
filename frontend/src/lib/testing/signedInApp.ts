// The whole page signed in, for tests of what the root shows over the pages: a fresh page
// life with App mounted, probe screens for every page, Alex signed in and the given versions
// listed. The test file itself mocks the transport.
import { afterEach, beforeEach, vi } from 'vitest';
import type { VersionList } from '../generated/records/instances';
import { backend, type Answer } from './fakeBackend';
import { freshPage, settle } from './freshPage';

export const ALEX = { id: '069a79f444e94726a5befca90e38aaf5', name: 'Alex' };

export async function signedInApp(versions: Answer<VersionList>) {
  backend.answer('auth_status', { configured: true, loggedIn: true, profile: ALEX });
  backend.answer('accounts_list', { active: ALEX.id, accounts: [ALEX] });
  backend.answer('connection_check', 'online');
  backend.answer('list_versions', versions);
  const page = await freshPage();
  const { mount, unmount } = await import('svelte');
  const { default: Probe } = await import('./ProbeScreen.svelte');
  const { default: App } = await import('../../App.svelte');
  const modTest = await import('../state/modTest.svelte');
  for (const p of page.PAGES) page.registerScreen(p.id, Probe);
  const target = document.body.appendChild(document.createElement('div'));
  const app = mount(App, { target });
  let open = true;
  await settle();
  await page.loadVersions();
  await settle();
  return {
    ...page,
    ...modTest,
    close() {
      if (!open) return;
      open = false;
      unmount(app);
      target.remove();
    },
  };
}

export type SignedInApp = Awaited<ReturnType<typeof signedInApp>>;

// The hooks of a test file whose tests open the signed-in page: a fresh fake back end, empty
// storage and fake timers before each test (the file's own hooks run after these), the page
// closed after it. Answers the opener for the file's tests.
export function signedInTests(): (versions: Answer<VersionList>) => Promise<SignedInApp> {
  let shown: SignedInApp | null = null;
  beforeEach(() => {
    backend.reset();
    localStorage.clear();
    vi.useFakeTimers();
  });
  afterEach(() => {
    shown?.close();
    shown = null;
    vi.clearAllTimers();
    vi.useRealTimers();
  });
  return async (versions) => {
    shown?.close();
    shown = await signedInApp(versions);
    return shown;
  };
}

const squash = (el: Element | null | undefined) => el?.textContent?.replace(/\s+/g, ' ').trim() ?? '';

// Queries over the document as the user reads it.
export const screen = {
  text: squash,
  one: (selector: string) => document.querySelector(selector) as HTMLElement | null,
  button(label: string, within: ParentNode = document): HTMLButtonElement | undefined {
    return [...within.querySelectorAll('button')].find((b) => squash(b) === label || b.getAttribute('aria-label') === label) as
      | HTMLButtonElement
      | undefined;
  },
  dialog: () => document.querySelector('[role="dialog"]') as HTMLElement | null,
};
