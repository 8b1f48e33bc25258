import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend } from '../../lib/testing/fakeBackend';
import { freshPage, settle, showScreen, $, $$, text } from '../../lib/testing/freshPage';

vi.mock('../../lib/transport', async () => (await import('../../lib/testing/fakeBackend')).transport);

let close: (() => void) | null = null;

beforeEach(() => {
  backend.reset();
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2025-06-01T12:00:00Z'));
});
afterEach(() => {
  close?.();
  close = null;
  vi.clearAllTimers();
  vi.useRealTimers();
});

const box = (slug: string, attr = 'data-mod') => $(`[${attr}="${slug}"] input`) as HTMLInputElement;

async function show(file: 'OptimizationGrid' | 'ExtrasChooser' | 'SettingsSourceList', props: Record<string, unknown>) {
  await freshPage();
  const components = {
    OptimizationGrid: () => import('./OptimizationGrid.svelte'),
    ExtrasChooser: () => import('./ExtrasChooser.svelte'),
    SettingsSourceList: () => import('./SettingsSourceList.svelte'),
  };
  const { default: component } = await components[file]();
  close = await showScreen(component, props);
}

async function click(el: Element | null | undefined) {
  (el as HTMLElement).click();
  await settle();
}

const opt = (slug: string, available: boolean, recommended = false) => ({
  slug,
  name: slug[0].toUpperCase() + slug.slice(1),
  description: `${slug} description`,
  iconUrl: null,
  available,
  recommended,
});
// Seven mods with a build (three of them recommended) and two without one.
const GRID = [
  opt('sodium', true, true),
  opt('lithium', true, true),
  opt('ferrite', true, true),
  opt('krypton', true),
  opt('modernfix', true),
  opt('fps', true),
  opt('culling', true),
  opt('nvidium', false, true),
  opt('c2me', false),
];

describe('OptimizationGrid', () => {
  const count = () => text($('[data-opt-count]'));
  const pressed = () => $$('[role="group"] button').filter((b) => b.getAttribute('aria-pressed') === 'true').map(text);
  const ticked = () => $$('[data-mod] input').filter((i) => (i as HTMLInputElement).checked).map((i) => i.closest('[data-mod]')!.getAttribute('data-mod'));

  it('counts, quick-selects and never ticks a mod without a build', async () => {
    await show('OptimizationGrid', { mods: GRID, chosen: ['sodium', 'lithium', 'ferrite'] });
    expect([count(), pressed()]).toEqual(['3 of 7 selected', ['Recommended']]);
    expect($('[role="group"]')!.getAttribute('aria-label')).toBe('Quick select');

    await click($$('[role="group"] button').find((b) => text(b) === 'All'));
    expect([count(), pressed(), ticked()]).toEqual(['7 of 7 selected', ['All'], ['sodium', 'lithium', 'ferrite', 'krypton', 'modernfix', 'fps', 'culling']]);
    expect([box('nvidium').disabled, box('c2me').disabled, box('sodium').disabled]).toEqual([true, true, false]);

    await click($('[data-mod="nvidium"]'));
    await click(box('c2me'));
    expect([count(), box('nvidium').checked, box('c2me').checked]).toEqual(['7 of 7 selected', false, false]);

    await click(box('krypton'));
    expect([count(), pressed()]).toEqual(['6 of 7 selected', []]);
    await click($$('[role="group"] button').find((b) => text(b) === 'None'));
    expect([count(), pressed(), ticked()]).toEqual(['0 of 7 selected', ['None'], []]);
    await click($$('[role="group"] button').find((b) => text(b) === 'Recommended'));
    expect(ticked()).toEqual(['sodium', 'lithium', 'ferrite']);
  });

  it('shows "not out" and no badge for a mod without a build', async () => {
    await show('OptimizationGrid', { mods: GRID, chosen: [] });
    expect(text($('[data-mod="sodium"]'))).toBe('S Sodium Recommended sodium description');
    expect(text($('[data-mod="krypton"]'))).toBe('K Krypton krypton description');
    expect(text($('[data-mod="nvidium"]'))).toBe('N Nvidium Not out for this version yet');
    expect($$('[data-recommended]').map((b) => b.closest('[data-mod]')!.getAttribute('data-mod'))).toEqual(['sodium', 'lithium', 'ferrite']);
  });
});

