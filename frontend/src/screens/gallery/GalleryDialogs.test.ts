import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, fail, type Answer } from '../../lib/testing/fakeBackend';
import { freshPage, settle, showScreen, toastsOf, $, $$, text } from '../../lib/testing/freshPage';

vi.mock('../../lib/transport', async () => (await import('../../lib/testing/fakeBackend')).transport);

const NOW = Date.parse('2026-03-06T12:00:00Z');
const gdItem = (id: number, kind: string, extra: Record<string, unknown> = {}) => ({
  id,
  kind,
  title: `${kind} ${id}`,
  author: 'Kai',
  created: new Date(NOW - 2 * 3_600_000).toISOString(),
  url: `https://quarven.net/g/${id}`,
  likes: 1,
  ...extra,
});

let gdPaths: Record<string, Answer>;
let gdClose: (() => void) | null = null;

async function openDetail(item: Record<string, unknown>, props: Record<string, unknown> = {}) {
  const p = await freshPage();
  const { default: Dialog } = await import('./GalleryItemDialog.svelte');
  const onclose = vi.fn();
  gdClose = await showScreen(Dialog, { item, onclose, ...props });
  return { p, onclose };
}

async function openCreator(name: string, props: Record<string, unknown> = {}) {
  const p = await freshPage();
  const { default: Dialog } = await import('./CreatorDialog.svelte');
  const onclose = vi.fn();
  gdClose = await showScreen(Dialog, { name, onclose, ...props });
  return { p, onclose };
}

beforeEach(() => {
  backend.reset();
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  gdPaths = {};
  backend.route('gallery_get', (args) => {
    const path = String(args.path);
    return Object.hasOwn(gdPaths, path) ? gdPaths[path] : fail('Not found on the Quarven website.', 'not-found');
  });
});
afterEach(() => {
  gdClose?.();
  gdClose = null;
  vi.clearAllTimers();
  vi.useRealTimers();
});

const NEON = { theme: 'Neon', background: '#80102030', text: 'FF00FF00', flags: ['compact'] };

