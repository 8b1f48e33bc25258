import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, deferred } from '../lib/testing/fakeBackend';
import { iconPaths } from './iconPaths';
import { $, freshPage, settle, showScreen, text } from '../lib/testing/freshPage';

vi.mock('../lib/transport', async () => (await import('../lib/testing/fakeBackend')).transport);

async function buyPage() {
  const page = await freshPage();
  return { ...page, ...(await import('../lib/state/store.svelte')) };
}

let p: Awaited<ReturnType<typeof buyPage>>;
let hide: (() => void) | null = null;

beforeEach(async () => {
  backend.reset();
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2025-06-01T12:00:00Z'));
  p = await buyPage();
});
afterEach(() => {
  hide?.();
  hide = null;
  vi.clearAllTimers();
  vi.useRealTimers();
});

const SELLING = { online: true, packages: [{ id: 'p500', credits: 500, price: 4.99 }] };

async function showButton(props: Record<string, unknown> = {}) {
  const { default: BuyCreditsButton } = await import('./BuyCreditsButton.svelte');
  hide = await showScreen(BuyCreditsButton, props);
}

async function showNote(need: number) {
  const { default: NeedCreditsNote } = await import('./NeedCreditsNote.svelte');
  hide = await showScreen(NeedCreditsNote, { need });
}

const shown = () => {
  const el = $('[data-buy-credits]');
  if (!el) return null;
  const button = el instanceof HTMLButtonElement ? el : null;
  return [el.getAttribute('data-buy-credits') || 'buy', text(el), button?.disabled ?? null, el.getAttribute('title'), el.querySelector('svg')?.getAttribute('width')];
};

describe('BuyCreditsButton', () => {
  it('shows nothing before the store answers, after a failure or while not online; loads once when mounted', async () => {
    const answer = deferred();
    backend.answer('store_get', answer.promise);
    await showButton();
    expect(shown()).toBeNull();
    answer.resolve(SELLING);
    await settle();
    expect(shown()?.[0]).toBe('buy');
    p.ConnectionState.state = 'down';
    await settle();
    expect(shown()).toBeNull();
    p.ConnectionState.state = 'online';
    p.StoreState.failed = true;
    await settle();
    expect(shown()).toBeNull();
    expect(backend.callsOf('store_get').length).toBe(1);
  });

  it('opens the store with no particular need; the coin is 13 px small and 15 px at md', async () => {
    backend.answer('store_get', SELLING);
    await showButton();
    expect(shown()).toEqual(['buy', 'Buy credits', false, null, '13']);
    expect($('[data-buy-credits]')!.classList.contains('accent')).toBe(true);
    p.StoreState.need = 30;
    ($('[data-buy-credits]') as HTMLElement).click();
    await settle();
    expect([p.StoreState.open, p.StoreState.need, backend.callsOf('store_get').length]).toEqual([true, 0, 2]);
    hide?.();
    await showButton({ size: 'md' });
    expect(shown()?.[4]).toBe('15');
  });

  it('while the store does not sell: a clock note when quiet, else a disabled button with the tooltip', async () => {
    backend.answer('store_get', { online: false });
    await showButton({ quiet: true });
    expect(shown()).toEqual(['note', 'Buying credits is coming soon', null, null, '13']);
    expect($('[data-buy-credits] svg path')?.getAttribute('d')).toBe(iconPaths.clock);
    hide?.();
    await showButton({ size: 'md' });
    expect(shown()).toEqual(['soon', 'Buying credits is coming soon', true, 'Buying credits is coming soon', '15']);
  });
});

describe('NeedCreditsNote', () => {
  it('shows nothing without a need; with one, buying while the store sells, else how to earn', async () => {
    await showNote(0);
    expect($('[data-need-note]')).toBeNull();
    hide?.();
    p.StoreState.info = p.normalizeStore(SELLING);
    backend.answer('store_get', SELLING);
    await showNote(250);
    expect(text($('[data-need-note]'))).toBe('You need 250 more credits Buy credits');
    ($('[data-need-buy]') as HTMLElement).click();
    expect([p.StoreState.open, p.StoreState.need]).toEqual([true, 250]);
    await settle();
    for (const change of [() => (p.StoreState.failed = true), () => (p.ConnectionState.state = 'offline'), () => (p.StoreState.info = p.normalizeStore({ online: false }))]) {
      Object.assign(p.StoreState, { failed: false, info: p.normalizeStore(SELLING) });
      p.ConnectionState.state = 'online';
      change();
      await settle();
      expect(text($('[data-need-note]'))).toBe(
        'You need 250 more credits Earn credits by playing (any server or world), with kills on leaderboard servers, and by finishing quests.',
      );
    }
  });
});
