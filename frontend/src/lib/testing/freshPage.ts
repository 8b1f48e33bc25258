// A new page life for a test: fresh modules for every page-wide record, so no state leaks
// from one test into the next. The test file itself mocks the transport.
import type { Component } from 'svelte';
import { vi } from 'vitest';

// Forgets the page's own modules, so the next import of each evaluates it anew. The libraries
// (Svelte's runtime above all) keep their one evaluation, as on a real page: evaluating them
// again for every test cost most of its time. Each test file still starts with every module
// fresh (the set-up file).
export function freshModules() {
  const state = (globalThis as { __vitest_worker__?: VitestWorker }).__vitest_worker__;
  if (!state) throw new Error('not in a Vitest worker');
  state.evaluatedModules.idToModuleMap.forEach((node, id) => {
    if (id.includes('/node_modules/') || id.startsWith('mock:')) return;
    node.promise = undefined;
    node.exports = undefined;
    node.evaluated = false;
    node.importers.clear();
  });
}
type VitestWorker = {
  evaluatedModules: {
    idToModuleMap: Map<string, { promise?: unknown; exports?: unknown; evaluated: boolean; importers: Set<string> }>;
  };
};

export async function freshPage() {
  freshModules();
  return {
    ...(await import('../state/app.svelte')),
    ...(await import('../state/nav.svelte')),
    ...(await import('../state/session.svelte')),
    ...(await import('../state/game.svelte')),
    ...(await import('../state/eta.svelte')),
    ...(await import('../state/toasts.svelte')),
    ...(await import('../state/connection.svelte')),
    // The chat store before the notices: both have a markRead, and the notices' stays the page's.
    ...(await import('../state/chat.svelte')),
    ...(await import('../state/notifications.svelte')),
    ...(await import('../state/setup.svelte')),
    ...(await import('../state/presence.svelte')),
    ...(await import('../pages')),
  };
}

export type Page = Awaited<ReturnType<typeof freshPage>>;

// Lets every answer and event that is already due reach the page.
export const settle = () => vi.advanceTimersByTimeAsync(0);

// Mounts a screen (or a dialog, with its props) into a new element of the document and lets
// its first loads settle; the answer takes it away again.
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export async function showScreen(screen: Component<any>, props: Record<string, unknown> = {}): Promise<() => void> {
  const { mount, unmount } = await import('svelte');
  const target = document.body.appendChild(document.createElement('div'));
  const shown = mount(screen, { target, props });
  await settle();
  await settle();
  return () => {
    unmount(shown);
    target.remove();
  };
}

// The page's toasts as [kind, title or null, text] rows.
export const toastsOf = (p: { toasts: { kind: string; title?: string; text: string }[] }) =>
  p.toasts.map((t) => [t.kind, t.title ?? null, t.text]);

// Reading the mounted page.
export const $ = (selector: string, root: ParentNode = document) => root.querySelector(selector) as HTMLElement | null;
export const $$ = (selector: string, root: ParentNode = document) => [...root.querySelectorAll<HTMLElement>(selector)];
export const text = (el: Element | null) => el?.textContent?.replace(/\s+/g, ' ').trim() ?? '';
