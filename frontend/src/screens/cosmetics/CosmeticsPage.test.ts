import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, deferred, fail } from '../../lib/testing/fakeBackend';
import { defaultSkin } from '../../lib/defaultSkin';
import { freshPage, settle, showScreen, toastsOf, $, $$, text, type Page } from '../../lib/testing/freshPage';
import { recordCanvases } from '../../lib/testing/recordingCanvas';
import type { FakeViewer, FakeViewers } from '../../lib/testing/fakeViewer';

vi.mock('../../lib/transport', async () => (await import('../../lib/testing/fakeBackend')).transport);

const NOW = Date.parse('2026-03-06T12:00:00Z');
const PLAYER = { id: '0a1b2c3d4e5f60718293a4b5c6d7e8f9', name: 'Alex' };
const SKIN = 'data:image/png;base64,c2tpbg==';

const it_ = (id: string, more: Record<string, unknown> = {}) => ({ id, name: id.replace(/_/g, ' '), ...more });
const RECORD = {
  capes: [
    it_('amethyst', { price: 400 }),
    it_('vip_cape', { description: '' }),
    it_('supporter_cape'),
    it_('galaxy', { price: 500, description: 'Stars.' }),
    it_('haunted', { price: 300, event: 'halloween', available: false }),
    it_('tester', { unlock: 'Given to testers' }),
    it_('no_texture', { price: 50 }),
  ],
  hats: [it_('crown', { price: 200 }), it_('witch_hat', { price: 1200, description: '<b>x</b>' }), it_('mystery_hat', { special: 'vip' })],
  accessories: [it_('speedrunner', { price: 100 }), it_('wings')],
  pets: [],
  killEffects: [it_('lightning'), it_('firework', { price: 300 })],
  sets: [],
  unlocked: ['amethyst', 'wings', 'lightning'],
  equipped: 'amethyst',
  equippedKillEffect: 'lightning',
  credits: 350,
  vip: false,
};

let page: Page;
let viewers: FakeViewers;
let closePage: (() => void) | null = null;

async function openCosmetics(record: unknown = structuredClone(RECORD), opts: { tab?: string; skin?: unknown; profile?: unknown } = {}) {
  backend.answer('cosmetics_get', record);
  backend.answer('player_skin', 'skin' in opts ? opts.skin : SKIN);
  backend.answer('skin_profile', 'profile' in opts ? opts.profile : { skins: [{ id: 's', state: 'ACTIVE', variant: 'SLIM' }] });
  backend.answer('store_get', { online: true, packages: [{ id: 'p1', credits: 1000, price: 5 }] });
  page = await freshPage();
  (await import('../../lib/motion.svelte')).MotionState.reduce = true;
  page.AppState.auth = { configured: true, loggedIn: true, profile: { ...PLAYER } };
  page.setCommunityOwner(PLAYER.id);
  if (opts.tab) page.CommunityCache.cosmeticsTab = opts.tab as never;
  const { installFakeViewer } = await import('../../lib/testing/fakeViewer');
  viewers = installFakeViewer();
  const { default: CosmeticsPage } = await import('./CosmeticsPage.svelte');
  closePage = await showScreen(CosmeticsPage);
  await vi.dynamicImportSettled();
  await settle();
  for (const load of viewer()?.skinLoads ?? []) load.resolve();
  await settle();
}

const viewer = () => viewers.created.at(-1) as FakeViewer;
const act = (name: string) => $(`[data-act="${name}"]`) as HTMLButtonElement | null;
const card = (id: string) => $(`[data-card="${id}"]`)!;
const cards = () => $$('[data-card]').map((c) => c.getAttribute('data-card'));
const tabs = () => $$('[data-tab]').map((t) => t.getAttribute('data-tab'));
const toasts = () => toastsOf(page);
async function click(el: Element | null) {
  (el as HTMLElement).click();
  await settle();
  await settle();
}
async function select(id: string) {
  await click(card(id));
}
async function tab(id: string) {
  await click($(`[data-tab="${id}"]`));
}

beforeEach(() => {
  backend.reset();
  localStorage.clear();
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  recordCanvases();
  // No image decoding here: an animated cape falls back to its still texture.
  HTMLImageElement.prototype.decode = () => Promise.reject(new Error('no decoder'));
});

