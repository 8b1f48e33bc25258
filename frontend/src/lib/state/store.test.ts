import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from '../backend';
import { backend, deferred, fail } from '../testing/fakeBackend';
import { freshPage, settle } from '../testing/freshPage';

vi.mock('../transport', async () => (await import('../testing/fakeBackend')).transport);

async function storePage() {
  const page = await freshPage();
  return { ...page, ...(await import('./store.svelte')) };
}

let p: Awaited<ReturnType<typeof storePage>>;
// Every success toast shown, as [title or null, text]: toasts leave the screen after a few seconds.
let announced: () => unknown[];

beforeEach(async () => {
  backend.reset();
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2025-06-01T12:00:00Z'));
  p = await storePage();
  const ok = vi.spyOn(p.toast, 'ok');
  announced = () => ok.mock.calls.map(([text, title]) => [title ?? null, text]);
});
afterEach(() => {
  // The window outlives the test's modules: its focus listener must find no checkout pending.
  p.setStoreOwner('after the test');
  vi.clearAllTimers();
  vi.useRealTimers();
});

const MIN = 60_000;
const pack = (id: string, credits: number, price: number, extra: Record<string, unknown> = {}) => ({
  id,
  name: '',
  credits,
  price,
  currency: 'EUR',
  bonusPercent: null,
  kind: 'credits' as const,
  owned: false,
  ...extra,
});
const focus = () => window.dispatchEvent(new Event('focus'));
const cosmeticsCalls = () => backend.callsOf('cosmetics_get').length;

describe('the store answer', () => {
  it('normalises packages, the currency and the online flag', () => {
    const cases: [string, unknown, unknown][] = [
      ['a missing answer', null, { online: false, currency: 'EUR', packages: [] }],
      ['online only when true; an empty currency', { online: 'true', currency: '', packages: 'x' }, { online: false, currency: 'EUR', packages: [] }],
      [
        'a VIP package by its name alone',
        { online: true, currency: 'USD', packages: [{ id: 7, price: 4.99, name: 'Quarven VIP' }] },
        { online: true, currency: 'USD', packages: [pack('7', 0, 4.99, { name: 'Quarven VIP', currency: 'USD', kind: 'vip' })] },
      ],
      [
        'dropped: a null entry, credits without a numeric price, a price without credits or a VIP mark, no id',
        { packages: [null, { id: 'a', credits: 100, price: '1.99' }, { id: 'b', price: 2, name: 'Mega pack' }, { credits: 5, price: 1 }, { id: 'c', price: 1, credits: 10, name: 'VIP' }] },
        { online: false, currency: 'EUR', packages: [pack('c', 10, 1, { name: 'VIP' })] },
      ],
      [
        'own currency, bonus only above 0, owned only when true, kind vip, order kept',
        {
          online: true,
          currency: 'GBP',
          packages: [
            { id: 'big', credits: 1000, price: 9.99, bonusPercent: 20, currency: 'EUR', owned: 'yes' },
            { id: 'v', kind: 'vip', credits: 1000, price: 19.99, owned: true, name: 3 },
            { id: 'small', credits: 100, price: 0.99, bonusPercent: 0 },
            { id: 'mid', credits: 500, price: 4.99, bonusPercent: -5 },
          ],
        },
        {
          online: true,
          currency: 'GBP',
          packages: [
            pack('big', 1000, 9.99, { bonusPercent: 20 }),
            pack('v', 0, 19.99, { currency: 'GBP', kind: 'vip', owned: true }),
            pack('small', 100, 0.99, { currency: 'GBP' }),
            pack('mid', 500, 4.99, { currency: 'GBP' }),
          ],
        },
      ],
    ];
    for (const [name, answer, want] of cases) expect(p.normalizeStore(answer), name).toEqual(want);
  });

  it('bestPack takes the smallest covering credit pack, the cheaper of equals, never VIP', () => {
    const packs = [pack('200', 200, 1.99), pack('500b', 500, 5.49), pack('500a', 500, 4.99), pack('vip', 0, 0.5, { kind: 'vip' })];
    const cases: [number, string | null][] = [[250, '500a'], [200, '200'], [5000, null], [0, null], [-3, null]];
    for (const [need, id] of cases) expect(p.bestPack(packs, need)?.id ?? null, `need ${need}`).toBe(id);
    expect(p.bestPack([pack('vip', 10_000, 1, { kind: 'vip' })], 10)).toBeNull();
    expect(p.creditPacks(null)).toEqual([]);
    expect([p.creditPacks({ online: true, currency: 'EUR', packages: packs }).length, p.vipPackage({ online: true, currency: 'EUR', packages: packs })?.id]).toEqual([3, 'vip']);
  });

  it('reads the shortfall from a refusal', () => {
    const cases: [unknown, number | null][] = [
      ['You need 1,200 credits but you have 350.', 850],
      ['need 100 credits, have 100', null],
      ['need 50 credits, have 80', null],
      ['NEED 1.200 CREDITS\nHAVE 200', 1000],
      ['need 5 creditsx, have 1', null],
      ['need 1 credit and have 0', 1],
      ['Not enough credits.', null],
      [new ApiError('You need 300 credits, you have 10.', 'cosmetics_buy'), 290],
      [{ message: 'need 40 credits, have 5' }, 35],
      [{ message: 7 }, null],
      [null, null],
    ];
    for (const [failure, want] of cases) expect(p.shortfallFromError(failure), String(failure)).toBe(want);
  });

  it('formats prices in the locale, with the plain form for a code it refuses', () => {
    expect(p.formatPrice(4.99, 'EUR', 'en')).toBe('€4.99');
    expect(p.formatPrice(4.99, 'EUR', 'de')).toBe('4,99\u00a0€');
    expect(p.formatPrice(4.5, 'XYZ', 'en')).toBe('4.50 XYZ');
    expect(p.formatPrice(4.5, '<b>', 'en')).toBe('4.50 <b>');
    expect(p.formatPrice(1, 'USD')).toBe('$1.00');
  });
});

