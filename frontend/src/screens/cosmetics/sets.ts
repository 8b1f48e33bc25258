// The sets tab's rules: which sets show where and in what order, the sale texts that follow the
// page's clock, the VIP set's money price, the price block and the detail card's one action.
import {
  owns,
  setOwned,
  setWorn,
  supporterItemIds,
  ownedOffDiscount,
  type CosmeticSet,
  type CosmeticsRecord,
} from '../../lib/community/cosmetics';
import { formatDate, formatHoursMinutes, formatNumber } from '../../lib/format';
import { tr } from '../../lib/i18n.svelte';
import { eventName } from '../../lib/state/feeds.svelte';
import { formatPrice, vipPackage, type StoreInfo } from '../../lib/state/store.svelte';

export const DAY_MS = 86_400_000;
const HOUR_MS = 3_600_000;

// A date from the service as a time, or null when missing or unreadable.
function timeOf(text: string | null): number | null {
  if (!text) return null;
  const t = Date.parse(text);
  return Number.isNaN(t) ? null : t;
}

export const regularSets = (record: CosmeticsRecord) => record.sets.filter((s) => !s.special);
export const specialSets = (record: CosmeticsRecord) => record.sets.filter((s) => s.special);
export const onSaleSets = (record: CosmeticsRecord) => regularSets(record).filter((s) => s.available);

// Soonest back first; a set without a readable date comes last. The sort is stable, so ties
// keep the record's order.
export function comingBackSets(record: CosmeticsRecord): CosmeticSet[] {
  const at = (s: CosmeticSet) => timeOf(s.nextAvailable) ?? Infinity;
  return regularSets(record)
    .filter((s) => !s.available)
    .sort((a, b) => {
      const [x, y] = [at(a), at(b)];
      return x === y ? 0 : x < y ? -1 : 1;
    });
}

export function setsOrder(record: CosmeticsRecord): CosmeticSet[] {
  return [...onSaleSets(record), ...comingBackSets(record), ...specialSets(record)];
}

// The chosen set, else the first one of the tab's order.
export function selectedSetOf(record: CosmeticsRecord | null, id: string | null): CosmeticSet | null {
  if (!record) return null;
  const order = setsOrder(record);
  return order.find((s) => s.id === id) ?? order[0] ?? null;
}

const dayText = (t: number, withYear = false) =>
  formatDate(t, { weekday: 'short', month: 'short', day: 'numeric', ...(withYear ? { year: 'numeric' } : {}), timeZone: 'UTC' });

export function saleStatus(set: CosmeticSet, now: number): string {
  if (set.available) {
    const until = timeOf(set.availableUntil);
    if (until === null) return '';
    const remaining = until - now;
    if (remaining > 0 && remaining < DAY_MS) return tr('cosmetics.setEndsIn', { time: formatHoursMinutes(remaining) });
    return tr('cosmetics.setOnSaleUntil', { date: dayText(until) });
  }
  const next = timeOf(set.nextAvailable);
  if (next !== null) {
    const otherYear = new Date(next).getUTCFullYear() !== new Date(now).getUTCFullYear();
    return tr('cosmetics.setBackOn', { date: dayText(next, otherYear) });
  }
  if (set.event) return tr('event.backNext', { name: eventName(set.event) });
  return tr('cosmetics.setOffSale');
}

export function saleCountdown(set: CosmeticSet, now: number): string {
  const until = timeOf(set.availableUntil);
  if (until === null) return '';
  const remaining = until - now;
  if (!(remaining > 0)) return '';
  if (remaining >= DAY_MS) {
    const d = Math.floor(remaining / DAY_MS);
    const h = Math.floor((remaining - d * DAY_MS) / HOUR_MS);
    return tr('cosmetics.setEndsIn', { time: tr('time.daysHours', { d, h }) });
  }
  return tr('cosmetics.setEndsIn', { time: formatHoursMinutes(remaining) });
}

export function endsWithinDay(set: CosmeticSet, now: number): boolean {
  const until = timeOf(set.availableUntil);
  return set.available && until !== null && until - now < DAY_MS;
}

// The detail card's sale badge: none for an event set on sale unless it ends within a day (its
// event badge already says until when).
export function saleBadge(set: CosmeticSet, now: number): { text: string; soon: boolean } | null {
  const text = saleStatus(set, now);
  const soon = endsWithinDay(set, now);
  if (!text || (set.available && set.event && !soon)) return null;
  return { text, soon };
}

export function vipPriceText(set: CosmeticSet, store: StoreInfo | null): string {
  const pkg = vipPackage(store);
  const euros = set.priceEur ?? (pkg && pkg.currency === 'EUR' ? pkg.price : null);
  if (euros !== null) return formatPrice(euros, 'EUR');
  return pkg ? formatPrice(pkg.price, pkg.currency) : '';
}

export interface PriceBlock {
  price: string;
  full: string | null;
  fullTitle: string | null;
  save: string | null;
  ownedOff: string | null;
}

export function priceBlock(set: CosmeticSet): PriceBlock {
  const saved = set.fullPrice - set.price;
  const off = ownedOffDiscount(set);
  return {
    price: formatNumber(set.price),
    full: saved > 0 ? formatNumber(set.fullPrice) : null,
    fullTitle: saved > 0 ? tr('cosmetics.setFullPrice', { n: formatNumber(set.fullPrice) }) : null,
    save: saved > 0 ? tr('cosmetics.setSave', { count: saved, n: formatNumber(saved) }) : null,
    ownedOff: off > 0 ? tr('cosmetics.setOwnedOff', { n: formatNumber(off) }) : null,
  };
}

// A set card's owned mark; null means the card shows the price block.
export function ownedMark(record: CosmeticsRecord, set: CosmeticSet): { text: string; tone: 'ok' | 'gold' } | null {
  if (!setOwned(record, set)) return null;
  return setWorn(record, set) ? { text: tr('cosmetics.wearing'), tone: 'ok' } : { text: tr('cosmetics.owned'), tone: 'gold' };
}

// Whether the set already holds a Supporter item (then the VIP line adds none).
export function hasSupporterItem(record: CosmeticsRecord, set: CosmeticSet): boolean {
  const lists = [record.capes, record.hats, record.accessories, record.pets, record.killEffects];
  return set.items.some((i) => supporterItemIds.includes(i.id) || lists.some((l) => l.some((c) => c.id === i.id && c.special === 'supporter')));
}

export const ownedCount = (record: CosmeticsRecord, set: CosmeticSet) => set.items.filter((i) => owns(record, i.id)).length;

export type SetAction =
  | { kind: 'getVip' }
  | { kind: 'wear'; worn: boolean; label: string }
  | { kind: 'buy'; label: string; blocked: boolean; tooltip: string | null; need: number };

export function setAction(record: CosmeticsRecord, set: CosmeticSet, now: number): SetAction {
  const owned = setOwned(record, set);
  if (set.special && !owned) return { kind: 'getVip' };
  if (owned) {
    const worn = setWorn(record, set);
    return { kind: 'wear', worn, label: tr(worn ? 'cosmetics.wearing' : 'cosmetics.wearSet') };
  }
  const short = record.credits < set.price;
  // Off sale it cannot be bought at any balance, so the tooltip says when it comes back.
  const tooltip = !set.available ? saleStatus(set, now) || null : short ? tr('cosmetics.notEnough') : null;
  return {
    kind: 'buy',
    label: tr('cosmetics.buySet', { n: formatNumber(set.price) }),
    blocked: !set.available || short,
    tooltip,
    need: set.available && short ? set.price - record.credits : 0,
  };
}
