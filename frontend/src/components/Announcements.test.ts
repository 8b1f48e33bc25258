import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import { backend, fail } from '../lib/testing/fakeBackend';
import { settle } from '../lib/testing/freshPage';
import { AppState } from '../lib/state/app.svelte';
import { AnnouncementState, closeAnnouncement, loadAnnouncements, normalizeAnnouncements } from '../lib/state/announcements.svelte';
import { toasts } from '../lib/state/toasts.svelte';
import AnnouncementBars from './AnnouncementBars.svelte';
import PublicProfileNotice from './PublicProfileNotice.svelte';

vi.mock('../lib/transport', async () => (await import('../lib/testing/fakeBackend')).transport);

const ALEX = { id: 'a1', name: 'Alex' };

beforeEach(() => {
  backend.reset();
  localStorage.clear();
  toasts.length = 0;
  Object.assign(AnnouncementState, { items: [], closed: [] });
  AppState.auth = { loggedIn: true, profile: ALEX };
  vi.useFakeTimers();
});
afterEach(() => {
  vi.clearAllTimers();
  vi.useRealTimers();
});

const bars = () => [...document.querySelectorAll('[data-announcement]')].map((b) => [b.getAttribute('role'), b.textContent!.replace(/\s+/g, ' ').trim()]);

describe('announcements', () => {
  it('keeps entries with a numeric id; anything but "warning" is information', () => {
    expect(normalizeAnnouncements([{ id: 1, level: 'error', text: 'T' }, { id: '2', title: 'x' }, null, [3], { id: 4, level: 'warning', title: 'W' }])).toEqual([
      { id: 1, level: 'info', title: '', text: 'T' },
      { id: 4, level: 'warning', title: 'W', text: '' },
    ]);
  });

  it('shows bars loaded at once and every 3 minutes; a failed load keeps them; closed ones stay closed', async () => {
    backend.answer(
      'api_get',
      { items: [{ id: 1, title: 'Heads up', text: 'Maintenance tonight.', level: 'warning' }, { id: 2, text: 'Only text' }] },
      fail("Couldn't reach the Quarven website."),
      { items: [{ id: 2, text: 'Only text' }, { id: 3, title: 'New', text: 'Hello' }] },
    );
    render(AnnouncementBars);
    await settle();
    expect(bars()).toEqual([
      ['alert', 'Heads up Maintenance tonight.'],
      ['status', 'Only text'],
    ]);
    await vi.advanceTimersByTimeAsync(180_000);
    expect(bars()).toHaveLength(2);
    await fireEvent.click(screen.getAllByRole('button', { name: 'Close' })[1]);
    expect(JSON.parse(localStorage.getItem('quarven.announcements.closed')!)).toEqual([2]);
    await vi.advanceTimersByTimeAsync(180_000);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(bars()).toEqual([['status', 'New Hello']]);
    expect(backend.callsOf('api_get')).toEqual(Array(3).fill({ path: '/v1/announcements' }));
  });

  it('remembers the last 50 closed ids, so an older one shows again', async () => {
    for (let id = 1; id <= 51; id++) closeAnnouncement(id);
    expect(AnnouncementState.closed).toHaveLength(50);
    expect(AnnouncementState.closed[0]).toBe(2);
    backend.answer('api_get', { items: [{ id: 1, text: 'Back again' }, { id: 51, text: 'Closed' }] });
    await loadAnnouncements();
    render(AnnouncementBars);
    await settle();
    expect(bars()).toEqual([['status', 'Back again']]);
  });
});

describe('the public-profile notice', () => {
  const card = () => document.querySelector('[data-public-notice]');

  it.each([
    ['a public profile', { public: true, name: 'Alex' }, true],
    ['a private profile', { public: false }, false],
    ['a failing profile', fail('Not found on the Quarven website.'), false],
  ])('shows for %s only', async (_, answer, shown) => {
    backend.answer('me_get', answer);
    render(PublicProfileNotice);
    await settle();
    expect(!!card()).toBe(shown);
  });

  it('is not asked once answered, per player', async () => {
    localStorage.setItem('quarven.publicNotice.a1', '1');
    render(PublicProfileNotice);
    await settle();
    expect(backend.callsOf('me_get')).toEqual([]);
  });

  it('"Keep public" hides it for good for this player only', async () => {
    backend.answer('me_get', { public: true });
    const first = render(PublicProfileNotice);
    await settle();
    await fireEvent.click(screen.getByText('Keep public'));
    expect([card(), localStorage.getItem('quarven.publicNotice.a1')]).toEqual([null, '1']);
    first.unmount();
    AppState.auth = { loggedIn: true, profile: { id: 's2', name: 'Sam' } };
    render(PublicProfileNotice);
    await settle();
    expect(card()).not.toBeNull();
  });

  it('"Make private" posts the profile read again with public false, then the leaderboard off', async () => {
    backend.answer('me_get', { public: true, bio: 'old' }, { public: true, bio: 'new' });
    render(PublicProfileNotice);
    await settle();
    await fireEvent.click(screen.getByText('Make private'));
    await settle();
    expect(backend.callsOf('me_post')).toEqual([
      { path: '/v1/me/profile', body: { public: false, bio: 'new' } },
      { path: '/v1/me/leaderboard', body: { on: false } },
    ]);
    expect(toasts.map((t) => [t.kind, t.text])).toEqual([['ok', 'Your profile is private.']]);
    expect([card(), localStorage.getItem('quarven.publicNotice.a1')]).toEqual([null, '1']);
  });

  it('a failing leaderboard switch reports its sentence and the card stays', async () => {
    backend.answer('me_get', { public: true });
    backend.answer('me_post', null, fail('Too many requests.', 'slow-down'));
    render(PublicProfileNotice);
    await settle();
    await fireEvent.click(screen.getByText('Make private'));
    await settle();
    expect(toasts.map((t) => [t.kind, t.title, t.text])).toEqual([['error', "Couldn't save", 'Too many requests. Wait a minute and try again.']]);
    expect(card()).not.toBeNull();
    expect(localStorage.getItem('quarven.publicNotice.a1')).toBeNull();
    expect((screen.getByText('Make private').closest('button') as HTMLButtonElement).disabled).toBe(false);
  });
});
