// The signed-in player's cosmetics as one fixed record, whatever the service sent, and the
// catalogue rules the cosmetics page, the store, the item pictures and the achievements share.
import { isObject, type Raw } from '../json';

type SlotId = 'cape' | 'hat' | 'accessory' | 'pet' | 'killEffect';
export type ListField = 'capes' | 'hats' | 'accessories' | 'pets' | 'killEffects';
type EquippedField = 'equipped' | 'equippedHat' | 'equippedAccessory' | 'equippedPet' | 'equippedKillEffect';

export interface CosmeticItem {
  id: string;
  name: string;
  price: number | null;
  unlock: string | null;
  description: string | null;
  event: string | null;
  available: boolean;
  availableUntil: string | null;
  special: 'vip' | 'supporter' | null;
}

export interface SetItem {
  id: string;
  slot: SlotId;
}

export interface CosmeticSet {
  id: string;
  name: string;
  description: string | null;
  items: SetItem[];
  fullPrice: number;
  price: number;
  owned: boolean;
  event: string | null;
  available: boolean;
  availableUntil: string | null;
  nextAvailable: string | null;
  special: boolean;
  priceEur: number | null;
  packageId: string | null;
}

export interface CreditBoost {
  multiplier: number;
  reason: 'weekend' | 'event' | 'event_weekend';
  until: string | null;
  event: string | null;
  eventName: string | null;
}

export interface CosmeticsRecord {
  capes: CosmeticItem[];
  hats: CosmeticItem[];
  accessories: CosmeticItem[];
  pets: CosmeticItem[];
  killEffects: CosmeticItem[];
  sets: CosmeticSet[];
  unlocked: string[];
  equipped: string | null;
  equippedHat: string | null;
  equippedAccessory: string | null;
  equippedPet: string | null;
  equippedKillEffect: string | null;
  credits: number;
  creditBoost: CreditBoost | null;
  vip: boolean;
  supporter: boolean;
}

interface CosmeticSlot {
  slot: SlotId;
  list: ListField;
  equipped: EquippedField;
  tab: ListField;
  tabKey: string;
  nounKey: string;
  tookOffKey: string;
}

function slotRow(slot: SlotId, list: ListField, equipped: EquippedField): CosmeticSlot {
  return {
    slot,
    list,
    equipped,
    tab: list,
    tabKey: `cosmetics.tab.${list}`,
    nounKey: `cosmetics.slot.${slot}`,
    tookOffKey: `cosmetics.tookOff.${slot}`,
  };
}

// Also the tab order of the cosmetics page and the order in which set items find their slot.
export const cosmeticSlots: readonly CosmeticSlot[] = [
  slotRow('cape', 'capes', 'equipped'),
  slotRow('hat', 'hats', 'equippedHat'),
  slotRow('accessory', 'accessories', 'equippedAccessory'),
  slotRow('pet', 'pets', 'equippedPet'),
  slotRow('killEffect', 'killEffects', 'equippedKillEffect'),
];

export const vipItemIds: readonly string[] = ['vip_cape', 'vip_hat', 'vip_accessory', 'vip_pet', 'vip_kill_effect'];
export const supporterItemIds: readonly string[] = ['supporter_cape', 'supporter_hat', 'supporter_accessory'];
export const vipSetId = 'quarven_vip';

function objects(v: unknown): (Raw & { id: string })[] {
  if (!Array.isArray(v)) return [];
  return v.filter((e): e is Raw & { id: string } => isObject(e) && typeof e.id === 'string');
}

function textOrNull(v: unknown): string | null {
  return typeof v === 'string' ? v : null;
}

function nonEmptyOrNull(v: unknown): string | null {
  return typeof v === 'string' && v !== '' ? v : null;
}

function positiveOrNull(v: unknown): number | null {
  return typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : null;
}

function item(e: Raw & { id: string }): CosmeticItem {
  let special: CosmeticItem['special'] = null;
  if (e.special === 'vip' || e.special === 'supporter') special = e.special;
  else if (vipItemIds.includes(e.id)) special = 'vip';
  else if (supporterItemIds.includes(e.id)) special = 'supporter';
  return {
    id: e.id,
    name: nonEmptyOrNull(e.name) ?? e.id,
    price: typeof e.price === 'number' ? e.price : null,
    unlock: textOrNull(e.unlock),
    description: textOrNull(e.description),
    event: nonEmptyOrNull(e.event),
    available: e.available !== false,
    availableUntil: textOrNull(e.availableUntil),
    special,
  };
}

const SLOT_IDS = new Set<string>(cosmeticSlots.map((s) => s.slot));
const isSlotId = (slot: string): slot is SlotId => SLOT_IDS.has(slot);

function setItems(v: unknown, slotOf: Map<string, SlotId>): SetItem[] {
  if (!Array.isArray(v)) return [];
  const out: SetItem[] = [];
  for (const e of v) {
    if (typeof e === 'string') {
      const slot = slotOf.get(e);
      if (slot) out.push({ id: e, slot });
    } else if (isObject(e) && typeof e.id === 'string' && typeof e.slot === 'string' && isSlotId(e.slot)) {
      out.push({ id: e.id, slot: e.slot });
    }
  }
  return out;
}

function credits(v: unknown): number {
  const n = positiveOrNull(v);
  return n === null ? 0 : Math.round(n);
}

