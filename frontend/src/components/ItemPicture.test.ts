import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from '@testing-library/svelte';
import ItemSprite from './ItemSprite.svelte';
import ItemPicture from './ItemPicture.svelte';
import SupportBadge from './SupportBadge.svelte';
import { spriteOf } from '../lib/pictures/pictures';
import { recordCanvases } from '../lib/testing/recordingCanvas';

const box = (container: HTMLElement) => container.querySelector<HTMLElement>('[role="img"]')!;

describe('ItemSprite', () => {
  it.each([
    [30, '30px', '48px'],
    [64, '64px', '102px'],
  ])('at size %s is %s by %s', (size, w, h) => {
    const el = box(render(ItemSprite, { id: 'crown', name: 'Crown', size }).container);
    expect([el.style.width, el.style.height, el.getAttribute('aria-label')]).toEqual([w, h, 'Crown']);
    expect(el.querySelector('img')!.getAttribute('src')).toBe(spriteOf('crown')!.src);
  });

  it('shows an animated cape as one frame of its strip at a time', () => {
    const strip = box(render(ItemSprite, { id: 'galaxy', name: 'Galaxy', size: 40 }).container).querySelector<HTMLElement>('.strip')!;
    expect(strip.style.backgroundSize).toBe('40px 1024px');
    expect(strip.style.getPropertyValue('--strip-end')).toBe('-1024px');
  });

  it('gives a VIP item without sprite a green star tile, its name only from size 56', () => {
    const big = box(render(ItemSprite, { id: 'vip_kill_effect', name: 'VIP Burst', size: 56 }).container);
    expect([big.className.includes('vip'), big.querySelector('svg')!.getAttribute('width'), big.textContent!.trim()]).toEqual([true, '20', 'VIP Burst']);
    expect(big.querySelector<HTMLElement>('.name')!.style.fontSize).toBe('9px');
    const small = box(render(ItemSprite, { id: 'vip_kill_effect', name: 'VIP Burst', size: 55 }).container);
    expect([small.querySelector('svg') !== null, small.textContent!.trim()]).toEqual([true, '']);
  });

  it('gives a supporter_ id a pink tile and any other unknown id its first letter', () => {
    expect(box(render(ItemSprite, { id: 'supporter_x', name: 'X', size: 64 }).container).className).toContain('supporter');
    const letter = box(render(ItemSprite, { id: 'mystery', name: 'mystery', size: 64 }).container);
    expect([letter.className.includes('letter'), letter.textContent!.trim(), letter.querySelector('span')!.style.fontSize]).toEqual([true, 'M', '32px']);
  });
});

describe('ItemPicture', () => {
  beforeEach(() => {
    recordCanvases();
    vi.stubGlobal('requestAnimationFrame', vi.fn(() => 1));
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  it('draws a kill effect without sprite live and shows a sprite where there is one', () => {
    const live = render(ItemPicture, { slot: 'killEffect', id: 'crimson_moon', name: 'Crimson Moon', size: 40 }).container;
    const canvas = live.querySelector('canvas')!;
    expect([canvas.style.width, canvas.style.height, canvas.getAttribute('aria-label')]).toEqual(['40px', '64px', 'Crimson Moon']);
    const sprite = render(ItemPicture, { slot: 'killEffect', id: 'lightning', name: 'Lightning', size: 40 }).container;
    expect([sprite.querySelector('canvas'), sprite.querySelector('img')!.getAttribute('src')]).toEqual([null, spriteOf('lightning')!.src]);
  });
});

describe('SupportBadge', () => {
  it('shows nothing without a kind, the VIP form when both are set, and the text beside with label', () => {
    expect(render(SupportBadge, {}).container.textContent!.trim()).toBe('');
    expect(render(SupportBadge, {}).container.querySelector('svg')).toBeNull();
    const both = box(render(SupportBadge, { vip: true, supporter: true }).container);
    expect([both.getAttribute('aria-label'), both.getAttribute('title'), both.className.includes('vip')]).toEqual(['Quarven VIP', 'Quarven VIP', true]);
    const pill = render(SupportBadge, { supporter: true, label: true, size: 14 }).container.querySelector<HTMLElement>('.badge')!;
    expect([pill.textContent!.trim(), pill.getAttribute('title'), pill.querySelector('svg')!.getAttribute('width'), pill.getAttribute('role')]).toEqual([
      'Supporter',
      'Supporter',
      '14',
      null,
    ]);
  });
});
