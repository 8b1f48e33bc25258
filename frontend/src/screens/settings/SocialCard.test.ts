import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, deferred, fail } from '../../lib/testing/fakeBackend';
import { $, freshPage, settle, showScreen, text, toastsOf } from '../../lib/testing/freshPage';

vi.mock('../../lib/transport', async () => (await import('../../lib/testing/fakeBackend')).transport);

let close: (() => void) | null = null;

beforeEach(() => {
  backend.reset();
  localStorage.clear();
  vi.useFakeTimers();
  vi.setSystemTime(Date.parse('2026-12-16T12:00:00Z'));
  backend.answer('discord_settings', { enabled: false });
  backend.answer('social_settings', { shareServer: true });
});
afterEach(() => {
  close?.();
  close = null;
  vi.clearAllTimers();
  vi.useRealTimers();
});

const switchOf = (field: string) => $(`[data-row="${field}"] [role="switch"]`) as HTMLButtonElement;
const state = (field: string) => `${switchOf(field).getAttribute('aria-checked')}${switchOf(field).disabled ? ' disabled' : ''}`;
const states = () => ['discord', 'shareServer'].map(state);

async function show() {
  const page = await freshPage();
  const { TourState } = await import('../../lib/state/tour.svelte');
  const { default: SocialCard } = await import('./SocialCard.svelte');
  close?.();
  close = await showScreen(SocialCard, { settings: {}, save: async () => true, systemInfo: null });
  return { ...page, TourState };
}

async function click(field: string) {
  switchOf(field).click();
  await settle();
}

describe('the Social card', () => {
  it('shows both switches on and disabled until their answers, with the fixed Discord names in the hint', async () => {
    const discord = deferred();
    const share = deferred();
    backend.answer('discord_settings', discord.promise);
    backend.answer('social_settings', share.promise);
    await show();
    expect(text($('[data-card="social"] .card-title'))).toBe('Social');
    expect(states()).toEqual(['true disabled', 'true disabled']);
    expect(text($('[data-row="discord"] .hint'))).toContain('“Playing Minecraft with Quarven”');
    expect(text($('[data-row="discord"] .hint'))).toContain('“In the launcher”');
    discord.resolve({ enabled: false });
    await settle();
    expect(states()).toEqual(['false', 'true disabled']);
    share.resolve({ shareServer: false });
    await settle();
    expect(states()).toEqual(['false', 'false']);
  });

  it.each([
    ['both failing', () => [backend.answer('discord_settings', fail('no.')), backend.answer('social_settings', fail('no.'))], ['true', 'true']],
    ['answers without a value', () => [backend.answer('discord_settings', {}), backend.answer('social_settings', null)], ['true', 'true']],
  ])('reads %s as on', async (_what, script, expected) => {
    script();
    await show();
    expect(states()).toEqual(expected);
  });

  it.each([
    // field, command, its argument, answer, state at once, state after the answer
    ['discord', 'discord_set_enabled', { enabled: true }, { enabled: false }, 'true', 'false'],
    ['discord', 'discord_set_enabled', { enabled: true }, null, 'true', 'true'],
    ['shareServer', 'social_set_share_server', { shareServer: false }, { shareServer: true }, 'false', 'true'],
    ['shareServer', 'social_set_share_server', { shareServer: false }, {}, 'false', 'false'],
  ])('toggling %s sends %s %j; the answer %j wins over the request', async (field, command, args, answer, atOnce, after) => {
    const reply = deferred();
    backend.answer(command, reply.promise);
    await show();
    await click(field);
    expect(state(field)).toBe(atOnce);
    expect(backend.callsOf(command)).toEqual([args]);
    reply.resolve(answer);
    await settle();
    expect(state(field)).toBe(after);
  });

  it.each([
    ['discord', 'discord_set_enabled', 'false', "Couldn't save the Discord setting"],
    ['shareServer', 'social_set_share_server', 'true', "Couldn't save the setting"],
  ])('a failed save of %s puts the switch back with its toast', async (field, command, before, title) => {
    backend.answer(command, fail('The setting could not be written.'));
    const page = await show();
    await click(field);
    expect(state(field)).toBe(before);
    expect(toastsOf(page)).toEqual([['error', title, 'The setting could not be written.']]);
  });

  it('"Show the tour again" opens the tour on Home although it was done', async () => {
    localStorage.setItem('quarven.tour.done', '1');
    const page = await show();
    page.goTo('settings');
    ($('[data-tour-again]') as HTMLButtonElement).click();
    await settle();
    expect([page.TourState.open, page.TourState.step, page.AppState.page]).toEqual([true, 0, 'home']);
    expect(text($('[data-tour-again]'))).toBe('Show the tour again');
  });
});
