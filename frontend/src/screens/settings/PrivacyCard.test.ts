import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, deferred, fail } from '../../lib/testing/fakeBackend';
import { freshPage, settle, showScreen, toastsOf, $, text } from '../../lib/testing/freshPage';

vi.mock('../../lib/transport', async () => (await import('../../lib/testing/fakeBackend')).transport);

const PROFILE = { public: false, showSetup: true, showFights: false, showFriends: true, showCosmetics: true, bio: 'hi' };

let close: (() => void) | null = null;

// The service and the back end as they answer when everything works.
function everythingWorks() {
  backend.route('me_get', (args) => (args.path === '/v1/me/profile' ? PROFILE : { on: true }));
  backend.answer('usage_settings', { enabled: false });
  backend.answer('reports_settings', { enabled: true });
}

beforeEach(() => {
  backend.reset();
  vi.useFakeTimers();
  everythingWorks();
});
afterEach(() => {
  close?.();
  close = null;
  vi.clearAllTimers();
  vi.useRealTimers();
});

const switchOf = (field: string) => $(`[data-row="${field}"] [role="switch"]`) as HTMLButtonElement | null;
const state = (field: string) => {
  const s = switchOf(field);
  return s ? `${s.getAttribute('aria-checked')}${s.disabled ? ' disabled' : ''}` : 'hidden';
};
const states = () => ['public', 'leaderboards', 'usage', 'reports'].map(state);

async function show() {
  const page = await freshPage();
  const i18n = await import('../../lib/i18n.svelte');
  const { default: PrivacyCard } = await import('./PrivacyCard.svelte');
  close?.();
  close = await showScreen(PrivacyCard, { settings: {}, save: async () => true, systemInfo: null });
  return { ...page, ...i18n };
}

async function click(field: string) {
  switchOf(field)!.click();
  await settle();
}

describe('the four reads, each on its own', () => {
  it('all answering: the profile switches show, usage and reports follow their answers', async () => {
    await show();
    expect(text($('[data-card="privacy"] .card-title'))).toBe('Privacy');
    expect(states()).toEqual(['false', 'true', 'false', 'true']);
    expect(backend.callsOf('me_get')).toEqual([{ path: '/v1/me/profile' }, { path: '/v1/me/leaderboard' }]);
  });

  it.each([
    ['the profile', () => backend.route('me_get', (a) => (a.path === '/v1/me/profile' ? fail('not signed in.') : { on: true })), ['hidden', 'hidden', 'false', 'true']],
    ['the leaderboard', () => backend.route('me_get', (a) => (a.path === '/v1/me/profile' ? PROFILE : fail('no.'))), ['false', 'false', 'false', 'true']],
    ['usage_settings', () => backend.answer('usage_settings', fail('not built.')), ['false', 'true', 'true', 'true']],
    ['reports_settings', () => backend.answer('reports_settings', fail('no.')), ['false', 'true', 'false', 'false']],
    ['nothing', () => {
      backend.answer('usage_settings', {});
      backend.answer('reports_settings', { enabled: 'yes' });
    }, ['false', 'true', 'true', 'false']],
  ])('with %s failing', async (_what, script, expected) => {
    script();
    await show();
    expect(states()).toEqual(expected);
  });

  it('usage and reports are disabled until read, usage shown on and reports off meanwhile', async () => {
    const usage = deferred();
    const reports = deferred();
    backend.answer('usage_settings', usage.promise);
    backend.answer('reports_settings', reports.promise);
    await show();
    expect(states()).toEqual(['false', 'true', 'true disabled', 'false disabled']);
    usage.resolve(fail('not built.'));
    reports.resolve({ enabled: true });
    await settle();
    expect(states()).toEqual(['false', 'true', 'true', 'true']);
  });

  it.each([
    ['linux', 'Your Linux home folder is replaced with ~.'],
    ['macos', 'Your macOS user folder is replaced with ~.'],
    ['windows', 'Your Windows user folder is replaced with ~.'],
  ])('the report hint on %s', async (os, words) => {
    const page = await freshPage();
    (await import('../../lib/i18n.svelte')).setPlatform(os as never);
    void page;
    const { default: PrivacyCard } = await import('./PrivacyCard.svelte');
    close = await showScreen(PrivacyCard, { settings: {}, save: async () => true, systemInfo: null });
    expect(text($('[data-row="reports"] .hint'))).toContain(words);
  });
});