const extra = (slug: string, fields: Record<string, unknown> = {}) => ({
  slug,
  name: slug,
  description: `${slug} description`,
  available: true,
  otherVersion: false,
  ...fields,
});
const EXTRAS = {
  mods: [
    extra('voice', { group: 'useful', author: 'henkelmax' }),
    extra('tweaks', { group: 'useful' }),
    extra('lights', { group: 'looks' }),
    extra('leaves', { group: 'fun' }),
  ],
  shaders: [
    extra('makeup', { impact: 'low' }),
    extra('bliss'),
    extra('photon', { impact: 'medium', available: false }),
  ],
  resourcePacks: [extra('crops', { name: '<i>x</i>', otherVersion: true })],
};

describe('ExtrasChooser', () => {
  const sections = () => $$('[data-section]').map((s) => s.getAttribute('data-section'));
  const countOf = (section: string) => text($(`[data-section="${section}"] [data-count]`)) || null;

  it('splits the mods, groups the shaders by impact, and counts per section and in total', async () => {
    await show('ExtrasChooser', { extras: EXTRAS, mods: [], shaders: [], packs: [], warning: 'Too heavy for Low.' });
    expect(sections()).toEqual(['useful', 'looks', 'shaders', 'packs']);
    expect($$('[data-section="useful"] + .grid [data-extra]').map((c) => c.getAttribute('data-extra'))).toEqual(['voice', 'tweaks']);
    expect($$('[data-section="looks"] + .grid [data-extra]').map((c) => c.getAttribute('data-extra'))).toEqual(['lights', 'leaves']);
    // No impact counts as medium; the empty heavy group is left out.
    expect($$('[data-impact]').map((g) => [g.getAttribute('data-impact'), text(g), g.querySelectorAll('.bar.lit').length])).toEqual([
      ['low', 'Light Runs well on most PCs', 1],
      ['medium', 'Balanced Wants a decent graphics card', 2],
    ]);
    expect($$('[data-impact="medium"] + .grid [data-extra]').map((c) => c.getAttribute('data-extra'))).toEqual(['bliss', 'photon']);
    expect([$('[data-total]'), $('[data-count]'), $('[data-shader-warning]')]).toEqual([null, null, null]);

    await click(box('voice', 'data-extra'));
    await click(box('makeup', 'data-extra'));
    await click(box('photon', 'data-extra'));
    expect([countOf('useful'), countOf('looks'), countOf('shaders'), countOf('packs'), text($('[data-total]'))]).toEqual([
      '1 picked',
      null,
      '1 picked',
      null,
      '2 chosen',
    ]);
    expect(text($('[data-shader-warning]'))).toBe('Too heavy for Low.');
    await click(box('makeup', 'data-extra'));
    expect([$('[data-shader-warning]'), countOf('shaders'), text($('[data-total]'))]).toEqual([null, null, '1 chosen']);
  });

  it('cards: author or Modrinth creator, not out yet, another version, the curator, and names as plain text', async () => {
    await show('ExtrasChooser', { extras: EXTRAS, mods: [], shaders: ['bliss'], packs: [] });
    expect($('[data-shader-warning]')).toBeNull();
    expect(text($('[data-extra="voice"] .by'))).toBe('by henkelmax');
    expect(text($('[data-extra="tweaks"] .by'))).toBe('by its creator on Modrinth');
    expect([text($('[data-extra="photon"] .description')), box('photon', 'data-extra').disabled]).toEqual(['Not out for this version yet', true]);
    const pack = $('[data-extra="crops"]')!;
    expect([text(pack.querySelector('.name')), pack.querySelector('.name')!.getAttribute('title'), pack.querySelector('i')]).toEqual([
      '<i>x</i>',
      '<i>x</i>',
      null,
    ]);
    expect([text($('[data-other-version]', pack)), $('[data-other-version]', pack)!.getAttribute('title')]).toEqual([
      'Made for another version: it may not look right',
      "There's no build of this pack for your Minecraft version yet, so the newest one is installed. Most packs still work.",
    ]);
    expect($('[data-other-version]', $('[data-extra="voice"]')!)).toBeNull();
    expect(text($('.curator strong'))).toBe('Picked by Quarven');
    expect($('[data-extra="voice"] .picked')!.getAttribute('title')).toBe('Hand-picked by Quarven');
    expect(text($('[data-total]'))).toBe('1 chosen');
    expect($('[data-extras-empty]')).toBeNull();
  });

  it('says there is nothing to pick when all three lists are empty', async () => {
    await show('ExtrasChooser', { extras: { mods: [], shaders: [], resourcePacks: [] } });
    expect([text($('[data-extras-empty]')), sections()]).toEqual(['Nothing to pick for this version yet.', []]);
  });
});

