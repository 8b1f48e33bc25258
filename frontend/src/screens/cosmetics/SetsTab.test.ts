import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, fail } from '../../lib/testing/fakeBackend';
import { freshPage, settle, showScreen, toastsOf, $, $$, text, type Page } from '../../lib/testing/freshPage';
import { recordCanvases } from '../../lib/testing/recordingCanvas';
import type { FakeViewer, FakeViewers } from '../../lib/testing/fakeViewer';

vi.mock('../../lib/transport', async () => (await import('../../lib/testing/fakeBackend')).transport);

const NOW = Date.parse('2026-03-06T12:00:00Z');
const H = 3_600_000;
const M = 60_000;
const at = (ms: number) => new Date(NOW + ms).toISOString();
const SKIN = 'data:image/png;base64,c2tpbg==';
const PLAYER = { id: '0a1b2c3d4e5f60718293a4b5c6d7e8f9', name: 'Alex' };

const item = (id: string, more: Record<string, unknown> = {}) => ({ id, name: id.replace(/_/g, ' '), ...more });
const CATALOGUE = {
  capes: [item('galaxy', { price: 500 }), item('frost', { price: 200 }), item('haunted', { price: 300 }), item('vip_cape')],
  hats: [item('crown', { price: 200 }), item('witch_hat', { price: 400 }), item('santa_hat', { price: 150 }), item('vip_hat')],
  accessories: [item('wings', { price: 300 }), item('snowfall', { price: 100 })],
  pets: [item('fox_spirit', { price: 600 })],
  killEffects: [item('firework', { price: 300 }), item('vip_kill_effect')],
};
const SPRING = {
  id: 'spring',
  name: 'Spring set',
  description: '<b>x</b>',
  items: ['galaxy', 'crown', 'wings', 'fox_spirit', 'firework'],
  fullPrice: 1000,
  price: 800,
  availableUntil: at(3 * H + 20 * M),
};
const SETS: Record<string, unknown>[] = [
  { id: 'frost', name: 'Frost set', items: ['frost', 'santa_hat', 'santa_hat'], fullPrice: 350, price: 280, available: false, nextAvailable: '2026-06-01T00:00:00Z' },
  SPRING,
  { id: 'haunted', name: 'Haunted set', items: ['haunted', 'witch_hat'], fullPrice: 700, price: 560, available: false, event: 'halloween' },
  { id: 'winter', name: 'Winter set', items: ['snowfall', 'crown'], fullPrice: 300, price: 240, available: false, nextAvailable: '2026-03-20T00:00:00Z' },
  { id: 'quarven_vip', name: 'VIP set', items: ['vip_cape', 'vip_hat', 'vip_kill_effect'], priceEur: 9.99, packageId: 'vip-pkg' },
];
const RECORD = { ...CATALOGUE, sets: SETS, unlocked: ['galaxy'], equipped: 'galaxy', credits: 1000, vip: false };
type Raw = typeof RECORD & Record<string, unknown>;
const recordWith = (more: Record<string, unknown> = {}): Raw => ({ ...structuredClone(RECORD), ...more });

let page: Page;
let viewers: FakeViewers;
let closePage: (() => void) | null = null;
let wornCalls: unknown[][] = [];

async function openSets(record: unknown = recordWith()) {
  backend.answer('cosmetics_get', record);
  backend.answer('player_skin', SKIN);
  backend.answer('skin_profile', { skins: [] });
  backend.answer('store_get', { online: true, packages: [{ id: 'p1', credits: 1000, price: 5 }] });
  page = await freshPage();
  (await import('../../lib/motion.svelte')).MotionState.reduce = true;
  page.AppState.auth = { configured: true, loggedIn: true, profile: { ...PLAYER } };
  page.setCommunityOwner(PLAYER.id);
  page.CommunityCache.cosmeticsTab = 'sets';
  const { installFakeViewer } = await import('../../lib/testing/fakeViewer');
  viewers = installFakeViewer();
  // What the stage is told to wear, through this page life's own 3D runtime.
  const { Cosmetics3D } = await import('../../lib/cosmetics3d');
  const wear = vi.spyOn(Cosmetics3D.prototype, 'set');
  wornCalls = wear.mock.calls;
  const { default: CosmeticsPage } = await import('./CosmeticsPage.svelte');
  closePage = await showScreen(CosmeticsPage);
  await vi.dynamicImportSettled();
  await settle();
  for (const load of viewer()?.skinLoads ?? []) load.resolve();
  await settle();
}