describe('changing the switches', () => {
  it.each([
    ['usage', 'usage_set_enabled', 'false', [{ enabled: true }], 'true'],
    ['usage', 'usage_set_enabled', 'false', [{}], 'true'],
    ['usage', 'usage_set_enabled', 'false', [{ enabled: false }], 'false'],
    ['reports', 'reports_set_enabled', 'true', [{ enabled: false }], 'false'],
    ['reports', 'reports_set_enabled', 'true', [null], 'false'],
  ])('%s: %s answering %j shows %s', async (field, command, before, answer, after) => {
    const pending = deferred();
    backend.answer(command, pending.promise);
    const p = await show();
    expect(state(field)).toBe(before);
    await click(field);
    const sent = before !== 'true';
    expect(state(field)).toBe(String(sent));
    expect(backend.callsOf(command)).toEqual([{ enabled: sent }]);
    pending.resolve(answer[0]);
    await settle();
    expect(state(field)).toBe(after);
    expect(toastsOf(p)).toEqual([]);
  });

  it.each([
    ['usage', 'usage_set_enabled', 'false'],
    ['reports', 'reports_set_enabled', 'true'],
  ])('%s: a failed save puts the old value back under "Couldn\'t save the setting"', async (field, command, before) => {
    backend.answer(command, fail("couldn't write the file."));
    const p = await show();
    await click(field);
    expect(state(field)).toBe(before);
    expect(toastsOf(p)).toEqual([['error', "Couldn't save the setting", "Couldn't write the file."]]);
  });

  it('with usage_settings failing the usage switch can still be turned off', async () => {
    backend.answer('usage_settings', fail('not built.'));
    backend.answer('usage_set_enabled', { enabled: false });
    await show();
    await click('usage');
    expect(state('usage')).toBe('false');
    expect(backend.callsOf('usage_set_enabled')).toEqual([{ enabled: false }]);
  });

  it('the public switch posts the profile read with only public changed and shows the answer', async () => {
    const pending = deferred();
    backend.route('me_post', () => pending.promise);
    const p = await show();
    await click('public');
    expect(state('public')).toBe('true');
    expect(backend.callsOf('me_post')).toEqual([{ path: '/v1/me/profile', body: { ...PROFILE, public: true } }]);
    pending.resolve({ ...PROFILE, public: true, url: 'https://quarven.net/u/Alex' });
    await settle();
    expect(toastsOf(p)).toEqual([['ok', null, 'Your profile is public.']]);

    backend.route('me_post', () => ({ ...PROFILE, public: true }));
    await click('public');
    expect(backend.callsOf('me_post')[1]).toEqual({ path: '/v1/me/profile', body: { ...PROFILE, public: false, url: 'https://quarven.net/u/Alex' } });
    // The service kept it public: the switch shows what it says.
    expect(state('public')).toBe('true');
    expect(toastsOf(p)[1]).toEqual(['ok', null, 'Your profile is public.']);

    backend.route('me_post', () => ({ ...PROFILE, public: false }));
    await click('public');
    expect(state('public')).toBe('false');
    expect(toastsOf(p)[2]).toEqual(['ok', null, 'Your profile is private.']);
  });

  it('a failed public change shows the old value under "Couldn\'t save"', async () => {
    backend.route('me_post', () => fail('too many requests. Wait a minute and try again.'));
    const p = await show();
    await click('public');
    expect(state('public')).toBe('false');
    expect(toastsOf(p)).toEqual([['error', "Couldn't save", 'Too many requests. Wait a minute and try again.']]);
  });

  it('turning the leaderboard on while the service refuses turns it off again with the toast', async () => {
    backend.route('me_get', (a) => (a.path === '/v1/me/profile' ? PROFILE : { on: false }));
    const refusal = deferred();
    backend.route('me_post', () => refusal.promise);
    const p = await show();
    expect(state('leaderboards')).toBe('false');
    await click('leaderboards');
    expect(state('leaderboards')).toBe('true');
    expect(backend.callsOf('me_post')).toEqual([{ path: '/v1/me/leaderboard', body: { on: true } }]);
    refusal.resolve(fail('Your profile is private.'));
    await settle();
    expect(state('leaderboards')).toBe('false');
    expect(toastsOf(p)).toEqual([['error', "Couldn't save", 'Your profile is private.']]);
  });
});