describe('SettingsSourceList', () => {
  const DAY = 86_400_000;
  const SOURCES = [
    { id: 'v', kind: 'vanilla', name: 'Minecraft Launcher', mcVersion: '1.21.4', modified: Date.parse('2025-06-01T12:00:00Z') - 3 * DAY, fov: 90, guiScale: 0, keys: 1 },
    { id: 'p', kind: 'prism', name: 'Fabulously Optimized', fov: null, guiScale: 3, keys: 12 },
    { id: 'q', kind: 'quarven', name: '1.20.1', mcVersion: '1.20.1', fov: 70, guiScale: null, keys: 0 },
  ];
  const row = (id: string) => $(`[data-source="${id}"]`)!;
  // The chosen rows by their state and by the tick they show; both must agree.
  const checked = () => {
    const byState = $$('[role="radio"]').filter((r) => r.getAttribute('aria-checked') === 'true');
    const byTick = $$('[role="radio"]').filter((r) => $('[data-tick="true"] svg', r) !== null);
    expect(byTick).toEqual(byState);
    return byState.map(text);
  };

  it('marks, badges and detail lines; the fresh option stands for null', async () => {
    await show('SettingsSourceList', { sources: SOURCES, chosen: 'v', fresh: true });
    expect($('[role="radiogroup"]')!.getAttribute('aria-label')).toBe('Copy settings from');
    expect(text(row('v'))).toBe('M Minecraft Launcher Minecraft Launcher 1.21.4 FOV 90 · GUI scale auto · 1 key bind · changed 3 days ago');
    expect(text(row('p'))).toBe('P Fabulously Optimized Prism Launcher GUI scale 3 · 12 key binds');
    expect([text(row('q')), $$('.badge', row('q'))]).toEqual(['Q 1.20.1 FOV 70', []]);
    expect(checked()).toEqual([text(row('v'))]);

    await click($('[data-source-fresh]'));
    expect(checked()).toEqual(["+ Start with Minecraft's defaults Nothing is copied: the game starts with its own settings."]);
    await click(row('p'));
    expect(checked()).toEqual([text(row('p'))]);
  });

  it('has no fresh option unless asked', async () => {
    await show('SettingsSourceList', { sources: SOURCES, chosen: null });
    expect([$('[data-source-fresh]'), checked()]).toEqual([null, []]);
  });

  it('is one Tab stop whose arrows, Home and End move the choice and the focus', async () => {
    await show('SettingsSourceList', { sources: SOURCES, chosen: 'p', fresh: true });
    const radios = $$('[role="radio"]');
    const stops = () => radios.map((r) => r.tabIndex);
    const focused = () => radios.indexOf(document.activeElement as HTMLElement);
    const press = async (key: string) => {
      document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
      await settle();
    };
    expect(stops()).toEqual([-1, 0, -1, -1]);
    radios[1].focus();
    for (const [key, at] of [
      ['ArrowDown', 2], ['ArrowRight', 3], ['ArrowDown', 0], ['ArrowUp', 3], ['ArrowLeft', 2], ['Home', 0], ['End', 3],
    ] as const) {
      await press(key);
      expect([key, focused(), checked()]).toEqual([key, at, [text(radios[at])]]);
      expect(stops()).toEqual(radios.map((_, i) => (i === at ? 0 : -1)));
    }
    // Other keys are left to the page.
    await press('a');
    expect(focused()).toBe(3);
  });

  it('without a choice, the first card is the Tab stop', async () => {
    await show('SettingsSourceList', { sources: SOURCES, chosen: null });
    expect($$('[role="radio"]').map((r) => r.tabIndex)).toEqual([0, -1, -1]);
  });
});
