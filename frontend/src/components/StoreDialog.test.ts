import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, deferred, fail } from '../lib/testing/fakeBackend';
import { $, $$, freshPage, settle, showScreen, text, toastsOf } from '../lib/testing/freshPage';

vi.mock('../lib/transport', async () => (await import('../lib/testing/fakeBackend')).transport);

async function storePage() {
  const page = await freshPage();
  return { ...page, ...(await import('../lib/state/store.svelte')) };
}

let p: Awaited<ReturnType<typeof storePage>>;
let hide: (() => void) | null = null;

beforeEach(async () => {
  backend.reset();
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2025-06-01T12:00:00Z'));
  p = await storePage();
});
afterEach(() => {
  hide?.();
  hide = null;
  p.setStoreOwner('after the test');
  vi.clearAllTimers();
  vi.useRealTimers();
});

const VIP = { id: 'vip', kind: 'vip', price: 19.99, name: 'Quarven VIP' };
const PACKS = [
  { id: 'p200', credits: 200, price: 1.99 },
  { id: 'p500b', credits: 500, price: 5.49, bonusPercent: 10 },
  { id: 'p500a', credits: 500, price: 4.99, bonusPercent: 20, name: 'Value pack' },
];

interface Shown {
  connection?: 'online' | 'offline' | 'down';
  answer?: unknown;
  need?: number;
  failed?: boolean;
  loading?: boolean;
  vipRecord?: boolean;
}

async function show({ connection = 'online', answer = { online: true, packages: [VIP, ...PACKS] }, need = 0, failed = false, loading = false, vipRecord = false }: Shown = {}) {
  p.ConnectionState.state = connection;
  if (vipRecord) p.CommunityCache.cosmetics = { vip: true, credits: 0 } as never;
  Object.assign(p.StoreState, { info: answer === null ? null : p.normalizeStore(answer), failed, loading, need, open: true });
  const { default: StoreDialog } = await import('./StoreDialog.svelte');
  hide = await showScreen(StoreDialog);
}

const dialog = () => $('[role="dialog"]');
const rows = () =>
  $$('[data-pack]').map((row) => {
    const button = row.querySelector('button')!;
    return `${text(row)}${row.hasAttribute('data-best') ? ' [best]' : ''}${button.classList.contains('accent') ? ' [gold]' : ''}`;
  });
const buyButton = (id: string) => $(`[data-buy="${id}"]`) as HTMLButtonElement;

describe('StoreDialog', () => {
  it('shows nothing while closed; open: 520 px wide with its title, the subtitle only while buying works', async () => {
    p.StoreState.open = false;
    const { default: StoreDialog } = await import('./StoreDialog.svelte');
    hide = await showScreen(StoreDialog);
    expect(dialog()).toBeNull();
    p.StoreState.info = p.normalizeStore({ online: true, packages: PACKS });
    p.StoreState.open = true;
    await settle();
    expect([text($('h2')), text($('.subtitle')), dialog()!.style.width]).toEqual([
      'Buy credits',
      "Pick a pack. You pay on Tebex's checkout page in your browser.",
      '520px',
    ]);
    p.ConnectionState.state = 'offline';
    await settle();
    expect($('.subtitle')).toBeNull();
  });

  it('shows the state of the store', async () => {
    const EARN = 'Earn credits by playing (any server or world), with kills on leaderboard servers, and by finishing quests.';
    const cases: [string, Shown, string][] = [
      ['offline', { connection: 'offline' }, 'Buying credits needs the internet.'],
      ['down, with a need', { connection: 'down', need: 250 }, `You need 250 more credits Quarven's website is down right now, so credits can't be bought. Try again in a bit. ${EARN}`],
      ['not selling', { answer: { online: false, packages: PACKS } }, 'Buying credits is coming soon'],
      ['not selling, with a need', { answer: { online: false }, need: 1 }, `You need 1 more credit ${EARN}`],
      ['the last load failed', { failed: true }, 'Buying credits is coming soon'],
      ['no answer and no load', { answer: null }, 'Buying credits is coming soon'],
      ['no packages', { answer: { online: true, packages: [] } }, 'No credit packs right now. Try again later. Credits are for cosmetics only and have no cash value. Payments are handled by Tebex. Store and terms'],
    ];
    for (const [name, state, want] of cases) {
      await show(state);
      expect(text($('[data-store]')), name).toBe(want);
      expect($('[data-store-terms]') !== null, name).toBe(want.includes('Store and terms'));
      hide?.();
      hide = null;
    }
  });

  it('holds three placeholder rows while the first load runs', async () => {
    await show({ answer: null, loading: true });
    expect([$$('[data-store-state="loading"] .placeholder').length, $('[data-pack]')]).toEqual([3, null]);
  });

  it('lists the packs with the VIP card at need 0: no best, every button gold, bonus, supporter note, terms', async () => {
    await show();
    expect(text($('[data-store-vip]'))).toBe(
      'Quarven VIP One-time purchase, yours for good €19.99 Buy The green VIP cape, hat, accessory, pet and kill effect, plus the Supporter cape, hat and accessory, and 1,000 credits.',
    );
    expect($('[data-store-vip] [role="img"]')?.getAttribute('aria-label')).toBe('Quarven VIP');
    expect(rows()).toEqual([
      '200 credits €1.99 Buy [gold]',
      '500 credits +10% bonus €5.49 Buy [gold]',
      '500 credits Value pack +20% bonus €4.99 Buy [gold]',
    ]);
    expect([$('[data-store-need]'), $('[data-store-cover]')]).toEqual([null, null]);
    expect(text($('[data-store-supporter]'))).toBe('Every purchase also unlocks the Supporter cape, hat and accessory');
    expect($('[data-store-supporter] [role="img"]')?.getAttribute('aria-label')).toBe('Supporter');
    expect(text($('[data-store-legal]'))).toBe('Credits are for cosmetics only and have no cash value. Payments are handled by Tebex. Store and terms');
  });

  it('shows VIP as owned through the package or the cosmetics record; no supporter note without credit packs', async () => {
    for (const state of [{ answer: { online: true, packages: [{ ...VIP, owned: true }] } }, { answer: { online: true, packages: [VIP] }, vipRecord: true }]) {
      await show(state);
      expect(text($('[data-store-owned]'))).toBe('Owned');
      expect([$('[data-buy="vip"]'), $('[data-store-supporter]'), $$('[data-pack]').length]).toEqual([null, null, 0]);
      hide?.();
      hide = null;
    }
  });

  it('with a need hides VIP and highlights the covering pack with the only gold button, or says none covers', async () => {
    await show({ need: 250 });
    expect([text($('[data-store-need]')), text($('[data-store-cover]')), $('[data-store-vip]')]).toEqual([
      'You need 250 more credits',
      'The highlighted pack covers it.',
      null,
    ]);
    expect(rows()).toEqual([
      '200 credits €1.99 Buy',
      '500 credits +10% bonus €5.49 Buy',
      '500 credits Enough Value pack +20% bonus €4.99 Buy [best] [gold]',
    ]);
    hide?.();
    await show({ need: 5000 });
    expect(text($('[data-store-cover]'))).toBe('No single pack covers all of it.');
    expect(rows().every((r) => r.endsWith('Buy [gold]'))).toBe(true);
  });

  it('shows outside text as text', async () => {
    await show({ answer: { online: true, packages: [{ id: 'x', credits: 10, price: 1, name: '<b>Big</b>', currency: '<i>' }] } });
    expect(rows()).toEqual(['10 credits <b>Big</b> 1.00 <i> Buy [gold]']);
    expect($('[data-pack] b, [data-pack] i')).toBeNull();
  });
});

