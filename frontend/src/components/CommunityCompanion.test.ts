import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend } from '../lib/testing/fakeBackend';
import { $, freshPage, settle, showScreen, type Page } from '../lib/testing/freshPage';

vi.mock('../lib/transport', async () => (await import('../lib/testing/fakeBackend')).transport);

const ALEX = { id: 'a1', name: 'Alex' };
const SAM = { id: 's2', name: 'Sam' };
const VERSIONS = { recommended: ['1.21.4'], versions: [{ mc: '1.21.4', installed: true }], instances: [] };

let page: Page;
const shown: (() => void)[] = [];

beforeEach(async () => {
  backend.reset();
  localStorage.clear();
  vi.useFakeTimers();
  vi.setSystemTime(Date.parse('2026-12-16T12:00:00Z'));
  page = await freshPage();
});
afterEach(() => {
  for (const close of shown.splice(0)) close();
  vi.clearAllTimers();
  vi.useRealTimers();
});

async function signIn(profile: { id: string; name: string } | null) {
  page.AppState.auth = profile ? { configured: true, loggedIn: true, profile } : { configured: true, loggedIn: false, profile: null };
  await settle();
}

async function mount() {
  const { default: CommunityCompanion } = await import('./CommunityCompanion.svelte');
  shown.push(await showScreen(CommunityCompanion));
}

const polls = () => [backend.callsOf('chat_sync').length, backend.callsOf('friends_sync').length];

describe('the community companion', () => {
  it('a second mount starts no second log listener', async () => {
    await mount();
    await mount();
    expect(backend.callsOf('plugin:event|listen').filter((c) => c.event === 'launch://log')).toHaveLength(1);
    expect(backend.callsOf('discord_presence')).toEqual([{ presence: { mc: null } }]);
  });

  it("a change of player hands over the community cache and restarts the chat and notices; signing out stops both", async () => {
    await signIn(ALEX);
    await mount();
    expect(page.CommunityCache.owner).toBe('a1');
    // The chat's first poll, then the notices' first check.
    await vi.advanceTimersByTimeAsync(2_500);
    expect(polls()).toEqual([1, 1]);

    page.ChatStore.messages = { x: [{ id: 1, with: 'x', mine: false, text: 'hi', sent: 1 }] };
    page.CommunityCache.friends = { friends: [], incoming: [], outgoing: [], invites: [] };
    await signIn(SAM);
    expect([page.CommunityCache.owner, page.CommunityCache.friends, page.ChatStore.messages]).toEqual(['s2', null, {}]);
    await vi.advanceTimersByTimeAsync(1_499);
    expect(polls()).toEqual([1, 1]);
    await vi.advanceTimersByTimeAsync(1_001);
    expect(polls()).toEqual([2, 2]);

    await signIn(null);
    expect(page.CommunityCache.owner).toBeNull();
    await vi.advanceTimersByTimeAsync(600_000);
    expect(polls()).toEqual([2, 2]);
  });

  it('starts the tour 900 ms after a signed-in player is on Home with the versions loaded, nothing else open', async () => {
    const { TourState } = await import('../lib/state/tour.svelte');
    const { WhatsNewState } = await import('../lib/state/whatsNew.svelte');
    await signIn(ALEX);
    await mount();
    // No versions yet.
    await vi.advanceTimersByTimeAsync(2_000);
    expect(TourState.open).toBe(false);

    page.AppState.versions = VERSIONS as never;
    await vi.advanceTimersByTimeAsync(899);
    page.goTo('mods');
    await vi.advanceTimersByTimeAsync(2_000);
    expect(TourState.open).toBe(false);

    page.goTo('home');
    WhatsNewState.open = true;
    await vi.advanceTimersByTimeAsync(2_000);
    WhatsNewState.open = false;
    await vi.advanceTimersByTimeAsync(899);
    expect(TourState.open).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(TourState.open).toBe(true);
    expect($('[data-tour-card]')).not.toBeNull();

    // The overlay only while someone is signed in.
    await signIn(null);
    expect([TourState.open, $('[data-tour-card]')]).toEqual([true, null]);
    await signIn(ALEX);
    expect($('[data-tour-card]')).not.toBeNull();
  });

  it('no tour for a player who finished it, nor for no one', async () => {
    const { TourState } = await import('../lib/state/tour.svelte');
    page.AppState.versions = VERSIONS as never;
    await mount();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(TourState.open).toBe(false);
    localStorage.setItem('quarven.tour.done', '1');
    await signIn(ALEX);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(TourState.open).toBe(false);
  });
});
