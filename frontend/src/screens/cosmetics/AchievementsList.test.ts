import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, fail } from '../../lib/testing/fakeBackend';
import { freshPage, settle, showScreen, $, $$, text } from '../../lib/testing/freshPage';

vi.mock('../../lib/transport', async () => (await import('../../lib/testing/fakeBackend')).transport);

const NOW = Date.parse('2026-03-06T12:00:00Z');

const ach = (id: string, more: Record<string, unknown> = {}) => ({
  id,
  name: id.replace('_', ' '),
  category: 'kills',
  done: false,
  hidden: false,
  progress: 0,
  goal: 10,
  points: 10,
  rarity: 50,
  seasonal: false,
  open: false,
  slot: 'cape',
  ...more,
});

const LIST = [
  ach('pvp_legend', { category: 'pvp_legend', done: true, unlockedAt: '2026-02-01T10:00:00Z' }),
  ach('first_blood', { category: 'starter', done: true, rarity: 0.42, slot: 'hat' }),
  ach('grinder', { progress: 2.5, rarity: 12.6 }),
  ach('overkill', { progress: 12, rarity: 0 }),
  ach('zero_goal', { progress: 3, goal: 0 }),
  ach('mystery', { category: 'secret', hidden: true, name: 'Hidden thing' }),
  ach('winter', { category: 'seasonal', seasonal: true, open: true }),
];

let hooks: { previews: (string | null)[]; opened: string[] };
let close: (() => void) | null = null;

async function openList(answer: unknown = { achievements: structuredClone(LIST), points: 20, maxPoints: 1250 }) {
  backend.answer('me_get', answer);
  await freshPage();
  hooks = { previews: [], opened: [] };
  const { default: AchievementsList } = await import('./AchievementsList.svelte');
  close = await showScreen(AchievementsList, {
    onpreview: (a: { id: string } | null) => hooks.previews.push(a ? a.id : null),
    onopen: (a: { id: string }) => hooks.opened.push(a.id),
  });
}

const row = (id: string) => $(`[data-ach="${id}"]`)!;
const groupsShown = () => $$('[data-ach-group]').map((g) => [g.getAttribute('data-ach-group'), text($('h3', g))]);

beforeEach(() => {
  backend.reset();
  localStorage.clear();
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
});

afterEach(() => {
  close?.();
  close = null;
  vi.useRealTimers();
});

describe('AchievementsList', () => {
  it('groups in their order with "More" last, counts per group and the header over all', async () => {
    await openList();
    expect(backend.callsOf('me_get')).toEqual([{ path: '/v1/me/achievements' }]);
    expect(groupsShown()).toEqual([
      ['starter', 'Starter 1 / 1'],
      ['kills', 'Kills 0 / 3'],
      ['seasonal', 'Seasonal 0 / 1'],
      ['secret', 'Secret 0 / 1'],
      ['other', 'More 1 / 1'],
    ]);
    expect(text($('[data-ach-total]'))).toBe('2 / 7');
    expect(text($('[data-ach-points]'))).toBe('20 / 1,250 pts');
    expect($('[data-ach-bar]')!.style.width).toBe(`${(2 * 100) / 7}%`);
    expect(text($('[data-ach-season]', row('winter')))).toBe('Open now');
  });

  it.each([
    ['first_blood', '10 pts · 0.4% of players'],
    ['grinder', '10 pts · 13% of players'],
    ['overkill', '10 pts · 0% of players'],
  ])('rarity of %s reads "%s"', async (id, line) => {
    await openList();
    expect(text($('[data-ach-line]', row(id)))).toBe(line);
  });

  it.each([
    ['grinder', '2.5 / 10', '25%'],
    ['overkill', '12 / 10', '100%'],
    ['zero_goal', '3 / 0', '100%'],
  ])('progress of %s shows %s and a %s bar', async (id, state, width) => {
    await openList();
    expect(text($('[data-ach-state]', row(id)))).toBe(state);
    expect($('[data-ach-progress]', row(id))!.style.width).toBe(width);
  });

  it('a secret one shows a lock, "???", no bar and no preview; once done like any other', async () => {
    await openList();
    const secret = row('mystery');
    expect($('[data-ach-lock]', secret)).not.toBeNull();
    expect(text($('[data-ach-state]', secret))).toBe('???');
    expect($('[data-ach-progress]', secret)).toBeNull();
    secret.dispatchEvent(new Event('pointerenter'));
    secret.dispatchEvent(new Event('focus'));
    expect(hooks.previews).toEqual([]);
    close!();
    close = null;
    await openList({ achievements: [ach('mystery', { category: 'secret', hidden: true, done: true })], points: 0, maxPoints: 0 });
    expect($('[data-ach-lock]')).toBeNull();
    expect(text($('[data-ach-state]', row('mystery')))).toBe('Done');
  });

  it('done rows open the reward and carry the tooltip; others are disabled and deaf to clicks', async () => {
    await openList();
    const { formatDate } = await import('../../lib/format');
    expect(text($('[data-ach-state]', row('pvp_legend')))).toBe(formatDate('2026-02-01T10:00:00Z'));
    expect(text($('[data-ach-state]', row('first_blood')))).toBe('Done');
    expect(row('first_blood').title).toBe('Open the reward');
    expect(row('grinder').getAttribute('aria-disabled')).toBe('true');
    expect(row('first_blood').getAttribute('aria-disabled')).toBeNull();
    row('grinder').click();
    row('first_blood').click();
    expect(hooks.opened).toEqual(['first_blood']);
    row('grinder').dispatchEvent(new Event('pointerenter'));
    row('grinder').dispatchEvent(new Event('pointerleave'));
    expect(hooks.previews).toEqual(['grinder', null]);
    close!();
    close = null;
    expect(hooks.previews).toEqual(['grinder', null, null]);
  });

  it('"Earned" with nothing earned keeps 0 / total and says there is nothing to show', async () => {
    await openList({ achievements: [ach('a'), ach('b')], points: 0, maxPoints: 20 });
    $('[data-ach-filter="done"]')!.click();
    await settle();
    expect(text($('[data-ach-total]'))).toBe('0 / 2');
    expect($$('[data-ach-group]')).toEqual([]);
    expect(text($('[data-ach-none]'))).toBe('Nothing to show here.');
    $('[data-ach-filter="open"]')!.click();
    await settle();
    expect($$('[data-ach]').map((r) => r.getAttribute('data-ach'))).toEqual(['a', 'b']);
  });

  it('a "slow down" refusal shows the friendly sentence with Try again, which loads again', async () => {
    await openList(fail('Slow down, please', 'slow-down'));
    expect(text($('[data-ach-error-text]'))).toBe('Too many requests. Wait a minute and try again.');
    backend.answer('me_get', { achievements: [ach('a')], points: 0, maxPoints: 10 });
    $('[data-act="ach-retry"]')!.click();
    await settle();
    expect($('[data-ach-error]')).toBeNull();
    expect(row('a')).not.toBeNull();
  });

  it('names and descriptions holding markup show as text', async () => {
    await openList({ achievements: [ach('a', { name: '<b>x</b>', description: '<i>y</i>' })], points: 0, maxPoints: 10 });
    expect(text($('[data-ach-name]', row('a')))).toBe('<b>x</b>');
    expect(text($('[data-ach-desc]', row('a')))).toBe('<i>y</i>');
    expect($('b', row('a'))).toBeNull();
  });
});