describe('loading the store', () => {
  it('asks once at a time, keeps the list unless forced, and keeps it on a failure', async () => {
    const first = deferred();
    backend.answer('store_get', first.promise, { online: true, packages: [{ id: 'b', credits: 5, price: 1 }] }, fail('The Quarven website sent an unexpected answer.'));
    const loading = p.loadStoreInfo();
    expect(await p.loadStoreInfo(true)).toBeNull();
    expect(p.StoreState.loading).toBe(true);
    first.resolve({ online: true, packages: [{ id: 'a', credits: 5, price: 1 }] });
    expect((await loading)?.packages[0].id).toBe('a');
    expect(backend.callsOf('store_get')).toEqual([{}]);
    expect((await p.loadStoreInfo())?.packages[0].id).toBe('a');
    expect(backend.callsOf('store_get').length).toBe(1);
    await p.loadStoreInfo(true);
    expect(p.StoreState.info?.packages[0].id).toBe('b');
    await p.loadStoreInfo(true);
    expect([p.StoreState.info?.packages[0].id, p.StoreState.failed, p.StoreState.loading]).toEqual(['b', true, false]);
  });

  it('openStore sets the need, opens and reloads; closing clears the need', async () => {
    backend.answer('store_get', { online: true });
    for (const [need, want] of [[2.7, 2], [-3, 0], [Number.NaN, 0], [undefined, 0]] as const) {
      p.openStore(need);
      expect([p.StoreState.need, p.StoreState.open], String(need)).toEqual([want, true]);
      await settle();
    }
    expect(backend.callsOf('store_get').length).toBe(4);
    p.openStore(40);
    p.closeStore();
    expect([p.StoreState.need, p.StoreState.open]).toEqual([0, false]);
  });
});