afterEach(async () => {
  closePage?.();
  closePage = null;
  const { MotionState } = await import('../../lib/motion.svelte');
  MotionState.reduce = false;
  vi.clearAllTimers();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('opening the page', () => {
  it('loads the record, the event, the store and the skin; the arms from the active skin', async () => {
    await openCosmetics();
    expect(backend.callsOf('cosmetics_get')).toHaveLength(1);
    expect(backend.callsOf('api_get')).toContainEqual({ path: '/v1/events/current' });
    expect(backend.callsOf('store_get').length).toBeGreaterThan(0);
    expect(backend.callsOf('player_skin')).toEqual([{ id: PLAYER.id }]);
    expect(viewer().last('loadSkin')).toEqual(['loadSkin', SKIN, 'slim']);
    expect(text($('[data-credits]'))).toBe('350');
    expect(tabs()).toEqual(['capes', 'hats', 'accessories', 'pets', 'killEffects', 'achievements']);
    expect($$('[data-tab-count]').map(text)).toEqual(['7', '3', '2', '0', '2']);
  });

  it('the built-in skin until player_skin answers, and after a failure', async () => {
    await openCosmetics(structuredClone(RECORD), { skin: fail('no skin') });
    expect(viewer().log.filter((e) => e[0] === 'loadSkin').map((e) => e[1])).toEqual([defaultSkin()]);
  });

  it('without a record: slot tabs but kill effects, eight 214 px placeholders; a failure shows the notice with Try again', async () => {
    const held = deferred();
    await openCosmetics(held.promise);
    expect(tabs()).toEqual(['capes', 'hats', 'accessories', 'pets', 'achievements']);
    expect($$('[data-placeholder]').map((p) => p.style.height)).toEqual(Array(8).fill('214px'));
    held.reject(new Error('Service unavailable'));
    await settle();
    expect(text($('[data-load-failed]'))).toContain("Couldn't load your cosmetics");
    expect(text($('[data-load-failed]'))).toContain('Service unavailable');
    backend.answer('cosmetics_get', structuredClone(RECORD));
    await click($('[data-load-failed] button'));
    expect($('[data-load-failed]')).toBeNull();
    expect(cards()).toContain('amethyst');
  });

  it('a failed reload keeps the older record on screen', async () => {
    await openCosmetics();
    backend.answer('cosmetics_get', fail('down'));
    await page.loadCosmetics();
    await settle();
    expect($('[data-load-failed]')).toBeNull();
    expect(cards()).toContain('amethyst');
  });

  it('a reloaded record shows at once; the 30 s clock stops with the page', async () => {
    await openCosmetics();
    const { MotionState } = await import('../../lib/motion.svelte');
    MotionState.reduce = true;
    page.CommunityCache.cosmetics!.credits = 2000;
    await settle();
    expect(text($('[data-credits]'))).toBe('2,000');
    const before = vi.getTimerCount();
    closePage!();
    closePage = null;
    expect(vi.getTimerCount()).toBeLessThan(before);
  });

  it('a record without kill effects hides their tab, and "killEffects" shows capes', async () => {
    await openCosmetics({ ...structuredClone(RECORD), killEffects: [] }, { tab: 'killEffects' });
    expect(tabs()).not.toContain('killEffects');
    expect($('[data-tab="capes"]')!.getAttribute('aria-selected')).toBe('true');
  });

  it('a slot tab without items says nothing is there yet', async () => {
    await openCosmetics(structuredClone(RECORD), { tab: 'pets' });
    expect(text($('[data-empty]'))).toBe('Nothing here yet New ones come with Quarven updates.');
  });

  it('a change of player shows the new player\'s record with nothing selected', async () => {
    await openCosmetics();
    await select('galaxy');
    closePage!();
    const late = deferred();
    backend.answer('cosmetics_get', late.promise);
    page.setCommunityOwner('other');
    backend.answer('cosmetics_get', { ...structuredClone(RECORD), credits: 7, equipped: 'tester', unlocked: ['tester'] });
    const { default: CosmeticsPage } = await import('./CosmeticsPage.svelte');
    closePage = await showScreen(CosmeticsPage);
    late.resolve(structuredClone(RECORD));
    await settle();
    expect(text($('[data-credits]'))).toBe('7');
    expect($('[data-detail]')!.getAttribute('data-detail')).toBe('tester');
  });
});

describe('the shop', () => {
  const ORDER: [string, string[]][] = [
    ['owned', ['amethyst', 'no_texture', 'galaxy', 'supporter_cape', 'vip_cape', 'tester', 'haunted']],
    ['priceLow', ['no_texture', 'amethyst', 'galaxy', 'supporter_cape', 'tester', 'vip_cape', 'haunted']],
    ['priceHigh', ['galaxy', 'amethyst', 'no_texture', 'haunted', 'supporter_cape', 'tester', 'vip_cape']],
    ['name', ['amethyst', 'galaxy', 'haunted', 'no_texture', 'supporter_cape', 'tester', 'vip_cape']],
  ];
  it.each(ORDER)('sort %s', async (sort, order) => {
    await openCosmetics();
    const field = $('[data-sort]') as HTMLSelectElement;
    field.value = sort;
    field.dispatchEvent(new Event('change', { bubbles: true }));
    await settle();
    expect(cards()).toEqual(order);
  });

  it('after buying, the item keeps its place until the tab or the sort changes', async () => {
    await openCosmetics();
    backend.answer('cosmetics_buy', { credits: 300 });
    await select('no_texture');
    await click(act('buy'));
    await click(act('confirm-buy'));
    expect(cards().slice(0, 2)).toEqual(['amethyst', 'no_texture']);
    await tab('hats');
    await tab('capes');
    expect(cards().slice(0, 2)).toEqual(['no_texture', 'amethyst']);
  });

  it('badges, about texts and actions per kind of item', async () => {
    await openCosmetics();
    const rows: [string, string, string, string | null][] = [];
    for (const id of ['amethyst', 'vip_cape', 'supporter_cape', 'galaxy', 'haunted', 'tester', 'no_texture']) {
      await select(id);
      const action = $('[data-detail] .action');
      rows.push([id, text($('[data-badge]', card(id))), text($('[data-about]', card(id))), text(action)]);
    }
    expect(rows).toEqual([
      ['amethyst', 'Wearing', '', 'Take off'],
      ['vip_cape', 'Quarven VIP', "Comes with Quarven VIP. It can't be bought with credits.", 'Get VIP'],
      ['supporter_cape', 'Any purchase in the store', "Unlocked by any purchase in the store, credit packs included. It can't be bought with credits.", 'Buy credits'],
      ['galaxy', '500 credits', 'Stars.', expect.stringMatching(/^Buy for 500/) as unknown as string],
      ['haunted', 'Back next Halloween', '', 'Buy for 300'],
      ['tester', 'Locked', 'Given to testers', 'Locked'],
      ['no_texture', '50 credits', '', 'Buy for 50'],
    ]);
  });

  it('short of credits: disabled with a tooltip and the need note; event-locked: its tooltip and no note', async () => {
    await openCosmetics();
    await select('galaxy');
    expect(act('buy')!.disabled).toBe(true);
    expect(act('buy')!.title).toBe('Not enough credits yet');
    expect($('[data-need]')!.getAttribute('data-need')).toBe('150');
    await select('haunted');
    expect(act('buy')!.disabled).toBe(true);
    expect(act('buy')!.title).toBe('Back next Halloween');
    expect($('[data-need]')).toBeNull();
    expect($('[data-badge]', card('haunted'))!.title).toBe('Back next Halloween');
    expect($('[data-card-event]', card('haunted'))).toBeNull();
  });

  it('tab counts and switching resets selection and preview', async () => {
    await openCosmetics();
    await select('galaxy');
    await tab('hats');
    expect($('[data-detail]')!.getAttribute('data-detail')).toBe('crown');
    await tab('capes');
    expect($('[data-detail]')!.getAttribute('data-detail')).toBe('amethyst');
  });

  it('an item description holding markup shows as text', async () => {
    await openCosmetics(structuredClone(RECORD), { tab: 'hats' });
    expect(text($('[data-about]', card('witch_hat')))).toBe('<b>x</b>');
    expect($('b', card('witch_hat'))).toBeNull();
  });
});

describe('the stage', () => {
  it('the selection in its slot, else the equipped item; a kill effect plays over the stage until a hat is picked', async () => {
    await openCosmetics();
    await select('galaxy');
    expect(viewer().last('loadCape')?.[1]).toMatch(/galaxy/);
    expect($('[data-stage-effect]')).toBeNull();
    await tab('killEffects');
    expect($('[data-stage-effect]')!.getAttribute('data-stage-effect')).toBe('lightning');
    expect(text($('[data-hint]'))).toBe('Plays where a player you defeat falls. Other Quarven players can see it too.');
    expect(viewer().last('loadCape')?.[1]).toMatch(/amethyst/);
    await select('firework');
    expect($('[data-stage-effect]')!.getAttribute('data-stage-effect')).toBe('firework');
    await tab('hats');
    expect($('[data-stage-effect]')).toBeNull();
  });

  it.each([
    ['accessories', 'speedrunner', 'This one is made of particles, so it only shows up on you in game.'],
    ['hats', 'mystery_hat', 'No preview for this one yet. It shows up on you in game.'],
    ['capes', 'no_texture', 'No preview for this one yet. It shows up on you in game.'],
    ['hats', 'crown', ''],
    ['accessories', 'wings', ''],
  ])('in %s, %s hints "%s"', async (where, id, hint) => {
    await openCosmetics(structuredClone(RECORD), { tab: where });
    await select(id);
    expect(text($('[data-hint]'))).toBe(hint);
  });

  it('the achievements tab: hovering previews the reward in its slot (back for a cape), opening selects it in its tab', async () => {
    backend.answer('me_get', {
      achievements: [
        { id: 'galaxy', name: 'Star', category: 'kills', done: true, slot: 'cape' },
        { id: 'crown', name: 'King', category: 'kills', done: true, slot: 'hat' },
        { id: 'firework', name: 'Boom', category: 'kills', done: false, slot: 'killEffect', goal: 5 },
      ],
      points: 0,
      maxPoints: 0,
    });
    await openCosmetics(structuredClone(RECORD), { tab: 'achievements' });
    const row = (id: string) => $(`[data-ach="${id}"]`)!;
    row('galaxy').dispatchEvent(new Event('pointerenter'));
    await settle();
    expect(viewer().last('loadCape')?.[1]).toMatch(/galaxy/);
    row('firework').dispatchEvent(new Event('pointerenter'));
    await settle();
    expect($('[data-stage-effect]')!.getAttribute('data-stage-effect')).toBe('firework');
    row('firework').dispatchEvent(new Event('pointerleave'));
    await settle();
    expect($('[data-stage-effect]')).toBeNull();
    await click(row('crown'));
    expect($('[data-tab="hats"]')!.getAttribute('aria-selected')).toBe('true');
    expect($('[data-detail]')!.getAttribute('data-detail')).toBe('crown');
  });
});

describe('wearing', () => {
  it.each([
    ['hats', 'crown', 'hat', { equipped: 'crown' }, ['ok', 'Wearing crown', 'Other Quarven players see it in game.']],
    ['killEffects', 'lightning', 'killEffect', {}, ['info', null, 'Your kill effect is off.']],
    ['accessories', 'wings', 'accessory', { equipped: 'other' }, ['ok', 'Wearing wings', 'Other Quarven players see it in game.']],
  ])('in %s, %s', async (where, id, slot, answer, toast) => {
    const record = structuredClone(RECORD);
    record.unlocked.push('crown');
    await openCosmetics(record, { tab: where });
    backend.answer('cosmetics_equip', answer);
    await select(id);
    await click(act('wear') ?? act('take-off'));
    const sent = backend.callsOf('cosmetics_equip')[0];
    expect(sent.slot).toBe(slot);
    expect(toasts()).toEqual([toast]);
    const field = { hat: 'equippedHat', killEffect: 'equippedKillEffect', accessory: 'equippedAccessory' }[slot]!;
    expect((page.CommunityCache.cosmetics as unknown as Record<string, unknown>)[field]).toBe(
      'equipped' in answer ? answer.equipped : sent.id === '' ? null : sent.id,
    );
  });

  it('a kill effect put on says so; the four failure titles', async () => {
    const record = structuredClone(RECORD);
    record.unlocked.push('firework', 'crown');
    await openCosmetics(record, { tab: 'killEffects' });
    await select('firework');
    await click(act('wear'));
    expect(toasts().at(-1)).toEqual(['ok', 'firework equipped', 'It plays when you defeat a player in game.']);
    const titles: (string | null)[] = [];
    backend.answer('cosmetics_equip', fail('nope'));
    await click(act('take-off'));
    await select('lightning');
    await click(act('wear'));
    await tab('hats');
    await select('crown');
    await click(act('wear'));
    await tab('capes');
    await click(act('take-off'));
    for (const t of toasts().filter((t) => t[0] === 'error')) titles.push(t[1]);
    expect(titles).toEqual(["Couldn't unequip it", "Couldn't equip it", "Couldn't put it on", "Couldn't take it off"]);
  });
});

describe('buying', () => {
  it('asks first: the dialog texts; Cancel and Escape send nothing', async () => {
    const record = { ...structuredClone(RECORD), credits: 51 };
    await openCosmetics(record);
    await select('no_texture');
    await click(act('buy'));
    expect(text($('[data-buy-left]'))).toBe("You'll have 1 credit left.");
    expect(text($('[role="dialog"]'))).toContain('50 credits. You have 51.');
    await click(act('cancel-buy'));
    expect($('[data-buy-dialog]')).toBeNull();
    await click(act('buy'));
    $('[role="dialog"]')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await settle();
    expect($('[data-buy-dialog]')).toBeNull();
    expect(backend.callsOf('cosmetics_buy')).toEqual([]);
  });

  it('one credit: plural forms of the confirm button', async () => {
    await openCosmetics({ ...structuredClone(RECORD), capes: [it_('cheap', { price: 1 })], credits: 5 });
    await click(act('buy'));
    expect(text(act('confirm-buy'))).toBe('Buy for 1 credit');
  });

  it('success without credits lowers the balance by the price, marks it seen, selects it; sets reload the record', async () => {
    localStorage.setItem(`quarven.notify.unlocked.${PLAYER.id}`, JSON.stringify(['amethyst']));
    await openCosmetics();
    const { MotionState } = await import('../../lib/motion.svelte');
    MotionState.reduce = true;
    backend.answer('cosmetics_buy', {});
    await select('no_texture');
    await click(act('buy'));
    await click(act('confirm-buy'));
    expect(backend.callsOf('cosmetics_buy')).toEqual([{ item: 'no_texture' }]);
    expect(text($('[data-credits]'))).toBe('300');
    expect(toasts()).toEqual([['ok', 'Bought no texture', "It's yours. Press Wear to put it on."]]);
    expect(JSON.parse(localStorage.getItem(`quarven.notify.unlocked.${PLAYER.id}`)!)).toEqual(['amethyst', 'no_texture']);
    expect($('[data-detail]')!.getAttribute('data-detail')).toBe('no_texture');
    expect(text($('[data-detail] .action'))).toBe('Wear');
    expect(backend.callsOf('cosmetics_get')).toHaveLength(1);
  });

  it('a kill effect bought says Equip; with sets the record is reloaded', async () => {
    const record = {
      ...structuredClone(RECORD),
      credits: 1000,
      sets: [{ id: 'fire', name: 'Fire', items: ['galaxy', 'crown'], price: 600, fullPrice: 700 }],
    };
    await openCosmetics(record, { tab: 'killEffects' });
    backend.answer('cosmetics_buy', { credits: 700 });
    await select('firework');
    await click(act('buy'));
    await click(act('confirm-buy'));
    expect(toasts()).toEqual([['ok', 'Bought firework', "It's yours. Press Equip to use it."]]);
    expect(backend.callsOf('cosmetics_get')).toHaveLength(2);
  });

  it('refused for credits: reloads and opens the store with the need, no toast; another refusal is titled', async () => {
    await openCosmetics({ ...structuredClone(RECORD), credits: 1300 }, { tab: 'hats' });
    backend.answer('cosmetics_buy', fail('You need 1,200 credits but you have 350'));
    await select('witch_hat');
    await click(act('buy'));
    await click(act('confirm-buy'));
    const { StoreState } = await import('../../lib/state/store.svelte');
    expect(StoreState.open).toBe(true);
    expect(StoreState.need).toBe(850);
    expect(toasts()).toEqual([]);
    expect(backend.callsOf('cosmetics_get')).toHaveLength(2);
    StoreState.open = false;
    backend.answer('cosmetics_buy', fail('Item not for sale'));
    await select('crown');
    await click(act('buy'));
    await click(act('confirm-buy'));
    expect(toasts()).toEqual([['error', "Couldn't buy it", 'Item not for sale']]);
  });
});

describe('getting VIP', () => {
  it('vip_cape without VIP offers Get VIP: the store package, a checkout and its toast', async () => {
    backend.answer('store_checkout', null);
    await openCosmetics();
    backend.answer('store_get', { online: true, packages: [{ id: 'vip1', kind: 'vip', price: 5 }] });
    const { loadStoreInfo } = await import('../../lib/state/store.svelte');
    await loadStoreInfo(true);
    await select('vip_cape');
    await click(act('get-vip'));
    expect(backend.callsOf('store_checkout')).toEqual([{ packageId: 'vip1' }]);
    expect(toasts()).toEqual([
      ['info', 'Checkout opened in your browser', 'Finish the payment there. Your VIP cosmetics show up in the launcher a moment after.'],
    ]);
  });

  it('the set\'s package first; without any package the store opens with need 0; a failure is titled', async () => {
    await openCosmetics({
      ...structuredClone(RECORD),
      sets: [{ id: 'quarven_vip', name: 'VIP', items: ['vip_cape'], price: 0, packageId: 'setpkg' }],
    });
    backend.answer('store_checkout', fail('Store closed'));
    await select('vip_cape');
    await click(act('get-vip'));
    expect(backend.callsOf('store_checkout')).toEqual([{ packageId: 'setpkg' }]);
    expect(toasts()).toEqual([['error', "Couldn't open the VIP checkout", 'Store closed']]);
    const { vipPackageFor } = await import('./cosmeticsPage.svelte');
    expect(vipPackageFor(null)).toBeNull();
    page.CommunityCache.cosmetics!.sets = [];
    await settle();
    await click(act('get-vip'));
    const { StoreState } = await import('../../lib/state/store.svelte');
    expect([StoreState.open, StoreState.need]).toEqual([true, 0]);
    expect(backend.callsOf('store_checkout')).toHaveLength(1);
  });
});

describe('texts', () => {
  it('every key of the page and the achievements list has its English text', async () => {
    const { en } = await import('../../lib/texts/en');
    const keys = [
      ...['title', 'subtitle', 'creditsLabel', 'creditsHint', 'loadFailed', 'kind', 'killEffectHint', 'previewSoon', 'previewHint'],
      ...['emptyTitle', 'emptyText', 'sort.label', 'sort.owned', 'sort.priceLow', 'sort.priceHigh', 'sort.name', 'equipped'],
      ...['wearing', 'owned', 'unlockVip', 'unlockSupporter', 'vipOnly', 'supporterOnly', 'credits', 'locked', 'takeOff', 'unequip'],
      ...['wear', 'equip', 'getVip', 'buyFor', 'notEnough', 'equippedText', 'equippedTitle', 'wornText', 'wornTitle', 'equipFailed'],
      ...['wearFailed', 'unequipFailed', 'takeOffFailed', 'buyTitle', 'buySubtitle', 'buyDefault', 'buyLeft', 'buyForCredits'],
      ...['boughtTitle', 'boughtText', 'boughtEffectText', 'buyFailed', 'vipFailed'],
      ...['capes', 'hats', 'accessories', 'pets', 'killEffects', 'sets', 'achievements'].map((t) => `tab.${t}`),
      ...['cape', 'hat', 'accessory', 'pet', 'killEffect'].flatMap((s) => [`slot.${s}`, `tookOff.${s}`]),
    ].map((k) => `cosmetics.${k}`);
    const others = ['event.backNext', 'store.buy', 'store.vipCheckoutText', 'store.checkoutTitle', 'common.tryAgain', 'common.cancel'];
    const ach = ['inProgress', 'earned', 'open', 'openNow', 'outOfSeason'].map((k) => `ach.${k}`);
    const groups = ['starter', 'kills', 'playtime', 'skill', 'loyalty', 'community', 'seasonal', 'meta', 'secret', 'other'].map((g) => `ach.group.${g}`);
    const me = ['me.ach.points', 'me.ach.rarity', 'me.ach.done', 'mods.view.all', 'mods.view.label', 'mods.view.none'];
    expect([...keys, ...others, ...ach, ...groups, ...me].filter((k) => !Object.hasOwn(en, k))).toEqual([]);
    expect([en['ach.group.meta'], en['ach.group.other'], en['me.ach.rarity'], en['cosmetics.sort.priceHigh'], en['cosmetics.getVip']]).toEqual([
      'Big goals',
      'More',
      '{pct}% of players',
      'Price: high to low',
      'Get VIP',
    ]);
  });
});
