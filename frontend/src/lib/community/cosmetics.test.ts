// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { en } from '../texts/en';
import {
  buyable,
  cosmeticSlots,
  equippedOf,
  eventLocked,
  firstPerSlot,
  itemName,
  normalizeCosmetics,
  normalizeCreditBoost,
  ownedOffDiscount,
  setOwned,
  setWorn,
  type CosmeticSet,
} from './cosmetics';

const EMPTY = {
  capes: [],
  hats: [],
  accessories: [],
  pets: [],
  killEffects: [],
  sets: [],
  unlocked: [],
  equipped: null,
  equippedHat: null,
  equippedAccessory: null,
  equippedPet: null,
  equippedKillEffect: null,
  credits: 0,
  creditBoost: null,
  vip: false,
  supporter: false,
};

describe('normalizeCosmetics', () => {
  it.each([null, 5, [{ id: 'x' }], 'text'])('%j gives the empty record', (answer) => {
    const record = normalizeCosmetics(answer);
    expect(record).toEqual(EMPTY);
    expect(Object.keys(record)).toEqual(Object.keys(EMPTY));
  });

  it('fills a bare catalogue entry and drops entries without a text id', () => {
    const record = normalizeCosmetics({ capes: [{ id: 'x' }, { id: 3 }, 'y', null], hats: 'none' });
    expect(record.capes).toEqual([
      {
        id: 'x',
        name: 'x',
        price: null,
        unlock: null,
        description: null,
        event: null,
        available: true,
        availableUntil: null,
        special: null,
      },
    ]);
    expect(record.hats).toEqual([]);
  });

  it('keeps given values of the right kind', () => {
    const [item] = normalizeCosmetics({
      hats: [{ id: 'h', name: '', price: 0, unlock: '', description: 'd', event: 'e', available: 'no', availableUntil: '' }],
    }).hats;
    expect(item).toMatchObject({ name: 'h', price: 0, unlock: '', description: 'd', event: 'e', available: true, availableUntil: '' });
    expect(normalizeCosmetics({ hats: [{ id: 'h', available: false, event: '', price: '5' }] }).hats[0]).toMatchObject({
      available: false,
      event: null,
      price: null,
    });
  });

  it.each([
    ['pets', { id: 'vip_pet' }, 'vip'],
    ['hats', { id: 'supporter_hat' }, 'supporter'],
    ['capes', { id: 'gold', special: 'vip' }, 'vip'],
    ['hats', { id: 'supporter_hat', special: 'vip' }, 'vip'],
    ['capes', { id: 'gold', special: 'elite' }, null],
    ['pets', { id: 'supporter_pet' }, null],
  ])('%s entry %j is special %j', (list, entry, special) => {
    expect(normalizeCosmetics({ [list]: [entry] })[list as 'hats'][0].special).toBe(special);
  });

  it('resolves set items to the first slot in table order and drops what it cannot place', () => {
    const record = normalizeCosmetics({
      hats: [{ id: 'crown' }],
      accessories: [{ id: 'crown' }, { id: 'scarf' }],
      sets: [
        { id: 'royal', items: ['crown', 'scarf', 'ghost', { id: 'wing', slot: 'cape' }, { id: 'bad', slot: 'tail' }, 7] },
        { id: 'lost', owned: true, items: ['ghost', 'phantom'] },
        { id: 'empty' },
      ],
    });
    expect(record.sets.map((s) => s.id)).toEqual(['royal']);
    expect(record.sets[0].items).toEqual([
      { id: 'crown', slot: 'hat' },
      { id: 'scarf', slot: 'accessory' },
      { id: 'wing', slot: 'cape' },
    ]);
  });

  it('reads set prices, package ids and texts', () => {
    const sets = normalizeCosmetics({
      capes: [{ id: 'c' }],
      sets: [
        { id: 'a', items: ['c'], price: 149.6, fullPrice: 200, packageId: 42, priceEur: 4.99, description: '' },
        { id: 'b', items: ['c'], price: 0, fullPrice: -3, packageId: '', priceEur: 0 },
        { id: 'c', items: ['c'], price: '5', packageId: 'pkg-7', name: 'Sea', event: 'summer', nextAvailable: '2030-01-01' },
      ],
    }).sets;
    expect(sets.map((s) => [s.price, s.fullPrice, s.packageId, s.priceEur])).toEqual([
      [150, 200, '42', 4.99],
      [0, 0, null, null],
      [0, 0, 'pkg-7', null],
    ]);
    expect(sets[0]).toMatchObject({ name: 'a', description: null, owned: false, available: true, special: false });
    expect(sets[2]).toMatchObject({ name: 'Sea', event: 'summer', nextAvailable: '2030-01-01' });
  });

  it('orders regular sets before special ones, each in the answer order', () => {
    const ids = normalizeCosmetics({
      capes: [{ id: 'c' }],
      sets: ['s1', 'r1', 's2', 'r2'].map((id) => ({ id, items: ['c'], special: id.startsWith('s') })),
    }).sets.map((s) => s.id);
    expect(ids).toEqual(['r1', 'r2', 's1', 's2']);
  });

  it('an owned VIP set makes the player VIP and Supporter even when the answer says not', () => {
    const record = normalizeCosmetics({
      capes: [{ id: 'vip_cape' }],
      vip: false,
      sets: [{ id: 'quarven_vip', owned: true, items: ['vip_cape'] }],
    });
    expect(record.sets[0].special).toBe(true);
    expect([record.vip, record.supporter]).toEqual([true, true]);
    const notOwned = normalizeCosmetics({ capes: [{ id: 'vip_cape' }], sets: [{ id: 'quarven_vip', items: ['vip_cape'] }] });
    expect([notOwned.vip, notOwned.supporter]).toEqual([false, false]);
    expect(normalizeCosmetics({ supporter: true }).supporter).toBe(true);
  });

  it('reads ownership, worn items and the balance', () => {
    const record = normalizeCosmetics({
      unlocked: ['a', 3, 'b'],
      equipped: 'a',
      equippedHat: '',
      equippedPet: 5,
      credits: 120,
    });
    expect(record).toMatchObject({ unlocked: ['a', 'b'], equipped: 'a', equippedHat: null, equippedPet: null, credits: 120 });
  });
});

