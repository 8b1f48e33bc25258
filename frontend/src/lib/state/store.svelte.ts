// Buying credits: the store's package list, the buy-credits dialog's state, opening a checkout
// in the browser (the back end opens it) and the watch that notices, once the user is back in
// the window, that the credits or VIP have arrived.
import { socialApi } from '../commands';
import { formatNumber } from '../format';
import { activeLocale, tr } from '../i18n.svelte';
import { CommunityCache, loadCosmetics } from './session.svelte';
import { toast } from './toasts.svelte';
import { isObject, type Raw } from '../json';

export interface StorePackage {
  id: string;
  name: string;
  credits: number;
  price: number;
  currency: string;
  bonusPercent: number | null;
  kind: 'credits' | 'vip';
  owned: boolean;
}

export interface StoreInfo {
  online: boolean;
  currency: string;
  packages: StorePackage[];
}

export const StoreState = $state({
  info: null as StoreInfo | null,
  failed: false,
  loading: false,
  credited: 0,
  open: false,
  need: 0,
});

// How long after a checkout a window focus still starts polling, how often it polls, and for
// how long after the last focus.
export const WATCH_MS = 600_000;
export const POLL_EVERY_MS = 20_000;
export const POLL_FOR_MS = 240_000;

const watch = {
  checkoutAt: 0,
  expectVip: false,
  creditsBefore: null as number | null,
  pollUntil: 0,
  timer: null as ReturnType<typeof setInterval> | null,
  focusHooked: false,
};

// The record and the watch belong to one player; every change of player starts a new
// generation, and an answer asked for in an older one changes nothing.
let owner: string | null = null;
let generation = 0;

const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

function isVip(e: Raw): boolean {
  if (e.kind === 'vip') return true;
  return e.kind == null && (e.credits == null || e.credits === 0) && typeof e.name === 'string' && /vip/i.test(e.name);
}

export function normalizeStore(answer: unknown): StoreInfo {
  const a = isObject(answer) ? answer : {};
  const currency = typeof a.currency === 'string' && a.currency !== '' ? a.currency : 'EUR';
  const packages: StorePackage[] = [];
  for (const entry of Array.isArray(a.packages) ? a.packages : []) {
    const e: Raw = isObject(entry) ? entry : {};
    if ((typeof e.id !== 'string' && !isNumber(e.id)) || !isNumber(e.price)) continue;
    const vip = isVip(e);
    if (!vip && !isNumber(e.credits)) continue;
    packages.push({
      id: String(e.id),
      name: typeof e.name === 'string' ? e.name : '',
      credits: vip ? 0 : (e.credits as number),
      price: e.price,
      currency: typeof e.currency === 'string' && e.currency !== '' ? e.currency : currency,
      bonusPercent: isNumber(e.bonusPercent) && e.bonusPercent > 0 ? e.bonusPercent : null,
      kind: vip ? 'vip' : 'credits',
      owned: e.owned === true,
    });
  }
  return { online: a.online === true, currency, packages };
}

export function creditPacks(info: StoreInfo | null): StorePackage[] {
  return info ? info.packages.filter((p) => p.kind === 'credits') : [];
}

export function vipPackage(info: StoreInfo | null): StorePackage | null {
  return info?.packages.find((p) => p.kind === 'vip') ?? null;
}

// The smallest credit pack that covers the need, the cheaper one of two the same size.
export function bestPack(packages: readonly StorePackage[], need: number): StorePackage | null {
  if (!(need > 0)) return null;
  let best: StorePackage | null = null;
  for (const p of packages) {
    if (p.kind === 'vip' || p.credits < need) continue;
    if (!best || p.credits < best.credits || (p.credits === best.credits && p.price < best.price)) best = p;
  }
  return best;
}

const SHORTFALL = /need\s+(\d[\d.,]*)\s*credits?\b[\s\S]*?have\s+(\d[\d.,]*)/i;

// How many credits a refused purchase lacked, read from the service's sentence.
export function shortfallFromError(failure: unknown): number | null {
  const message =
    typeof failure === 'string'
      ? failure
      : failure instanceof Error
        ? failure.message
        : isObject(failure) && typeof failure.message === 'string'
          ? failure.message
          : '';
  const m = SHORTFALL.exec(message);
  if (!m) return null;
  const read = (n: string) => Number(n.replace(/\D/g, ''));
  const short = read(m[1]) - read(m[2]);
  return Number.isFinite(short) && short > 0 ? short : null;
}

let currencies: Set<string> | null = null;

