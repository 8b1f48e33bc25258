// The cosmetics page's state: tabs, selection, the order of the shop grid, what the stage
// wears, and the page's actions (wearing, buying, getting VIP).
import { api, socialApi } from '../../lib/commands';
import {
  buyable,
  cosmeticSlots,
  equippedOf,
  eventLocked,
  firstPerSlot,
  owns,
  type CosmeticItem,
  type CosmeticSet,
  type CosmeticsRecord,
} from '../../lib/community/cosmetics';
import { formatNumber } from '../../lib/format';
import { tr } from '../../lib/i18n.svelte';
import { modelItemIds } from '../../lib/pictures/ids';
import { capeFramesOf, capeTextureOf } from '../../lib/pictures/pictures';
import { eventName, loadCurrentEvent } from '../../lib/state/feeds.svelte';
import { markUnlockSeen } from '../../lib/state/notifications.svelte';
import { CommunityCache, loadCosmetics, type CosmeticsTab } from '../../lib/state/session.svelte';
import { loadStoreInfo, openStore, startCheckout, shortfallFromError, StoreState, vipPackage } from '../../lib/state/store.svelte';
import { toast } from '../../lib/state/toasts.svelte';
import { selectedSetOf } from './sets';

export type Slot = (typeof cosmeticSlots)[number]['slot'];
export type Sort = 'owned' | 'priceLow' | 'priceHigh' | 'name';

export const cosmeticTabs: readonly { id: CosmeticsTab; label: string; slot: Slot | null }[] = [
  ...cosmeticSlots.map((s) => ({ id: s.tab as CosmeticsTab, label: s.tabKey, slot: s.slot })),
  { id: 'sets', label: 'cosmetics.tab.sets', slot: null },
  { id: 'achievements', label: 'cosmetics.tab.achievements', slot: null },
];

export const sortOptions: readonly { id: Sort; label: string }[] = [
  { id: 'owned', label: 'cosmetics.sort.owned' },
  { id: 'priceLow', label: 'cosmetics.sort.priceLow' },
  { id: 'priceHigh', label: 'cosmetics.sort.priceHigh' },
  { id: 'name', label: 'cosmetics.sort.name' },
];

const slotRow = (slot: Slot) => cosmeticSlots.find((s) => s.slot === slot)!;
export const tabOfSlot = (slot: Slot): CosmeticsTab => slotRow(slot).tab as CosmeticsTab;

// The kill-effect tab only when there are kill effects, sets only when there are sets.
export function visibleTabs(record: CosmeticsRecord | null): CosmeticsTab[] {
  return cosmeticTabs
    .filter((t) => {
      if (t.id === 'killEffects') return (record?.killEffects.length ?? 0) > 0;
      if (t.id === 'sets') return (record?.sets.length ?? 0) > 0;
      return true;
    })
    .map((t) => t.id);
}

export const buyableNow = (item: CosmeticItem) => item.special === null && (item.price ?? 0) > 0 && !eventLocked(item);

// A stable sort of a copy; owned means owned when the snapshot was taken.
export function orderItems(items: readonly CosmeticItem[], sort: Sort, owned: ReadonlySet<string>): CosmeticItem[] {
  const rank = (i: CosmeticItem) => (owned.has(i.id) ? 0 : i.special ? 2 : buyableNow(i) ? 1 : 3);
  const price = (i: CosmeticItem) => i.price ?? 0;
  const byName = (a: CosmeticItem, b: CosmeticItem) => a.name.localeCompare(b.name);
  const first = (a: CosmeticItem, b: CosmeticItem) => Number(buyableNow(b)) - Number(buyableNow(a));
  const compare: Record<Sort, (a: CosmeticItem, b: CosmeticItem) => number> = {
    owned: (a, b) => rank(a) - rank(b) || price(a) - price(b) || byName(a, b),
    priceLow: (a, b) => first(a, b) || price(a) - price(b) || byName(a, b),
    priceHigh: (a, b) => first(a, b) || price(b) - price(a) || byName(a, b),
    name: byName,
  };
  return [...items].sort(compare[sort]);
}