describe('buying in the dialog', () => {
  it('marks the package opening and disables every Buy; success closes with the toast and opens nothing itself', async () => {
    const checkout = deferred();
    p.CommunityCache.cosmetics = { credits: 10, vip: false } as never;
    backend.answer('store_checkout', checkout.promise, 'https://checkout.tebex.io/vip');
    backend.answer('store_get', { online: true, packages: [VIP, ...PACKS] });
    await show({ need: 0 });
    buyButton('p500a').click();
    await settle();
    expect(text(buyButton('p500a'))).toBe('Opening…');
    expect($$('[data-buy]').map((b) => (b as HTMLButtonElement).disabled)).toEqual([true, true, true, true]);
    buyButton('p200').click();
    await settle();
    checkout.resolve('https://checkout.tebex.io/x');
    await settle();
    expect(backend.callsOf('store_checkout')).toEqual([{ packageId: 'p500a' }]);
    expect(p.StoreState.open).toBe(false);
    expect(toastsOf(p)).toEqual([['info', 'Checkout opened in your browser', 'Finish the payment there. Your credits show up in the launcher a moment after.']]);

    p.openStore(0);
    await settle();
    expect(text(buyButton('vip'))).toBe('Buy');
    buyButton('vip').click();
    await settle();
    expect(toastsOf(p)[1]).toEqual(['info', 'Checkout opened in your browser', 'Finish the payment there. Your VIP cosmetics show up in the launcher a moment after.']);
    expect(backend.callsOf('plugin:opener|open_url')).toEqual([]);
  });

  it('a refusal stays in the dialog in friendly words, and the buttons come back', async () => {
    p.CommunityCache.cosmetics = { credits: 10, vip: false } as never;
    backend.answer('store_checkout', fail('Slow down!', 'slow-down'), fail("Couldn't open your browser. Try again, or buy credits on the Quarven website."));
    await show();
    buyButton('p200').click();
    await settle();
    expect(text($('[data-store-error]'))).toBe('Too many requests. Wait a minute and try again.');
    expect([text(buyButton('p200')), buyButton('p200').disabled, p.StoreState.open]).toEqual(['Buy', false, true]);
    buyButton('p200').click();
    await settle();
    expect(text($('[data-store-error]'))).toBe("Couldn't open your browser. Try again, or buy credits on the Quarven website.");
    p.StoreState.open = false;
    await settle();
    p.openStore(0);
    await settle();
    expect($('[data-store-error]')).toBeNull();
  });

  it('any close clears the need', async () => {
    for (const close of [() => ($('.scrim') as HTMLElement).click(), () => dialog()!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))]) {
      await show({ need: 300 });
      close();
      await settle();
      expect([p.StoreState.open, p.StoreState.need]).toEqual([false, 0]);
      hide?.();
      hide = null;
    }
  });

  it('"Store and terms" opens the site\'s store page; a failure to open is an error toast', async () => {
    backend.answer('plugin:opener|open_url', null, fail('no browser'));
    await show();
    ($('[data-store-terms]') as HTMLElement).click();
    await settle();
    expect(backend.callsOf('plugin:opener|open_url')).toEqual([{ url: 'https://quarven.net/store' }]);
    ($('[data-store-terms]') as HTMLElement).click();
    await settle();
    expect(toastsOf(p)).toEqual([['error', null, "Couldn't open the link: No browser"]]);
  });
});