describe('gallery item detail', () => {
  it('lists more of the requested kind only; a failed load gives an empty list', async () => {
    gdPaths['/v1/gallery/1'] = { more: [gdItem(2, 'theme'), gdItem(3, 'preset'), gdItem(4, 'theme', { author: 'Sam' })] };
    await openDetail(gdItem(1, 'theme'));
    expect(text($('.more-title'))).toBe('More HUD themes');
    expect($$('[data-other]').map(text)).toEqual(['theme 2 by Kai, 2 hours ago', 'theme 4 by Sam, 2 hours ago']);
    gdClose?.();
    await openDetail(gdItem(9, 'crosshair'));
    expect([$('[data-more]'), $('[data-more-loading]'), $('.more-title')]).toEqual([null, null, null]);
  });

  it.each([
    ['a crosshair with rows', gdItem(1, 'crosshair', { preview: { rows: ['.#.', '###'], color: '#ff0000' } }), 'crosshair'],
    ['a theme', gdItem(1, 'theme', { preview: NEON }), 'hud'],
    ['a preset with a HUD', gdItem(1, 'preset', { preview: { changed: 4, hud: NEON } }), 'hud'],
    ['a preset without', gdItem(1, 'preset', { preview: { changed: 7 } }), 'changed'],
    ['a crosshair without rows', gdItem(1, 'crosshair', { preview: { size: 3 } }), 'changed'],
  ])('stages %s', async (_, item, stage) => {
    await openDetail(item);
    expect($('[data-stage-kind]')!.dataset.stageKind).toBe(stage);
    if (stage === 'crosshair') {
      const svg = $('[data-stage] svg')!;
      expect([svg.getAttribute('width'), !!svg.querySelector('.grid'), svg.getAttribute('aria-label')]).toEqual(['210', true, 'The crosshair 1 crosshair']);
    }
    if (stage === 'hud') {
      const img = $('[data-stage] img') as HTMLImageElement;
      expect([img.getAttribute('width'), img.alt]).toEqual(['500', 'HUD theme']);
      expect($$('[data-swatch]').map((s) => [text(s), (s.firstElementChild as HTMLElement).style.background])).toEqual([
        ['Background', 'rgba(16, 32, 48, 0.502)'],
        ['Text', 'rgb(0, 255, 0)'],
        ['Accent', 'rgb(255, 170, 0)'],
      ]);
    }
    if (stage === 'changed') expect(text($('[data-stage]'))).toBe(item.kind === 'preset' ? '7 features changed' : '0 features changed');
  });

  it('shows the facts and what a preset comes with', async () => {
    await openDetail(gdItem(1, 'preset', { preview: { changed: 1, hud: { theme: 'Neon' } }, description: 'Calm & clean', downloads: 3 }));
    expect(text($('[data-facts]'))).toBe('Preset 1 feature changed, Neon HUD 3 1 Shared Mar 6, 2026');
    expect(text($('[data-description]'))).toBe('Calm & clean');
    expect(text($('[data-comes-with]'))).toBe('Comes with the Neon HUD theme.');
  });

  it('sends the author button to the creator handler, else closes and opens the profile', async () => {
    const oncreator = vi.fn();
    await openDetail(gdItem(1, 'theme', { creator: { name: 'Kai Studio' } }), { oncreator });
    const button = $('[data-author]')!;
    expect(button.title).toBe('See everything Kai Studio shared');
    button.click();
    expect(oncreator).toHaveBeenCalledWith('Kai Studio');
    gdClose?.();

    const { p, onclose } = await openDetail(gdItem(1, 'theme', { creator: { name: 'Kai Studio' } }));
    expect($('[data-author]')!.title).toBe("Open Kai's profile");
    $('[data-author]')!.click();
    expect([onclose.mock.calls.length, p.AppState.page, p.AppState.profileTrail]).toEqual([1, 'profile', ['Kai']]);
  });

  it('sends a report of 3 to 500 characters, trimmed, then says "Reported. Thanks!"', async () => {
    const { p } = await openDetail(gdItem(1, 'theme'));
    $('[data-report-toggle]')!.click();
    await settle();
    const field = $('[data-report] textarea') as HTMLTextAreaElement;
    const write = async (value: string) => {
      field.value = value;
      field.dispatchEvent(new Event('input', { bubbles: true }));
      await settle();
    };
    const send = () => $('[data-send]') as HTMLButtonElement;
    await write('  ab  ');
    expect([send().disabled, text($('[data-report-hint]'))]).toEqual([true, '2 / 500 · goes to the Quarven team']);
    await write('x'.repeat(500));
    expect(send().disabled).toBe(false);
    await write(' broken ');
    send().click();
    await settle();
    expect(backend.callsOf('gallery_report')).toEqual([{ id: 1, reason: 'broken' }]);
    expect([text($('[data-reported]')), $('[data-report]'), $('[data-report-toggle]')]).toEqual(['Reported. Thanks!', null, null]);
    expect(toastsOf(p)).toEqual([['ok', 'Report sent', 'Thanks! The Quarven team will take a look.']]);
  });

  it('keeps the form on a failed report, with a toast', async () => {
    backend.answer('gallery_report', fail('Too many reports.'));
    const { p } = await openDetail(gdItem(1, 'theme'));
    $('[data-report-toggle]')!.click();
    await settle();
    const field = $('[data-report] textarea') as HTMLTextAreaElement;
    field.value = 'broken';
    field.dispatchEvent(new Event('input', { bubbles: true }));
    await settle();
    ($('[data-send]') as HTMLElement).click();
    await settle();
    expect([!!$('[data-report]'), !!$('[data-report-toggle]')]).toEqual([true, true]);
    expect(toastsOf(p)).toEqual([['error', "Couldn't send the report", 'Too many reports.']]);
  });

  it('shows an item chosen from "more" in place, with copied state and report form reset', async () => {
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: vi.fn(async () => {}) }, configurable: true });
    const onchange = vi.fn();
    gdPaths['/v1/gallery/1'] = { item: gdItem(1, 'theme', { likes: 5 }), more: [gdItem(2, 'theme')] };
    gdPaths['/v1/gallery/2'] = { more: [] };
    await openDetail(gdItem(1, 'theme'), { onchange });
    expect(onchange.mock.calls.map((c) => [c[0].id, c[0].likes])).toEqual([[1, 5]]);
    $('[data-copy]')!.click();
    await settle();
    $('[data-report-toggle]')!.click();
    await settle();
    expect([text($('[data-copy]')), !!$('[data-report]')]).toEqual(['Copied', true]);
    $('[data-other="2"]')!.click();
    await settle();
    expect([text($('[role="dialog"] h2')), text($('[data-copy]')), !!$('[data-report]')]).toEqual(['theme 2', 'Copy link', false]);
    expect(backend.callsOf('gallery_get').map((a) => a.path)).toEqual(['/v1/gallery/1', '/v1/gallery/2']);
  });
});