describe('the checkout watch', () => {
  it('takes the baseline from the cached record, else loads it; a failure leaves the watch alone', async () => {
    p.CommunityCache.cosmetics = { credits: 100 } as never;
    backend.answer('store_checkout', fail('Couldn\'t open your browser. Try again, or buy credits on the Quarven website.'), 'https://checkout.tebex.io/x');
    await expect(p.startCheckout({ id: '500', kind: 'credits' })).rejects.toThrow("Couldn't open your browser");
    focus();
    await settle();
    expect(cosmeticsCalls()).toBe(0);
    await p.startCheckout({ id: '500', kind: 'credits' });
    expect(backend.callsOf('store_checkout')).toEqual([{ packageId: '500' }, { packageId: '500' }]);
    expect(cosmeticsCalls()).toBe(0);

    p.CommunityCache.cosmetics = null;
    backend.answer('cosmetics_get', { credits: 40 }, { credits: 290 });
    await p.startCheckout({ id: '500', kind: 'credits' });
    expect(cosmeticsCalls()).toBe(1);
    focus();
    await settle();
    expect(announced()).toEqual([[null, 'Credits added: +250']]);
    expect(p.StoreState.credited).toBe(1);
  });

  it('a focus within 10 minutes polls at once and every 20 s; credits arriving are announced once', async () => {
    p.CommunityCache.cosmetics = { credits: 100 } as never;
    backend.answer('cosmetics_get', { credits: 100 });
    await p.startCheckout({ id: '500', kind: 'credits' });
    await vi.advanceTimersByTimeAsync(9 * MIN);
    focus();
    await settle();
    expect(cosmeticsCalls()).toBe(1);
    await vi.advanceTimersByTimeAsync(40_000);
    expect(cosmeticsCalls()).toBe(3);
    backend.answer('cosmetics_get', { credits: 350 });
    await vi.advanceTimersByTimeAsync(20_000);
    expect(announced()).toEqual([[null, 'Credits added: +250']]);
    expect(p.StoreState.credited).toBe(1);
    await vi.advanceTimersByTimeAsync(5 * MIN);
    focus();
    await settle();
    expect([cosmeticsCalls(), p.StoreState.credited, announced().length]).toEqual([4, 1, 1]);
  });

  it('11 minutes after a checkout a focus starts nothing; credits without a focus go unnoticed', async () => {
    p.CommunityCache.cosmetics = { credits: 100 } as never;
    backend.answer('cosmetics_get', { credits: 900 });
    await p.startCheckout({ id: '500', kind: 'credits' });
    await vi.advanceTimersByTimeAsync(10 * MIN);
    expect(cosmeticsCalls()).toBe(0);
    await vi.advanceTimersByTimeAsync(MIN);
    focus();
    await vi.advanceTimersByTimeAsync(MIN);
    expect([cosmeticsCalls(), announced().length]).toEqual([0, 0]);
  });

  it('stops 4 minutes after the last focus, a later focus resumes; a second focus only moves the end', async () => {
    p.CommunityCache.cosmetics = { credits: 100 } as never;
    backend.answer('cosmetics_get', { credits: 100 });
    await p.startCheckout({ id: '500', kind: 'credits' });
    focus();
    await settle();
    await vi.advanceTimersByTimeAsync(2 * MIN);
    focus();
    await settle();
    expect(cosmeticsCalls()).toBe(7); // at 0 and every 20 s: no extra poll for the second focus
    await vi.advanceTimersByTimeAsync(4 * MIN);
    const stopped = cosmeticsCalls();
    expect(stopped).toBe(19); // the polls up to 6 minutes
    await vi.advanceTimersByTimeAsync(MIN);
    expect(cosmeticsCalls()).toBe(stopped);
    backend.answer('cosmetics_get', { credits: 600 });
    focus();
    await settle();
    expect(cosmeticsCalls()).toBe(stopped + 1);
    expect(announced()).toEqual([[null, 'Credits added: +500']]);
  });

  it('VIP is announced with its text and reloads the store; a failed load is skipped; without a baseline the first poll takes one', async () => {
    p.CommunityCache.cosmetics = { vip: false, credits: 0 } as never;
    backend.answer('cosmetics_get', fail('offline'), { vip: false, credits: 0 }, { vip: true, credits: 1000 });
    backend.answer('store_checkout', 'https://checkout.tebex.io/v');
    await p.startCheckout({ id: 'vip', kind: 'vip' });
    focus();
    await settle();
    await vi.advanceTimersByTimeAsync(20_000);
    expect([cosmeticsCalls(), announced()]).toEqual([2, []]);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(announced()).toEqual([['VIP unlocked!', 'Your VIP cosmetics are ready in Cosmetics.']]);
    expect([p.StoreState.credited, backend.callsOf('store_get').length]).toEqual([1, 1]);
    await vi.advanceTimersByTimeAsync(2 * MIN);
    expect([cosmeticsCalls(), announced().length]).toEqual([3, 1]);

    p.CommunityCache.cosmetics = null;
    backend.answer('cosmetics_get', fail('offline'), { credits: 50 }, { credits: 50 }, { credits: 75 });
    await p.startCheckout({ id: '100', kind: 'credits' });
    focus();
    await settle();
    expect(cosmeticsCalls()).toBe(5);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(announced().length).toBe(1);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(announced()[1]).toEqual([null, 'Credits added: +25']);
    expect(p.StoreState.credited).toBe(2);
  });

  it('listens to focus once however many checkouts, and a slow poll is not met by the next one', async () => {
    const add = vi.spyOn(window, 'addEventListener');
    p.CommunityCache.cosmetics = { credits: 100 } as never;
    for (let i = 0; i < 3; i++) await p.startCheckout({ id: String(i), kind: 'credits' });
    expect(add.mock.calls.filter(([type]) => type === 'focus').length).toBe(1);
    const slow = deferred();
    backend.answer('cosmetics_get', slow.promise, { credits: 300 });
    focus();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(cosmeticsCalls()).toBe(1);
    slow.resolve({ credits: 300 });
    await settle();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(announced()).toEqual([[null, 'Credits added: +200']]);
    add.mockRestore();
  });

  it('a change of player ends the watch, clears the list and the dialog, and drops answers for the one before', async () => {
    p.setStoreOwner('a1');
    p.CommunityCache.cosmetics = { credits: 100 } as never;
    await p.startCheckout({ id: '500', kind: 'credits' });
    const poll = deferred();
    const store = deferred();
    backend.answer('cosmetics_get', poll.promise);
    backend.answer('store_get', store.promise);
    focus();
    p.openStore(300);
    await settle();
    p.setStoreOwner('s2');
    expect([p.StoreState.info, p.StoreState.failed, p.StoreState.loading, p.StoreState.open, p.StoreState.need]).toEqual([null, false, false, false, 0]);
    poll.resolve({ credits: 900 });
    store.resolve({ online: true, packages: [{ id: 'x', credits: 1, price: 1 }] });
    await settle();
    expect([p.StoreState.info, announced().length, p.StoreState.credited]).toEqual([null, 0, 0]);
    backend.answer('cosmetics_get', { credits: 900 });
    await vi.advanceTimersByTimeAsync(MIN);
    focus();
    await vi.advanceTimersByTimeAsync(MIN);
    expect([cosmeticsCalls(), announced().length]).toEqual([1, 0]);
  });
});
