import { describe, expect, it } from 'vitest';
import { normalizeCosmetics, type CosmeticSet } from '../../lib/community/cosmetics';
import { normalizeStore } from '../../lib/state/store.svelte';
import {
  comingBackSets,
  endsWithinDay,
  ownedMark,
  priceBlock,
  saleBadge,
  saleCountdown,
  saleStatus,
  selectedSetOf,
  setAction,
  setsOrder,
  vipPriceText,
} from './sets';

const NOW = Date.parse('2026-03-06T12:00:00Z');
const H = 3_600_000;
const M = 60_000;
const DAY = 24 * H;
const at = (ms: number) => new Date(NOW + ms).toISOString();

const CATALOGUE = {
  capes: [{ id: 'galaxy', price: 500 }, { id: 'frost', price: 200 }],
  hats: [{ id: 'crown', price: 200 }, { id: 'santa_hat', price: 300 }],
  accessories: [{ id: 'wings', price: 300 }],
};
const record = (sets: unknown[], more: Record<string, unknown> = {}) => normalizeCosmetics({ ...CATALOGUE, sets, ...more });
const aSet = (more: Record<string, unknown>) => record([{ id: 's', name: 'S', items: ['galaxy', 'crown'], ...more }]).sets[0];

describe('the order of the tab', () => {
  const sets = [
    { id: 'unreadable', items: ['galaxy'], available: false, nextAvailable: 'soon' },
    { id: 'sale1', items: ['galaxy'] },
    { id: 'june', items: ['galaxy'], available: false, nextAvailable: '2026-06-01T00:00:00Z' },
    { id: 'undated', items: ['galaxy'], available: false },
    { id: 'march', items: ['galaxy'], available: false, nextAvailable: '2026-03-20T00:00:00Z' },
    { id: 'quarven_vip', items: ['galaxy'] },
    { id: 'march2', items: ['galaxy'], available: false, nextAvailable: '2026-03-20T00:00:00Z' },
    { id: 'sale2', items: ['galaxy'] },
  ];

  it('on sale in record order, coming back soonest first (no readable date last, ties in record order), special last', () => {
    const r = record(sets);
    expect(comingBackSets(r).map((s) => s.id)).toEqual(['march', 'march2', 'june', 'unreadable', 'undated']);
    expect(setsOrder(r).map((s) => s.id)).toEqual(['sale1', 'sale2', 'march', 'march2', 'june', 'unreadable', 'undated', 'quarven_vip']);
  });

  it.each([
    [null, 'sale1'],
    ['gone', 'sale1'],
    ['june', 'june'],
  ])('the selected set %s is %s', (id, shown) => {
    expect(selectedSetOf(record(sets), id)?.id).toBe(shown);
  });

  it('no sets, no selected set', () => {
    expect(selectedSetOf(record([]), null)).toBeNull();
    expect(selectedSetOf(null, 'x')).toBeNull();
  });
});

describe('sale texts', () => {
  // [case, set fields, saleCountdown, saleStatus, endsWithinDay]
  const CASES: [string, Record<string, unknown>, string, string, boolean][] = [
    ['3 h 20 min left', { availableUntil: at(3 * H + 20 * M) }, 'Ends in 3h 20m', 'Ends in 3h 20m', true],
    ['2 days 5 h left', { availableUntil: at(2 * DAY + 5 * H) }, 'Ends in 2d 5h', 'On sale until Sun, Mar 8', false],
    ['exactly one day left', { availableUntil: at(DAY) }, 'Ends in 1d 0h', 'On sale until Sat, Mar 7', false],
    ['under an hour', { availableUntil: at(20 * M + 45_000) }, 'Ends in 21m', 'Ends in 21m', true],
    ['no end date', {}, '', '', false],
    ['ended this instant', { availableUntil: at(0) }, '', 'On sale until Fri, Mar 6', true],
    ['ended an hour ago', { availableUntil: at(-H) }, '', 'On sale until Fri, Mar 6', true],
    ['back this year', { available: false, nextAvailable: '2026-06-01T00:00:00Z' }, '', 'Back on Mon, Jun 1', false],
    ['back next year', { available: false, nextAvailable: '2027-01-04T00:00:00Z' }, '', 'Back on Mon, Jan 4, 2027', false],
    ['back with its event', { available: false, event: 'halloween' }, '', 'Back next Halloween', false],
    ['an unreadable date and an event', { available: false, event: 'halloween', nextAvailable: 'later' }, '', 'Back next Halloween', false],
    ['nothing known', { available: false }, '', 'Not on sale right now', false],
  ];
  it.each(CASES)('%s', (_name, fields, countdown, status, within) => {
    const set = aSet(fields);
    expect([saleCountdown(set, NOW), saleStatus(set, NOW), endsWithinDay(set, NOW)]).toEqual([countdown, status, within]);
  });

  it('the detail badge: none for an event set on sale unless it ends within a day', () => {
    expect(saleBadge(aSet({ event: 'halloween', availableUntil: at(2 * DAY) }), NOW)).toBeNull();
    expect(saleBadge(aSet({ event: 'halloween', availableUntil: at(2 * H) }), NOW)).toEqual({ text: 'Ends in 2h 0m', soon: true });
    expect(saleBadge(aSet({ event: 'halloween', available: false }), NOW)).toEqual({ text: 'Back next Halloween', soon: false });
    expect(saleBadge(aSet({}), NOW)).toBeNull();
  });
});

