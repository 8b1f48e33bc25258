import { describe, expect, it, vi } from 'vitest';
import { backend } from '../testing/fakeBackend';
import { settle } from '../testing/freshPage';
import { signedInTests } from '../testing/signedInApp';

vi.mock('../transport', async () => (await import('../testing/fakeBackend')).transport);

const openStart = signedInTests();
const START_VERSIONS = { recommended: ['1.21.4'], versions: [{ mc: '1.21.4', installed: true }], instances: [] };

describe('the root', () => {
  it('starts the tour 900 ms after a signed-in player settles on Home, the wait restarting on a change', async () => {
    const app = await openStart(START_VERSIONS);
    const { TourState } = await import('./tour.svelte');
    await vi.advanceTimersByTimeAsync(500);
    app.goTo('mods');
    await settle();
    app.goTo('home');
    await vi.advanceTimersByTimeAsync(899);
    expect(TourState.open).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(TourState.open).toBe(true);
    expect(document.querySelector('[data-tour-card]')).not.toBeNull();
  });

  it("shows what's new first and keeps the tour back while it is open", async () => {
    localStorage.setItem('quarven.whatsnew.launcher', '0.7.31');
    localStorage.setItem('quarven.lastJoin', '{}');
    backend.answer('plugin:app|version', '0.7.32');
    await openStart(START_VERSIONS);
    const { TourState } = await import('./tour.svelte');
    const { WhatsNewState } = await import('./whatsNew.svelte');
    await vi.advanceTimersByTimeAsync(3000);
    expect([WhatsNewState.open, TourState.open]).toEqual([true, false]);
    expect(document.querySelector('[data-whats-new] h2')?.textContent).toBe("What's new in Quarven Launcher 0.7.32");
  });
});