function cosmeticSet(e: Raw & { id: string }, slotOf: Map<string, SlotId>): CosmeticSet {
  let packageId: string | null = null;
  if (typeof e.packageId === 'number') packageId = String(e.packageId);
  else if (typeof e.packageId === 'string' && e.packageId !== '') packageId = e.packageId;
  return {
    id: e.id,
    name: nonEmptyOrNull(e.name) ?? e.id,
    description: nonEmptyOrNull(e.description),
    items: setItems(e.items, slotOf),
    fullPrice: credits(e.fullPrice),
    price: credits(e.price),
    owned: e.owned === true,
    event: nonEmptyOrNull(e.event),
    available: e.available !== false,
    availableUntil: nonEmptyOrNull(e.availableUntil),
    nextAvailable: nonEmptyOrNull(e.nextAvailable),
    special: e.special === true || e.id === vipSetId,
    priceEur: positiveOrNull(e.priceEur),
    packageId,
  };
}

export function normalizeCreditBoost(value: unknown): CreditBoost | null {
  if (!isObject(value)) return null;
  const multiplier = typeof value.multiplier === 'number' && Number.isFinite(value.multiplier) ? value.multiplier : 0;
  if (multiplier <= 1) return null;
  const reason = value.reason === 'event' || value.reason === 'event_weekend' ? value.reason : 'weekend';
  let until: string | null = null;
  if (typeof value.until === 'string' && value.until !== '') {
    const at = Date.parse(value.until);
    if (!Number.isNaN(at)) {
      if (at <= Date.now()) return null;
      until = value.until;
    }
  }
  const trimmed = (v: unknown) => (typeof v === 'string' && v.trim() ? v.trim() : null);
  return { multiplier, reason, until, event: trimmed(value.event), eventName: trimmed(value.eventName) };
}

export function normalizeCosmetics(answer: unknown): CosmeticsRecord {
  const a = isObject(answer) ? answer : {};
  const lists = {} as Record<ListField, CosmeticItem[]>;
  const slotOf = new Map<string, SlotId>();
  for (const s of cosmeticSlots) {
    lists[s.list] = objects(a[s.list]).map(item);
    for (const it of lists[s.list]) if (!slotOf.has(it.id)) slotOf.set(it.id, s.slot);
  }
  const sets = objects(a.sets)
    .map((e) => cosmeticSet(e, slotOf))
    .filter((s) => s.items.length > 0);
  const ordered = [...sets.filter((s) => !s.special), ...sets.filter((s) => s.special)];
  const vip = a.vip === true || ordered.some((s) => s.special && s.owned);
  return {
    capes: lists.capes,
    hats: lists.hats,
    accessories: lists.accessories,
    pets: lists.pets,
    killEffects: lists.killEffects,
    sets: ordered,
    unlocked: Array.isArray(a.unlocked) ? a.unlocked.filter((u): u is string => typeof u === 'string') : [],
    equipped: nonEmptyOrNull(a.equipped),
    equippedHat: nonEmptyOrNull(a.equippedHat),
    equippedAccessory: nonEmptyOrNull(a.equippedAccessory),
    equippedPet: nonEmptyOrNull(a.equippedPet),
    equippedKillEffect: nonEmptyOrNull(a.equippedKillEffect),
    credits: typeof a.credits === 'number' ? a.credits : 0,
    creditBoost: normalizeCreditBoost(a.creditBoost),
    vip,
    supporter: vip || a.supporter === true,
  };
}

function slotRowOf(slot: SlotId): CosmeticSlot {
  return cosmeticSlots.find((s) => s.slot === slot)!;
}

export function itemName(record: CosmeticsRecord | null, slot: SlotId, id: string): string {
  const found = record?.[slotRowOf(slot).list].find((i) => i.id === id);
  if (found) return found.name;
  return (id.charAt(0).toUpperCase() + id.slice(1)).replaceAll('_', ' ');
}

export function owns(record: CosmeticsRecord, id: string): boolean {
  return record.unlocked.includes(id);
}

export function buyable(item: CosmeticItem): boolean {
  return item.special === null && item.price !== null && item.price > 0;
}

export function eventLocked(item: CosmeticItem): boolean {
  return item.event !== null && !item.available;
}

export function setOwned(record: CosmeticsRecord, set: CosmeticSet): boolean {
  return set.owned || (set.special && record.vip) || set.items.every((i) => owns(record, i.id));
}

export function firstPerSlot(set: CosmeticSet): SetItem[] {
  const seen = new Set<SlotId>();
  return set.items.filter((i) => !seen.has(i.slot) && seen.add(i.slot));
}

export function equippedOf(record: CosmeticsRecord | null, slot: SlotId): string | null {
  return record ? record[slotRowOf(slot).equipped] : null;
}

export function setWorn(record: CosmeticsRecord, set: CosmeticSet): boolean {
  return firstPerSlot(set).every((i) => equippedOf(record, i.slot) === i.id);
}

// The standard set price is 80 % of the full price to the nearest 10 credits; what the service
// charges below that is what the items already owned take off.
export function ownedOffDiscount(set: Pick<CosmeticSet, 'fullPrice' | 'price'>): number {
  return Math.max(0, Math.floor((set.fullPrice * 8 + 50) / 100) * 10 - set.price);
}