describe('prices', () => {
  const vip = (more: Record<string, unknown> = {}) => aSet({ special: true, ...more });
  it.each([
    ['the set in euros', { priceEur: 9.99 }, [{ id: 'v', kind: 'vip', price: 20, currency: 'USD' }], '€9.99'],
    ['the store package in EUR', {}, [{ id: 'v', kind: 'vip', price: 12, currency: 'EUR' }], '€12.00'],
    ['the store package in its own currency', {}, [{ id: 'v', kind: 'vip', price: 14.99, currency: 'USD' }], '$14.99'],
    ['neither', {}, [{ id: 'c', kind: 'credits', credits: 100, price: 1 }], ''],
  ])('VIP price: %s', (_name, fields, packages, shown) => {
    expect(vipPriceText(vip(fields), normalizeStore({ online: true, packages }))).toBe(shown);
  });

  it.each([
    ['a discount', { fullPrice: 1000, price: 800 }, { price: '800', full: '1,000', fullTitle: 'Full price: 1,000', save: 'Save 200 credits', ownedOff: null }],
    ['owned items off', { fullPrice: 1000, price: 650 }, { price: '650', full: '1,000', fullTitle: 'Full price: 1,000', save: 'Save 350 credits', ownedOff: '150 off for what you own' }],
    ['one credit saved', { fullPrice: 11, price: 10 }, { price: '10', full: '11', fullTitle: 'Full price: 11', save: 'Save 1 credit', ownedOff: null }],
    ['no saving', { fullPrice: 300, price: 300 }, { price: '300', full: null, fullTitle: null, save: null, ownedOff: null }],
  ])('price block: %s', (_name, fields, block) => {
    expect(priceBlock(aSet(fields))).toEqual(block);
  });
});

describe('owned mark and action', () => {
  const base = { fullPrice: 700, price: 560, availableUntil: at(2 * DAY) };
  // [case, set, record fields, mark, action]
  const CASES: [string, Record<string, unknown>, Record<string, unknown>, string | null, unknown][] = [
    ['worn', { owned: true }, { equipped: 'galaxy', equippedHat: 'crown' }, 'Wearing', { kind: 'wear', worn: true, label: 'Wearing' }],
    ['owned by its items', {}, { unlocked: ['galaxy', 'crown'] }, 'Owned', { kind: 'wear', worn: false, label: 'Wear set' }],
    ['special owned through VIP', { special: true }, { vip: true }, 'Owned', { kind: 'wear', worn: false, label: 'Wear set' }],
    ['special not owned', { special: true }, {}, null, { kind: 'getVip' }],
    ['on sale, enough', {}, { credits: 560 }, null, { kind: 'buy', label: 'Buy set for 560', blocked: false, tooltip: null, need: 0 }],
    ['on sale, short', {}, { credits: 500 }, null, { kind: 'buy', label: 'Buy set for 560', blocked: true, tooltip: 'Not enough credits yet', need: 60 }],
    [
      'not on sale',
      { available: false, nextAvailable: '2026-06-01T00:00:00Z' },
      { credits: 100 },
      null,
      { kind: 'buy', label: 'Buy set for 560', blocked: true, tooltip: 'Back on Mon, Jun 1', need: 0 },
    ],
  ];
  it.each(CASES)('%s', (_name, setFields, recordFields, mark, action) => {
    const r = record([{ id: 's', name: 'S', items: ['galaxy', 'crown'], ...base, ...setFields }], recordFields);
    const set: CosmeticSet = r.sets[0];
    expect(ownedMark(r, set)?.text ?? null).toBe(mark);
    expect(setAction(r, set, NOW)).toEqual(action);
  });
});