const viewer = () => viewers.created.at(-1) as FakeViewer;
const act = (name: string, root: ParentNode = document) => $(`[data-act="${name}"]`, root) as HTMLButtonElement | null;
const setCard = (id: string) => $(`[data-set-card="${id}"]`)!;
const detail = () => $('[data-set-detail]');
const shown = () => detail()?.getAttribute('data-set-detail') ?? null;
const toasts = () => toastsOf(page);
async function click(el: Element | null) {
  (el as HTMLElement).click();
  await settle();
  await settle();
}

beforeEach(() => {
  backend.reset();
  localStorage.clear();
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  recordCanvases();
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

describe('the tab', () => {
  it('listed only with sets; on sale, coming back by date, then special; the first set is selected', async () => {
    await openSets(recordWith({ sets: [] }));
    expect($('[data-tab="sets"]')).toBeNull();
    closePage!();
    await openSets();
    expect($('[data-tab="sets"]')!.getAttribute('aria-selected')).toBe('true');
    expect(text($('[data-set-rotates]'))).toMatch(/^One set is on sale at a time/);
    const cards = $$('[data-set-card]').map((c) => [c.dataset.setCard, c.dataset.kind]);
    expect(cards).toEqual([
      ['spring', 'featured'],
      ['winter', 'back'],
      ['frost', 'back'],
      ['haunted', 'back'],
      ['quarven_vip', 'special'],
    ]);
    expect(shown()).toBe('spring');
    expect(text($('[data-set-count]', setCard('spring')))).toBe('5 items');
    expect(text($('[data-set-status]', setCard('haunted')))).toBe('Back next Halloween');
    expect(text($('[data-set-event]', setCard('haunted')))).toBe('Halloween');
  });

  it('featured pictures play only while their set is selected, coming-back ones never', async () => {
    await openSets();
    const playing = (id: string) => $$('[data-set-item]', setCard(id)).map((p) => p.hasAttribute('data-playing'));
    expect(playing('spring')).toEqual([true, true, true, true, true]);
    expect(playing('winter')).toEqual([false, false]);
    await click(setCard('winter'));
    expect(shown()).toBe('winter');
    expect(playing('spring')).toEqual([false, false, false, false, false]);
    expect(playing('winter')).toEqual([false, false]);
    expect(setCard('winter').hasAttribute('data-selected')).toBe(true);
  });

  it('no set on sale says so; a description holding markup shows as text', async () => {
    const none = recordWith();
    none.sets = none.sets.map((s) => (s.id === 'spring' ? { ...s, available: false } : s));
    await openSets(none);
    expect(text($('[data-none-on-sale]'))).toBe('No set is on sale right now. Check back on Monday.');
    closePage!();
    await openSets();
    expect(text($('[data-set-description]', setCard('spring')))).toBe('<b>x</b>');
    expect($('b', setCard('spring'))).toBeNull();
  });

  it('a special card: Enter and Space select it; Get VIP and Wear set leave the selection as it is', async () => {
    backend.answer('store_checkout', null);
    await openSets();
    const vip = setCard('quarven_vip');
    vip.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await settle();
    expect(shown()).toBe('quarven_vip');
    await click(setCard('winter'));
    vip.dispatchEvent(new KeyboardEvent('keydown', { key: ' ', bubbles: true }));
    await settle();
    expect(shown()).toBe('quarven_vip');
    await click(setCard('winter'));
    expect(text($('[data-vip-price]', vip))).toBe('One-time €9.99');
    await click(act('special-get-vip', vip));
    expect(backend.callsOf('store_checkout')).toEqual([{ packageId: 'vip-pkg' }]);
    expect(shown()).toBe('winter');

    // Owned through VIP although the set itself says not owned.
    page.CommunityCache.cosmetics!.vip = true;
    page.CommunityCache.cosmetics!.unlocked.push('vip_cape', 'vip_hat', 'vip_kill_effect');
    await settle();
    expect(text($('[data-vip-thanks]', vip))).toBe('Thanks for supporting Quarven!');
    expect($('[data-owned-check]', vip)).not.toBeNull();
    await click(act('special-wear-set', vip));
    expect(backend.callsOf('cosmetics_equip').map((c) => c.slot)).toEqual(['cape', 'hat', 'killEffect']);
    expect(shown()).toBe('winter');
    expect(text(act('special-wear-set', vip))).toBe('Wearing');
    expect(act('special-wear-set', vip)!.disabled).toBe(true);
  });

  it('without a VIP price there is no One-time line; the Supporter line shows only without Supporter items', async () => {
    const record = recordWith();
    record.sets = record.sets.map((s) => (s.id === 'quarven_vip' ? { ...s, priceEur: undefined } : s));
    await openSets(record);
    expect($('[data-vip-price]', setCard('quarven_vip'))).toBeNull();
    expect(text($('[data-vip-plus]', setCard('quarven_vip')))).toBe('Plus the Supporter cape, hat and accessory, and 1,000 credits');
    closePage!();
    const withSupporter = recordWith();
    withSupporter.capes.push(item('supporter_cape'));
    withSupporter.sets = withSupporter.sets.map((s) => (s.id === 'quarven_vip' ? { ...s, items: [...(s.items as string[]), 'supporter_cape'] } : s));
    await openSets(withSupporter);
    expect($('[data-vip-plus]', setCard('quarven_vip'))).toBeNull();
  });
});

describe('sale texts on the cards and the detail', () => {
  it('3 h 20 min: highlighted on the card and in the detail with a clock; 30 s of clock move a countdown', async () => {
    const record = recordWith();
    record.sets = record.sets.map((s) => (s.id === 'winter' ? { ...s, available: true, availableUntil: at(20 * M + 45_000) } : s));
    await openSets(record);
    const badge = $('[data-set-countdown]', setCard('spring'))!;
    expect([text(badge), badge.hasAttribute('data-hot')]).toEqual(['Ends in 3h 20m', true]);
    expect([text($('[data-set-sale]', detail()!)), $('[data-set-sale]')!.hasAttribute('data-soon')]).toEqual(['Ends in 3h 20m', true]);
    expect($('[data-set-sale] svg')).not.toBeNull();
    expect(text($('[data-set-countdown]', setCard('winter')))).toBe('Ends in 21m');
    await vi.advanceTimersByTimeAsync(30_000);
    expect(text($('[data-set-countdown]', setCard('winter')))).toBe('Ends in 20m');
  });

  it('2 days 5 h: plain on the card, "On sale until" with the date in the detail; an event set on sale has no sale badge', async () => {
    const record = recordWith();
    record.sets = record.sets.map((s) => (s.id === 'spring' ? { ...s, availableUntil: at(2 * 24 * H + 5 * H) } : s));
    await openSets(record);
    const badge = $('[data-set-countdown]', setCard('spring'))!;
    expect([text(badge), badge.hasAttribute('data-hot')]).toEqual(['Ends in 2d 5h', false]);
    expect([text($('[data-set-sale]')), $('[data-set-sale]')!.hasAttribute('data-soon')]).toEqual(['On sale until Sun, Mar 8', false]);
    page.CommunityCache.cosmetics!.sets.find((s) => s.id === 'spring')!.event = 'halloween';
    await settle();
    expect($('[data-set-sale]')).toBeNull();
    expect(text($('[data-set-detail-event]'))).toBe('Halloween · until Mar 8');
  });
});

describe('the detail card', () => {
  it('the price block and its action: on sale with enough, short with the need note, not on sale with the sale status', async () => {
    await openSets();
    expect(text($('[data-set-eyebrow]'))).toBe('Set');
    expect($('[data-full-price]', detail()!)!.title).toBe('Full price: 1,000');
    expect(text($('[data-save]', detail()!))).toBe('Save 200 credits');
    expect($('[data-owned-off]', detail()!)).toBeNull();
    expect([text(act('buy-set')), act('buy-set')!.disabled, act('buy-set')!.title]).toEqual(['Buy set for 800', false, '']);
    const row = (li: HTMLElement) => [li.dataset.setDetailItem, text($('[data-item-name]', li)), text($('[data-item-noun]', li)), $('[data-item-owned]', li) !== null];
    expect($$('[data-set-detail-item]').map(row)).toEqual([
      ['galaxy', 'galaxy', 'Cape', true],
      ['crown', 'crown', 'Hat', false],
      ['wings', 'wings', 'Accessory', false],
      ['fox_spirit', 'fox spirit', 'Pet', false],
      ['firework', 'firework', 'Kill effect', false],
    ]);
    page.CommunityCache.cosmetics!.credits = 700;
    await settle();
    expect([act('buy-set')!.disabled, act('buy-set')!.title]).toEqual([true, 'Not enough credits yet']);
    expect($('[data-set-need]')!.getAttribute('data-set-need')).toBe('100');
    await click(setCard('frost'));
    expect([act('buy-set')!.disabled, act('buy-set')!.title]).toEqual([true, 'Back on Mon, Jun 1']);
    expect($('[data-set-need]')).toBeNull();
    expect(text($('[data-price-block]', setCard('frost')))).toContain('Save 70 credits');
  });

  it('owned marks: Wearing when worn, Owned when owned; a special set not owned offers Get VIP with its price', async () => {
    const record = recordWith({ unlocked: ['frost', 'santa_hat', 'snowfall', 'crown'], equippedHat: 'santa_hat', equipped: 'frost' });
    await openSets(record);
    expect(text($('[data-owned-mark]', setCard('frost')))).toBe('Wearing');
    expect(text($('[data-owned-mark]', setCard('winter')))).toBe('Owned');
    expect($('[data-owned-mark]', setCard('spring'))).toBeNull();
    await click(setCard('frost'));
    expect([text(act('wear-set')), act('wear-set')!.disabled]).toEqual(['Wearing', true]);
    expect($('[data-price-block]', detail()!)).toBeNull();
    await click(setCard('quarven_vip'));
    expect(text($('[data-set-eyebrow]'))).toBe('Special set');
    expect(text($('[data-set-detail-text]'))).toBe('Support Quarven and get the whole VIP set for good. Paid once in the store, never with credits.');
    expect(text($('[data-vip-price]', detail()!))).toBe('One-time €9.99');
    expect(act('set-get-vip')).not.toBeNull();
  });
});

describe('the stage', () => {
  it('the selected set wears its cape, hat, accessory and pet, and plays its kill effect over them', async () => {
    await openSets();
    await vi.dynamicImportSettled();
    await settle();
    expect(viewer().last('loadCape')?.[1]).toMatch(/galaxy/);
    const last = (slot: string) => wornCalls.filter((c) => c[0] === slot).at(-1)?.[1];
    expect([last('hat'), last('accessory'), last('pet')]).toEqual(['crown', 'wings', 'fox_spirit']);
    expect($('[data-stage-effect]')!.getAttribute('data-stage-effect')).toBe('firework');
    await click(setCard('frost'));
    await settle();
    expect(viewer().last('loadCape')?.[1]).toMatch(/frost/);
    expect([last('hat'), last('accessory'), last('pet')]).toEqual(['santa_hat', null, null]);
    expect($('[data-stage-effect]')).toBeNull();
  });
});

describe('wearing a set', () => {
  const TWO_HATS = {
    id: 'duo',
    name: 'Duo',
    items: ['galaxy', 'crown', 'witch_hat', 'wings', 'fox_spirit'],
    fullPrice: 100,
    price: 80,
    owned: true,
  };
  const owner = () => recordWith({ sets: [TWO_HATS], unlocked: ['galaxy', 'crown', 'witch_hat', 'wings', 'fox_spirit'], equipped: 'galaxy' });

  it('the first hat only, skipping what is worn; each slot takes the answer, else the id', async () => {
    await openSets(owner());
    backend.answer('cosmetics_equip', { equipped: 'crown_gold' }, {}, { equipped: 'fox_spirit' });
    await click(act('wear-set'));
    expect(backend.callsOf('cosmetics_equip')).toEqual([
      { slot: 'hat', id: 'crown' },
      { slot: 'accessory', id: 'wings' },
      { slot: 'pet', id: 'fox_spirit' },
    ]);
    const r = page.CommunityCache.cosmetics!;
    expect([r.equipped, r.equippedHat, r.equippedAccessory, r.equippedPet]).toEqual(['galaxy', 'crown_gold', 'wings', 'fox_spirit']);
    expect(toasts()).toEqual([['ok', 'Wearing the Duo', 'Other Quarven players see it in game.']]);
  });

  it('failures in the middle do not stop the rest; the last sentence is shown', async () => {
    await openSets(owner());
    backend.answer('cosmetics_equip', fail('Hat refused'), fail('Accessory refused'), { equipped: 'fox_spirit' });
    await click(act('wear-set'));
    expect(backend.callsOf('cosmetics_equip')).toHaveLength(3);
    expect(page.CommunityCache.cosmetics!.equippedPet).toBe('fox_spirit');
    expect(page.CommunityCache.cosmetics!.equippedHat).toBeNull();
    expect(toasts()).toEqual([['error', "Couldn't put on the whole set", 'Accessory refused']]);
    expect(act('wear-set')!.disabled).toBe(false);
  });
});

describe('buying a set', () => {
  it('asks first: the dialog texts; nothing is sent before the confirm', async () => {
    const record = recordWith({ unlocked: ['galaxy'] });
    record.sets = record.sets.map((s) => (s.id === 'spring' ? { ...s, price: 650 } : s));
    await openSets(record);
    await click(act('buy-set'));
    const dialog = $('[role="dialog"]')!;
    expect(text($('h2, [id]', dialog))).toContain('Buy the Spring set?');
    expect(text(dialog)).toContain('650 credits. You have 1,000.');
    expect(text($('[data-buy-set-text]'))).toBe("You get every item in it that you don't have yet, for good.");
    expect(text($('[data-buy-set-owned]'))).toBe("You already have 1 of them, so it's left out of the price.");
    expect(text($('[data-buy-set-off]'))).toBe('150 off for what you own');
    expect(text($('[data-buy-set-left]'))).toBe("You'll have 350 credits left.");
    expect(text(act('confirm-buy-set'))).toBe('Buy for 650 credits');
    await click(act('cancel-buy-set'));
    expect($('[data-buy-set-dialog]')).toBeNull();
    page.CommunityCache.cosmetics!.unlocked.push('crown');
    await settle();
    await click(act('buy-set'));
    expect(text($('[data-buy-set-owned]'))).toBe("You already have 2 of them, so they're left out of the price.");
    expect(backend.callsOf('cosmetics_buy_set')).toEqual([]);
  });

  it('bought without unlocked ids or credits: every item owned, the price off the balance, seen, owned at once, then reloaded', async () => {
    localStorage.setItem(`quarven.notify.unlocked.${PLAYER.id}`, JSON.stringify(['galaxy']));
    await openSets();
    const { deferred } = await import('../../lib/testing/fakeBackend');
    const reload = deferred();
    backend.answer('cosmetics_buy_set', {});
    backend.answer('cosmetics_get', reload.promise);
    await click(setCard('spring'));
    await click(act('buy-set'));
    await click(act('confirm-buy-set'));
    expect(backend.callsOf('cosmetics_buy_set')).toEqual([{ set: 'spring' }]);
    const r = page.CommunityCache.cosmetics!;
    expect(r.credits).toBe(200);
    expect(r.unlocked).toEqual(['galaxy', 'crown', 'wings', 'fox_spirit', 'firework']);
    expect(JSON.parse(localStorage.getItem(`quarven.notify.unlocked.${PLAYER.id}`)!)).toEqual(['galaxy', 'crown', 'wings', 'fox_spirit', 'firework']);
    const spring = r.sets.find((s) => s.id === 'spring')!;
    expect([spring.owned, spring.price]).toEqual([true, 0]);
    expect(text($('[data-owned-mark]', setCard('spring')))).toBe('Owned');
    expect(text(act('wear-set'))).toBe('Wear set');
    expect(toasts()).toEqual([['ok', 'Bought the Spring set', "It's all yours. Press Wear set to put it on."]]);
    expect(backend.callsOf('cosmetics_get')).toHaveLength(2);
  });

  it('the answer\'s credits and unlocked ids are taken as they are', async () => {
    localStorage.setItem(`quarven.notify.unlocked.${PLAYER.id}`, JSON.stringify(['galaxy']));
    await openSets(recordWith({ unlocked: ['galaxy', 'crown'] }));
    backend.answer('cosmetics_buy_set', { credits: 321, unlocked: ['wings', 'crown'] });
    backend.answer('cosmetics_get', new Promise(() => undefined));
    await click(act('buy-set'));
    await click(act('confirm-buy-set'));
    const r = page.CommunityCache.cosmetics!;
    expect([r.credits, r.unlocked]).toEqual([321, ['galaxy', 'crown', 'wings']]);
    expect(JSON.parse(localStorage.getItem(`quarven.notify.unlocked.${PLAYER.id}`)!)).toEqual(['galaxy', 'wings', 'crown']);
  });

  it('refused for credits: reloads and opens the store with the need; another refusal is titled', async () => {
    await openSets();
    backend.answer('cosmetics_buy_set', fail('You need 800 credits but you have 500'), fail('Set not for sale'));
    await click(act('buy-set'));
    await click(act('confirm-buy-set'));
    const { StoreState } = await import('../../lib/state/store.svelte');
    expect([StoreState.open, StoreState.need]).toEqual([true, 300]);
    expect(toasts()).toEqual([]);
    expect(backend.callsOf('cosmetics_get')).toHaveLength(2);
    StoreState.open = false;
    await click(act('buy-set'));
    await click(act('confirm-buy-set'));
    expect(toasts()).toEqual([['error', "Couldn't buy the set", 'Set not for sale']]);
    expect(page.CommunityCache.cosmetics!.sets.find((s) => s.id === 'spring')!.owned).toBe(false);
  });
});

describe('texts', () => {
  it('every key of the sets tab has its English text, plurals included', async () => {
    const { en } = await import('../../lib/texts/en');
    const keys = [
      ...['setRotates', 'setOnSaleNow', 'setNoneOnSale', 'setComingBack', 'specialSets', 'specialSet', 'slot.set', 'vipSetText'],
      ...['vipWhatYouGet', 'vipPlusSupporter', 'vipThanks', 'vipOneTime', 'setItems', 'setFullPrice', 'setSave', 'setOwnedOff'],
      ...['setEndsIn', 'setOnSaleUntil', 'setBackOn', 'setOffSale', 'wearSet', 'buySet', 'setWearFailed', 'setWornTitle'],
      ...['setBuyTitle', 'setBuyText', 'setBuyOwnedSome', 'setBoughtTitle', 'setBoughtText', 'setBuyFailed'],
    ].map((k) => `cosmetics.${k}`);
    expect([...keys, 'time.daysHours', 'time.hoursMinutes', 'time.minutes'].filter((k) => !Object.hasOwn(en, k))).toEqual([]);
    expect([en['cosmetics.setItems'], en['cosmetics.setSave'], en['cosmetics.vipOneTime'], en['time.daysHours']]).toEqual([
      { one: '{count} item', other: '{count} items' },
      { one: 'Save {n} credit', other: 'Save {n} credits' },
      'One-time {price}',
      '{d}d {h}h',
    ]);
  });
});
