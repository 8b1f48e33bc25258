import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { freshModules } from '../testing/freshPage';
import { backend, fail } from '../testing/fakeBackend';

vi.mock('../transport', async () => (await import('../testing/fakeBackend')).transport);

const KEY = 'quarven.appearance';
const JPEG = 'data:image/jpeg;base64,/9j/4AAQSkZJRgABAQ==';

// The module reads the stored record when it loads: each test loads it afresh.
async function fresh(stored?: string) {
  if (stored === undefined) localStorage.removeItem(KEY);
  else localStorage.setItem(KEY, stored);
  freshModules();
  return import('./appearance.svelte');
}

const root = () => document.documentElement;
const token = (name: string) => root().style.getPropertyValue(name);

beforeEach(() => {
  backend.reset();
  root().removeAttribute('style');
  root().className = '';
});
afterEach(() => localStorage.clear());

describe('loading', () => {
  it('a stored theme alone keeps every other field at its default', async () => {
    const a = await fresh(JSON.stringify({ theme: 'ocean' }));
    expect(a.loadAppearance()).toEqual({ ...a.appearanceDefaults, theme: 'ocean' });
    expect(a.Appearance.theme).toBe('ocean');
  });

  it.each([['{not json'], ['[1,2]'], ['"ocean"'], ['null']])('%s gives the defaults', async (stored) => {
    const a = await fresh(stored);
    expect(a.loadAppearance()).toEqual(a.appearanceDefaults);
  });

  it('a field of the wrong kind keeps its default, the others are taken', async () => {
    const a = await fresh(JSON.stringify({ homeHidden: 'news', scale: '2', compactRail: true, background: 5 }));
    expect(a.loadAppearance()).toEqual({ ...a.appearanceDefaults, compactRail: true });
  });
});

describe('tokens and classes', () => {
  it('an accent of #4f9dff', async () => {
    const a = await fresh();
    a.setAppearance({ accent: '#4f9dff' });
    expect({
      gold: token('--gold'),
      rgb: token('--gold-rgb'),
      hi: token('--gold-hi'),
      soft: token('--gold-soft'),
      ink: token('--gold-ink'),
      low: token('--surface-low'),
    }).toEqual({
      gold: '#4f9dff',
      rgb: '79, 157, 255',
      hi: 'rgb(123, 182, 255)',
      soft: 'rgba(79, 157, 255, 0.12)',
      ink: '#14110a',
      low: '#0f131e',
    });
    expect(JSON.parse(localStorage.getItem(KEY)!)).toEqual({ ...a.appearanceDefaults, accent: '#4f9dff' });
  });

  it.each([
    ['#ffaa00', '#14110a'],
    ['#4f9dff', '#14110a'],
    ['#a78bfa', '#14110a'],
    ['#2b3550', '#ffffff'],
  ])('accentInk of %s is %s', async (accent, ink) => {
    const a = await fresh();
    expect(a.accentInk(accent)).toBe(ink);
  });

  it('an accent that is not "#" and six hex digits draws as the default', async () => {
    const a = await fresh(JSON.stringify({ accent: 'red;} body{display:none' }));
    a.applyAppearance();
    expect([token('--gold'), token('--gold-rgb')]).toEqual(['#ffaa00', '255, 170, 0']);
    expect(a.accentChannels('#abc')).toEqual([255, 170, 0]);
  });

  it('an unknown theme draws as midnight, unknown corners give 0px', async () => {
    const a = await fresh(JSON.stringify({ theme: 'neon', corners: 'wobbly' }));
    a.applyAppearance();
    expect([token('--bg'), token('--surface-2'), token('--border-soft'), token('--radius')]).toEqual([
      '#0b0e15',
      '#1a2133',
      '#1f2840',
      '0px',
    ]);
    a.setAppearance({ theme: 'ember', corners: 'round' });
    expect([token('--bg'), token('--radius')]).toEqual(['#160c0a', '10px']);
  });

  it('modern headings put the body face in the display token; classic takes it away', async () => {
    const a = await fresh();
    a.setAppearance({ headings: 'modern', compactRail: true });
    expect([token('--display'), root().classList.contains('compact-rail')]).toEqual(['var(--text)', true]);
    a.setAppearance({ headings: 'classic', compactRail: false });
    expect([token('--display'), root().classList.contains('compact-rail')]).toEqual(['', false]);
  });

  it.each([
    ['a PNG', 'data:image/png;base64,iVBORw0KGgo='],
    ['an address', 'https://example.com/a.jpg'],
    ['a quote', 'data:image/jpeg;base64,AAAA") , url("https://example.com/x'],
    ['a JPEG without data', 'data:image/jpeg;base64,'],
  ])('a background that is %s is not drawn', async (_what, background) => {
    const a = await fresh(JSON.stringify({ background }));
    a.applyAppearance();
    expect([token('--bg-image'), root().classList.contains('has-bg')]).toEqual(['none', false]);
  });

  it('a JPEG background is drawn under its dim, and removing it takes both away', async () => {
    const a = await fresh();
    a.setAppearance({ background: JPEG, backgroundDim: 0.35 });
    expect([token('--bg-image'), token('--bg-dim'), root().classList.contains('has-bg')]).toEqual([`url("${JPEG}")`, '0.35', true]);
    a.setAppearance({ background: null });
    expect([token('--bg-image'), root().classList.contains('has-bg')]).toEqual(['none', false]);
  });
});

describe('changes', () => {
  it('the scale in force asks no zoom; a new one asks the web view once; a refusal is ignored', async () => {
    const a = await fresh();
    a.setAppearance({ scale: 1, theme: 'plum' });
    expect(backend.callsOf('plugin:webview|set_webview_zoom')).toEqual([]);
    backend.answer('plugin:webview|set_webview_zoom', fail('not allowed'));
    a.setAppearance({ scale: 1.25 });
    a.setAppearance({ scale: 1.25 });
    await vi.waitFor(() => expect(backend.callsOf('plugin:webview|set_webview_zoom')).toEqual([{ value: 1.25 }]));
    expect(root().style.getPropertyValue('zoom')).toBe('');
  });

  it('the page start zooms only for a scale other than 1', async () => {
    (await fresh()).startAppearance();
    (await fresh(JSON.stringify({ scale: 1.1 }))).startAppearance();
    await vi.waitFor(() => expect(backend.callsOf('plugin:webview|set_webview_zoom')).toEqual([{ value: 1.1 }]));
  });

  it('a Home section hidden twice is listed once, at the end; shown twice it is gone', async () => {
    const a = await fresh(JSON.stringify({ homeHidden: ['news', 'servers'] }));
    a.setHomeSectionShown('news', false);
    a.setHomeSectionShown('news', false);
    expect(a.Appearance.homeHidden).toEqual(['servers', 'news']);
    a.setHomeSectionShown('news', true);
    a.setHomeSectionShown('news', true);
    expect(a.Appearance.homeHidden).toEqual(['servers']);
    expect(JSON.parse(localStorage.getItem(KEY)!).homeHidden).toEqual(['servers']);
  });

  it('reset brings back every default and the default zoom', async () => {
    const a = await fresh(JSON.stringify({ theme: 'forest', scale: 0.9, homeHidden: ['top'] }));
    a.resetAppearance();
    expect(a.Appearance).toEqual(a.appearanceDefaults);
    expect(token('--bg')).toBe('#0b0e15');
    await vi.waitFor(() => expect(backend.callsOf('plugin:webview|set_webview_zoom')).toEqual([{ value: 1 }]));
  });
});