export interface Badge {
  text: string;
  tone: 'ok' | 'gold' | 'vip' | 'supporter' | 'event' | 'credits' | 'locked';
}

export function itemBadge(item: CosmeticItem, slot: Slot, record: CosmeticsRecord): Badge {
  if (record[slotRow(slot).equipped] === item.id)
    return { text: tr(slot === 'killEffect' ? 'cosmetics.equipped' : 'cosmetics.wearing'), tone: 'ok' };
  if (owns(record, item.id)) return { text: tr('cosmetics.owned'), tone: 'gold' };
  if (item.special) return { text: unlockLabel(item), tone: item.special };
  if (eventLocked(item)) return { text: tr('event.backNext', { name: eventName(item.event) }), tone: 'event' };
  if (buyable(item)) return { text: tr('cosmetics.credits', { count: item.price!, n: formatNumber(item.price!) }), tone: 'credits' };
  return { text: tr('cosmetics.locked'), tone: 'locked' };
}

export function unlockLabel(item: CosmeticItem): string {
  return tr(item.special === 'vip' ? 'cosmetics.unlockVip' : 'cosmetics.unlockSupporter');
}

export function aboutText(item: CosmeticItem, record: CosmeticsRecord): string {
  if (item.special) return item.description || tr(item.special === 'vip' ? 'cosmetics.vipOnly' : 'cosmetics.supporterOnly');
  if (!owns(record, item.id) && item.unlock) return item.unlock;
  return item.description || item.unlock || '';
}

export type Action =
  | { kind: 'takeOff'; label: string }
  | { kind: 'wear'; label: string }
  | { kind: 'getVip'; label: string }
  | { kind: 'store'; label: string }
  | { kind: 'buy'; label: string; blocked: boolean; tooltip: string | null; need: number }
  | { kind: 'locked'; label: string };

// The detail card's one action for the item.
export function itemAction(item: CosmeticItem, slot: Slot, record: CosmeticsRecord): Action {
  const effect = slot === 'killEffect';
  if (record[slotRow(slot).equipped] === item.id) return { kind: 'takeOff', label: tr(effect ? 'cosmetics.unequip' : 'cosmetics.takeOff') };
  if (owns(record, item.id)) return { kind: 'wear', label: tr(effect ? 'cosmetics.equip' : 'cosmetics.wear') };
  if (item.special === 'vip' && !record.vip) return { kind: 'getVip', label: tr('cosmetics.getVip') };
  if (item.special === 'supporter') return { kind: 'store', label: tr('store.buy') };
  if (buyable(item)) {
    const price = item.price!;
    const locked = eventLocked(item);
    const short = record.credits < price;
    const tooltip = locked ? tr('event.backNext', { name: eventName(item.event) }) : short ? tr('cosmetics.notEnough') : null;
    return {
      kind: 'buy',
      label: tr('cosmetics.buyFor', { n: formatNumber(price) }),
      blocked: locked || short,
      tooltip,
      need: !locked && short ? price - record.credits : 0,
    };
  }
  return { kind: 'locked', label: tr('cosmetics.locked') };
}

const MODELS: Record<string, ReadonlySet<string>> = {
  hat: new Set(modelItemIds.hat),
  accessory: new Set(modelItemIds.accessory),
  pet: new Set(modelItemIds.pet),
};

// Decided from the page's own list, before the 3D module is loaded.
export function hasPreviewModel(slot: Slot, id: string): boolean {
  if (slot === 'cape') return true;
  return MODELS[slot]?.has(id) ?? false;
}

export function vipPackageFor(set: CosmeticSet | null): string | null {
  return set?.packageId ?? vipPackage(StoreState.info)?.id ?? null;
}

export interface PreviewTarget {
  id: string;
  slot: Slot | null;
}

export const CLOCK_MS = 30_000;

