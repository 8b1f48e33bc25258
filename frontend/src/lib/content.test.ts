import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { freshModules } from './testing/freshPage';
import { fireEvent, render } from '@testing-library/svelte';
import { compactCount, letterHue } from './content';
import ContentIcon from '../components/ContentIcon.svelte';

vi.mock('./transport', async () => (await import('./testing/fakeBackend')).transport);

describe('compactCount', () => {
  it.each([
    [1_234_567, '1.2M'],
    [12_345_678, '12M'],
    [10_000_000, '10M'],
    [999_999, '1000K'],
    [1_500, '2K'],
    [999, '999'],
    [0, '0'],
  ])('%s reads %s', (n, text) => expect(compactCount(n)).toBe(text));
});

describe('ContentIcon', () => {
  it('a failed src stays a letter tile, also after remounting', async () => {
    const first = render(ContentIcon, { src: 'https://cdn.example/icon.png', name: 'sodium' });
    const img = first.container.querySelector('img')!;
    expect([img.getAttribute('loading'), img.getAttribute('width')]).toEqual(['lazy', '34']);
    await fireEvent.error(img);
    expect([first.container.querySelector('img'), first.container.textContent!.trim()]).toEqual([null, 'S']);
    first.unmount();
    const again = render(ContentIcon, { src: 'https://cdn.example/icon.png', name: 'sodium' });
    expect(again.container.querySelector('img')).toBeNull();
    expect(render(ContentIcon, { src: 'https://cdn.example/other.png', name: 'sodium' }).container.querySelector('img')).not.toBeNull();
  });

  it('gives one name one hue and sizes its letter', () => {
    const tile = render(ContentIcon, { name: 'Iris', size: 40 }).container.querySelector<HTMLElement>('.tile')!;
    expect([tile.style.getPropertyValue('--hue'), tile.style.fontSize, tile.textContent]).toEqual([String(letterHue('Iris')), '21px', 'I']);
    expect(letterHue('Iris')).toBe(letterHue('Iris'));
    expect(letterHue('Iris')).not.toBe(letterHue('Lithium'));
    let h = 7;
    for (const ch of 'ab') h = (h * 31 + ch.charCodeAt(0)) % 360;
    expect(letterHue('ab')).toBe(h);
  });
});

describe('startPackJob', () => {
  let pack: typeof import('./state/packJob.svelte');
  let toasts: typeof import('./state/toasts.svelte').toasts;
  beforeEach(async () => {
    freshModules();
    pack = await import('./state/packJob.svelte');
    toasts = (await import('./state/toasts.svelte')).toasts;
  });
  afterEach(() => vi.useRealTimers());

  it('a second job while one runs shows the toast and leaves the first alone', () => {
    const modpack = { source: 'modrinth' as const, id: 'p1', versionId: 'v1', name: 'Fabulously' };
    expect(pack.startPackJob(modpack)).toBe(true);
    expect(pack.startPackJob()).toBe(false);
    expect([pack.PackJob.request, pack.PackJob.key, pack.PackJob.busy]).toEqual([{ modpack }, 1, true]);
    expect(toasts.map((t) => [t.kind, t.text])).toEqual([['info', "A modpack is already installing. Wait until it's done."]]);
    pack.endPackJob();
    expect(pack.startPackJob()).toBe(true);
    expect([pack.PackJob.request, pack.PackJob.key]).toEqual([{ modpack: null }, 2]);
  });
});