describe('gallery creator', () => {
  it('reads badges, totals and uploads', async () => {
    gdPaths['/v1/gallery/creator/Kai'] = {
      name: 'Kai',
      badges: ['Popular', { id: 'LOVED' }, 'famous', 7],
      totals: { downloads: 1200, applies: -4, likes: 'x', items: 0 },
      uploads: [gdItem(3, 'crosshair', { preview: { rows: ['#'] } }), gdItem(4, 'theme', { downloads: 5 })],
    };
    const onopen = vi.fn();
    await openCreator('Kai', { onopen });
    expect($$('[data-badge]').map((b) => [text(b), b.title])).toEqual([
      ['Popular', 'Used by players 100 times or more'],
      ['Loved', '50 likes or more'],
    ]);
    expect($$('[data-total]').map(text)).toEqual(['2 uploads', '0 uses', '1,200 downloads', '0 likes']);
    expect($$('[data-upload]').map(text)).toEqual(['crosshair 3 Crosshair · 2 hours ago', 'theme 4 HUD theme · 2 hours ago']);
    $('[data-upload="4"]')!.click();
    expect(onopen.mock.calls[0][0].id).toBe(4);
  });

  it('disables uploads without an open handler and says when there are no badges', async () => {
    gdPaths['/v1/gallery/creator/Kai'] = { items: [gdItem(3, 'preset')], totals: { items: 14 } };
    await openCreator('Kai');
    expect([($('[data-upload]') as HTMLButtonElement).disabled, text($('[data-badges]')), text($('[data-total="items"]'))]).toEqual([
      true,
      'No badges yet',
      '14 uploads',
    ]);
  });

  it('tells "not found" as nothing shared, and another failure with "Try again"', async () => {
    await openCreator('Kai');
    expect(text($('[data-not-found]'))).toBe("Kai hasn't shared anything in the gallery yet.");
    gdClose?.();
    gdPaths['/v1/gallery/creator/Kai'] = fail('The website is down.');
    await openCreator('Kai');
    expect(text($('[data-error]'))).toBe("Couldn't load this creator The website is down. Try again");
    gdPaths['/v1/gallery/creator/Kai'] = { name: 'Kai', items: [] };
    ($('[data-error] button') as HTMLElement).click();
    await settle();
    expect(text($('[data-no-items]'))).toBe('Nothing shared right now.');
  });

  it('goes by the failure\'s code, not by its words', async () => {
    gdPaths['/v1/gallery/creator/Kai'] = fail('Nobody by that name.', 'not-found');
    await openCreator('Kai');
    expect([$('[data-not-found]') !== null, $('[data-error]')]).toEqual([true, null]);
    gdClose?.();
    gdPaths['/v1/gallery/creator/Kai'] = fail('Not found on the Quarven website.');
    await openCreator('Kai');
    expect([$('[data-not-found]'), text($('[data-error]'))]).toEqual([null, "Couldn't load this creator Not found on the Quarven website. Try again"]);
  });

  it.each([
    [{ name: 'Kai B', url: 'https://kai.example/gallery' }, 'https://kai.example/gallery'],
    [{ name: 'Kai B' }, 'https://quarven.net/gallery/creator/Kai%20B'],
  ])('opens the website of %o at %s, and tells a failure', async (answer, url) => {
    gdPaths['/v1/gallery/creator/Kai%20B'] = answer;
    backend.answer('plugin:opener|open_url', null, fail('no browser'));
    const { p } = await openCreator('Kai B');
    $('[data-website]')!.click();
    await settle();
    $('[data-website]')!.click();
    await settle();
    expect(backend.callsOf('plugin:opener|open_url')).toEqual([{ url }, { url }]);
    expect(toastsOf(p).map((t) => t[1])).toEqual(["Couldn't open the page"]);
  });

  it('"Profile" closes and opens the profile', async () => {
    gdPaths['/v1/gallery/creator/kai'] = { name: 'Kai' };
    const { p, onclose } = await openCreator('kai');
    expect(text($('[role="dialog"] h2'))).toBe('Kai');
    $('[data-profile]')!.click();
    expect([onclose.mock.calls.length, p.AppState.page, p.AppState.profileTrail]).toEqual([1, 'profile', ['Kai']]);
  });
});

describe('HUD preview component', () => {
  it('shows the drawing as a labelled image 250 x scale wide', async () => {
    await freshPage();
    const { default: HudPreview } = await import('../../components/HudPreview.svelte');
    gdClose = await showScreen(HudPreview, { preview: { background: '#80000000' }, scale: 1.5, label: 'Neon <b>' });
    const img = $('img.hudpv') as HTMLImageElement;
    expect([img.getAttribute('width'), img.getAttribute('height'), img.alt]).toEqual(['375', '156', 'Neon <b>']);
    const svg = decodeURIComponent(img.src.slice('data:image/svg+xml;charset=utf-8,'.length));
    expect(svg).toMatch(/^<svg [^>]*aria-label="Neon &lt;b&gt;"/);
    expect(svg).toContain('<rect x="11" y="12" width="60" height="34" fill="#000000" fill-opacity="0.502"/>');
    expect($('svg.hudpv')).toBeNull();
  });
});