// The formatter takes any three letters and would print an unknown code as if it were money;
// only codes it knows get the locale's currency format.
function knownCurrency(code: string): boolean {
  if (typeof Intl.supportedValuesOf !== 'function') return true;
  currencies ??= new Set(Intl.supportedValuesOf('currency'));
  return currencies.has(code.toUpperCase());
}

export function formatPrice(amount: number, currency: string, locale: string = activeLocale()): string {
  if (knownCurrency(currency)) {
    try {
      return new Intl.NumberFormat(locale, { style: 'currency', currency }).format(amount);
    } catch {
      // refused: the plain form below
    }
  }
  return `${amount.toFixed(2)} ${currency}`;
}

export async function loadStoreInfo(force = false): Promise<StoreInfo | null> {
  if (StoreState.loading || (StoreState.info && !force)) return StoreState.info;
  const asked = generation;
  StoreState.loading = true;
  try {
    const answer = await socialApi.storeGet();
    if (asked === generation) {
      StoreState.info = normalizeStore(answer);
      StoreState.failed = false;
    }
  } catch {
    if (asked === generation) StoreState.failed = true;
  } finally {
    if (asked === generation) StoreState.loading = false;
  }
  return StoreState.info;
}

export function openStore(need = 0): void {
  StoreState.need = Number.isFinite(need) ? Math.max(0, Math.floor(need)) : 0;
  StoreState.open = true;
  void loadStoreInfo(true);
}

export function closeStore(): void {
  StoreState.open = false;
  StoreState.need = 0;
}

function stopPolling(): void {
  if (watch.timer !== null) clearInterval(watch.timer);
  watch.timer = null;
}

let polling = false;

async function pollCheckout(): Promise<void> {
  if (Date.now() > watch.pollUntil) {
    stopPolling();
    return;
  }
  // A slow answer must not meet the next poll: the arrival would be announced twice.
  if (polling) return;
  polling = true;
  const asked = generation;
  let record;
  try {
    record = await loadCosmetics();
  } finally {
    polling = false;
  }
  // Settled meanwhile, or another player's: nothing more to see.
  if (!record || asked !== generation || watch.checkoutAt === 0) return;
  if (watch.expectVip) {
    if (!record.vip) return;
    toast.ok(tr('store.vipUnlockedText'), tr('store.vipUnlocked'));
    watch.checkoutAt = 0;
    watch.expectVip = false;
    StoreState.credited += 1;
    stopPolling();
    void loadStoreInfo(true);
    return;
  }
  if (watch.creditsBefore === null) {
    watch.creditsBefore = record.credits;
    return;
  }
  if (record.credits > watch.creditsBefore) {
    const added = record.credits - watch.creditsBefore;
    toast.ok(tr('store.added', { n: formatNumber(added), count: added }));
    watch.creditsBefore = record.credits;
    watch.checkoutAt = 0;
    StoreState.credited += 1;
    stopPolling();
  }
}

function onWindowFocus(): void {
  if (watch.checkoutAt === 0 || Date.now() - watch.checkoutAt > WATCH_MS) return;
  watch.pollUntil = Date.now() + POLL_FOR_MS;
  if (watch.timer !== null) return;
  watch.timer = setInterval(() => void pollCheckout(), POLL_EVERY_MS);
  void pollCheckout();
}

// Opens the checkout of a package in the browser and arms the watch. A failure is the
// command's, for the caller to show; the watch is then as it was.
export async function startCheckout(pkg: Pick<StorePackage, 'id' | 'kind'>): Promise<void> {
  const asked = generation;
  const baseline = CommunityCache.cosmetics ?? (await loadCosmetics());
  await socialApi.storeCheckout(pkg.id);
  if (asked !== generation) return;
  watch.checkoutAt = Date.now();
  watch.expectVip = pkg.kind === 'vip';
  watch.creditsBefore = baseline ? baseline.credits : null;
  if (!watch.focusHooked) {
    watch.focusHooked = true;
    window.addEventListener('focus', onWindowFocus);
  }
}

// The store follows the signed-in player: a new one starts with no list, no dialog and no
// checkout pending, and nothing asked for the one before reaches the new one.
export function setStoreOwner(id: string | null): void {
  if (id === owner) return;
  owner = id;
  generation += 1;
  stopPolling();
  Object.assign(watch, { checkoutAt: 0, expectVip: false, creditsBefore: null, pollUntil: 0 });
  Object.assign(StoreState, { info: null, failed: false, loading: false, open: false, need: 0 });
}