// A read skin answer as a data address: the back end may send bare Base64.
const skinAddress = (answer: string) => (answer.startsWith('data:') ? answer : 'data:image/png;base64,' + answer);

export class CosmeticsPage {
  skin = $state<string | null>(null);
  slim = $state(false);
  selectedItem = $state<string | null>(null);
  selectedSet = $state<string | null>(null);
  hoverItem = $state<string | null>(null);
  busy = $state<string | null>(null);
  confirmItem = $state.raw<CosmeticItem | null>(null);
  confirmSet = $state.raw<CosmeticSet | null>(null);
  sort = $state<Sort>('owned');
  ownedSnapshot = $state.raw<ReadonlySet<string> | null>(null);
  now = $state(Date.now());
  previewOverride = $state.raw<PreviewTarget | null>(null);

  readonly record = $derived(CommunityCache.cosmetics);
  readonly tabs = $derived(visibleTabs(this.record));
  readonly tab = $derived<CosmeticsTab>(this.tabs.includes(CommunityCache.cosmeticsTab) ? CommunityCache.cosmeticsTab : 'capes');
  readonly tabSlot = $derived(cosmeticTabs.find((t) => t.id === this.tab)!.slot);
  readonly slot = $derived<Slot>(this.tabSlot ?? 'cape');
  readonly items = $derived<CosmeticItem[]>(this.record && this.tabSlot ? this.record[slotRow(this.tabSlot).list] : []);
  readonly equippedId = $derived(this.record ? this.record[slotRow(this.slot).equipped] : null);
  readonly ordered = $derived(orderItems(this.items, this.sort, this.ownedSnapshot ?? new Set(this.record?.unlocked ?? [])));
  readonly selected = $derived.by<CosmeticItem | null>(() => {
    if (this.tab === 'sets') return null;
    const find = (id: string | null) => (id === null ? undefined : this.items.find((i) => i.id === id));
    return find(this.selectedItem) ?? find(this.equippedId) ?? this.items[0] ?? null;
  });
  readonly set = $derived(selectedSetOf(this.record, this.selectedSet));

  readonly stageCape = $derived(this.previewFor('cape'));
  readonly capeTexture = $derived(this.stageCape ? capeTextureOf(this.stageCape) : null);
  readonly capeFrames = $derived(this.stageCape ? capeFramesOf(this.stageCape) : []);
  readonly back = $derived(this.previewOverride?.slot === 'cape');
  readonly stageKillEffect = $derived.by<string | null>(() => {
    if (this.previewOverride?.slot === 'killEffect') return this.previewOverride.id;
    if (this.tab === 'sets') return this.set?.items.find((i) => i.slot === 'killEffect')?.id ?? null;
    if (this.tab === 'killEffects') return this.selected?.id ?? null;
    return null;
  });
  readonly hint = $derived.by<string | null>(() => {
    const item = this.selected;
    if (!item || !this.tabSlot) return null;
    const slot = this.tabSlot;
    if (slot === 'killEffect') return tr('cosmetics.killEffectHint');
    if (slot === 'cape' ? !capeTextureOf(item.id) : item.special !== null && !hasPreviewModel(slot, item.id))
      return tr('cosmetics.previewSoon');
    if (!hasPreviewModel(slot, item.id)) return tr('cosmetics.previewHint');
    return null;
  });

  #closed = false;
  #skinAsks = 0;
  #clock: ReturnType<typeof setInterval> | null = null;

  constructor(readonly playerId: string | null) {}

  previewFor(slot: Slot): string | null {
    if (this.previewOverride?.slot === slot) return this.previewOverride.id;
    if (this.tab === 'sets' && this.set) {
      const item = this.set.items.find((i) => i.slot === slot);
      if (item) return item.id;
    }
    if (this.tabSlot === slot && this.selected) return this.selected.id;
    return this.record ? this.record[slotRow(slot).equipped] : null;
  }