describe('normalizeCreditBoost', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date('2025-06-01T12:00:00Z'));
  });
  afterEach(() => vi.useRealTimers());

  it.each([
    [{ multiplier: 1.5, reason: 'holiday' }, { multiplier: 1.5, reason: 'weekend', until: null, event: null, eventName: null }],
    [
      { multiplier: 2, reason: 'event_weekend', until: '2025-06-02T00:00:00Z', event: ' summer ', eventName: '  ' },
      { multiplier: 2, reason: 'event_weekend', until: '2025-06-02T00:00:00Z', event: 'summer', eventName: null },
    ],
    [{ multiplier: 2, reason: 'event', until: 'soon' }, { multiplier: 2, reason: 'event', until: null, event: null, eventName: null }],
    [{ multiplier: 2, until: '2025-06-01T11:59:59Z' }, null],
    [{ multiplier: 2, until: '2025-06-01T12:00:00Z' }, null],
    [{ multiplier: 1 }, null],
    [{ multiplier: '3' }, null],
    [{ multiplier: Infinity }, null],
    [[2], null],
    [null, null],
  ])('%j gives %j', (raw, boost) => {
    expect(normalizeCreditBoost(raw)).toEqual(boost);
  });

  it('reaches the record', () => {
    expect(normalizeCosmetics({ creditBoost: { multiplier: 3 } }).creditBoost?.multiplier).toBe(3);
  });
});

describe('catalogue rules', () => {
  const record = normalizeCosmetics({
    capes: [{ id: 'sky', name: 'Sky Cape', price: 300 }, { id: 'vip_cape', price: 500 }, { id: 'free', price: 0 }],
    hats: [{ id: 'crown', price: 200, event: 'summer', available: false }],
    killEffects: [{ id: 'boom', name: 'Boom' }],
    sets: [
      { id: 'royal', items: ['sky', 'crown', { id: 'sky2', slot: 'cape' }] },
      { id: 'quarven_vip', items: ['vip_cape'] },
    ],
    unlocked: ['sky', 'crown', 'sky2'],
    equipped: 'sky',
    equippedHat: 'crown',
    vip: true,
  });
  const [royal, vipSet] = record.sets;

  it('itemName uses the catalogue name, else the id made readable', () => {
    expect(itemName(record, 'killEffect', 'boom')).toBe('Boom');
    expect(itemName(record, 'killEffect', 'gold_rush')).toBe('Gold rush');
    expect(itemName(record, 'cape', 'crown_fall')).toBe('Crown fall');
    expect(itemName(null, 'hat', 'top_hat')).toBe('Top hat');
  });

  it('buyable and event-locked items', () => {
    expect(record.capes.map(buyable)).toEqual([true, false, false]);
    expect(eventLocked(record.hats[0])).toBe(true);
    expect(eventLocked(record.capes[0])).toBe(false);
  });

  it('sets are owned, worn and slotted', () => {
    expect(firstPerSlot(royal).map((i) => i.id)).toEqual(['sky', 'crown']);
    expect(setWorn(record, royal)).toBe(true);
    expect(setOwned(record, royal)).toBe(true);
    expect(setOwned(record, vipSet)).toBe(true);
    const other = normalizeCosmetics({ capes: [{ id: 'sky' }], hats: [{ id: 'crown' }], sets: [{ id: 'r', items: ['sky', 'crown'] }], unlocked: ['sky'], equipped: 'sky' });
    expect(setOwned(other, other.sets[0])).toBe(false);
    expect(setWorn(other, other.sets[0])).toBe(false);
    expect(equippedOf(other, 'cape')).toBe('sky');
    expect(equippedOf(null, 'cape')).toBeNull();
  });

  it.each([
    [1000, 800, 0],
    [1000, 650, 150],
    [125, 100, 0],
    [0, 0, 0],
  ])('ownedOffDiscount of full price %i and price %i is %i', (fullPrice, price, discount) => {
    expect(ownedOffDiscount({ fullPrice, price } as CosmeticSet)).toBe(discount);
  });

  it('every slot text is in the English table', () => {
    for (const s of cosmeticSlots) for (const key of [s.tabKey, s.nounKey, s.tookOffKey]) expect(en).toHaveProperty([key]);
  });
});