  open(): void {
    void loadCosmetics();
    void loadCurrentEvent();
    void loadStoreInfo();
    void this.loadSkin();
    this.#clock = setInterval(() => (this.now = Date.now()), CLOCK_MS);
  }

  close(): void {
    this.#closed = true;
    if (this.#clock !== null) clearInterval(this.#clock);
    this.#clock = null;
  }

  // The stage's skin is the player's own pixels from the back end; the arms follow the
  // profile's active skin.
  async loadSkin(): Promise<void> {
    const n = ++this.#skinAsks;
    const live = () => n === this.#skinAsks && !this.#closed;
    if (this.playerId !== null) {
      void api
        .playerSkin(this.playerId)
        .then((answer) => {
          if (live() && typeof answer === 'string' && answer !== '') this.skin = skinAddress(answer);
        })
        .catch(() => undefined);
    }
    try {
      const profile = await api.skinProfile();
      const skins = Array.isArray(profile?.skins) ? profile.skins : [];
      const active = skins.find((s) => s?.state === 'ACTIVE') ?? skins[0];
      if (live() && active) this.slim = active.variant === 'SLIM';
    } catch {
      // the default arms stay
    }
  }

  takeSnapshot(): void {
    if (this.record && this.ownedSnapshot === null) this.ownedSnapshot = new Set(this.record.unlocked);
  }

  switchTab(id: CosmeticsTab): void {
    this.ownedSnapshot = null;
    this.previewOverride = null;
    CommunityCache.cosmeticsTab = id;
    this.selectedItem = null;
    this.selectedSet = null;
  }

  setSort(sort: Sort): void {
    this.sort = sort;
    this.ownedSnapshot = null;
  }

  // Puts on an item ('' takes the slot's off) and keeps what the service says is worn now.
  private async equip(slot: Slot, id: string): Promise<void> {
    const answer: { equipped?: unknown } | null = await socialApi.cosmeticsEquip(slot, id);
    let equipped: string | null = id || null;
    if (answer && typeof answer === 'object' && 'equipped' in answer)
      equipped = typeof answer.equipped === 'string' && answer.equipped !== '' ? answer.equipped : null;
    if (CommunityCache.cosmetics) CommunityCache.cosmetics[slotRow(slot).equipped] = equipped;
  }

  async wear(item: CosmeticItem | null): Promise<void> {
    if (!this.record || this.busy !== null) return;
    const slot = this.slot;
    const row = slotRow(slot);
    const effect = slot === 'killEffect';
    this.busy = 'wear:' + (item ? item.id : 'off');
    try {
      await this.equip(slot, item ? item.id : '');
      if (!item) toast.info(tr(row.tookOffKey));
      else if (effect) toast.ok(tr('cosmetics.equippedText'), tr('cosmetics.equippedTitle', { name: item.name }));
      else toast.ok(tr('cosmetics.wornText'), tr('cosmetics.wornTitle', { name: item.name }));
    } catch (failure) {
      const title = item ? (effect ? 'cosmetics.equipFailed' : 'cosmetics.wearFailed') : effect ? 'cosmetics.unequipFailed' : 'cosmetics.takeOffFailed';
      toast.error(failure, tr(title));
    } finally {
      this.busy = null;
    }
  }

  askBuy(item: CosmeticItem): void {
    if (this.busy === null) this.confirmItem = item;
  }

  async confirmBuy(): Promise<void> {
    const item = this.confirmItem;
    this.confirmItem = null;
    if (!item || !this.record || this.busy !== null) return;
    const effect = this.tab === 'killEffects';
    this.busy = 'buy:' + item.id;
    try {
      const answer: { credits?: unknown } | null = await socialApi.cosmeticsBuy(item.id);
      const record = CommunityCache.cosmetics;
      if (record) {
        const credits = answer?.credits;
        record.credits = typeof credits === 'number' && Number.isFinite(credits) ? credits : record.credits - (item.price ?? 0);
        if (!record.unlocked.includes(item.id)) record.unlocked.push(item.id);
      }
      markUnlockSeen(item.id);
      this.selectedItem = item.id;
      toast.ok(tr(effect ? 'cosmetics.boughtEffectText' : 'cosmetics.boughtText'), tr('cosmetics.boughtTitle', { name: item.name }));
      if (record && record.sets.length > 0) void loadCosmetics();
    } catch (failure) {
      const short = shortfallFromError(failure);
      if (short !== null) {
        void loadCosmetics();
        openStore(short);
      } else toast.error(failure, tr('cosmetics.buyFailed'));
    } finally {
      this.busy = null;
    }
  }

  // Puts on the first item of each slot that is owned and not worn yet; a failure does not
  // stop the rest, and the last one is what the toast says.
  async wearSet(set: CosmeticSet): Promise<void> {
    if (!this.record || this.busy !== null) return;
    this.busy = 'wearset:' + set.id;
    let failure: unknown = null;
    let failed = false;
    for (const item of firstPerSlot(set)) {
      const record = CommunityCache.cosmetics;
      if (!record) break;
      if (!owns(record, item.id) || equippedOf(record, item.slot) === item.id) continue;
      try {
        await this.equip(item.slot, item.id);
      } catch (e) {
        failure = e;
        failed = true;
      }
    }
    this.busy = null;
    if (failed) toast.error(failure, tr('cosmetics.setWearFailed'));
    else toast.ok(tr('cosmetics.wornText'), tr('cosmetics.setWornTitle', { name: set.name }));
  }

  askBuySet(set: CosmeticSet): void {
    if (this.busy === null) this.confirmSet = set;
  }

  async confirmBuySet(): Promise<void> {
    const set = this.confirmSet;
    this.confirmSet = null;
    if (!set || !this.record || this.busy !== null) return;
    this.busy = 'buyset:' + set.id;
    try {
      const answer: { credits?: unknown; unlocked?: unknown } | null = await socialApi.cosmeticsBuySet(set.id);
      const listed = Array.isArray(answer?.unlocked) ? answer.unlocked.filter((id): id is string => typeof id === 'string') : [];
      const fresh = listed.length > 0 ? listed : set.items.map((i) => i.id);
      const record = CommunityCache.cosmetics;
      if (record) {
        const credits = answer?.credits;
        record.credits = typeof credits === 'number' && Number.isFinite(credits) ? credits : record.credits - set.price;
        for (const id of fresh) if (!record.unlocked.includes(id)) record.unlocked.push(id);
        const own = record.sets.find((s) => s.id === set.id);
        if (own) {
          own.owned = true;
          own.price = 0;
        }
      }
      for (const id of fresh) markUnlockSeen(id);
      this.selectedSet = set.id;
      toast.ok(tr('cosmetics.setBoughtText'), tr('cosmetics.setBoughtTitle', { name: set.name }));
      void loadCosmetics();
    } catch (failure) {
      const short = shortfallFromError(failure);
      if (short !== null) {
        void loadCosmetics();
        openStore(short);
      } else toast.error(failure, tr('cosmetics.setBuyFailed'));
    } finally {
      this.busy = null;
    }
  }

  async getVip(set: CosmeticSet | null): Promise<void> {
    if (this.busy !== null) return;
    const pkg = vipPackageFor(set);
    if (pkg === null) {
      openStore(0);
      return;
    }
    this.busy = 'vip';
    try {
      await startCheckout({ id: pkg, kind: 'vip' });
      toast.info(tr('store.vipCheckoutText'), tr('store.checkoutTitle'));
    } catch (failure) {
      toast.error(failure, tr('cosmetics.vipFailed'));
    } finally {
      this.busy = null;
    }
  }

  openStore(): void {
    openStore(0);
  }

  // The achievements tab's hooks.
  preview(target: PreviewTarget | null): void {
    this.previewOverride = target && target.slot ? target : null;
  }

  openReward(target: PreviewTarget): void {
    if (!target.slot) return;
    this.switchTab(tabOfSlot(target.slot));
    this.selectedItem = target.id;
  }
}
