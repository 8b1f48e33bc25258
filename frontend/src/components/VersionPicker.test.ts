import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import { pickerOptions, pickerText } from '../lib/pickerOptions';
import CrosshairPreview from './CrosshairPreview.svelte';
import VersionPicker from './VersionPicker.svelte';
import type { VersionList } from '../lib/generated/records/instances';

vi.mock('../lib/transport', async () => (await import('../lib/testing/fakeBackend')).transport);

const LIST: VersionList = {
  recommended: ['1.21.4', '1.20.1', '1.8.9'],
  versions: [
    { mc: '1.20.1', installed: false },
    { mc: '1.21.1', installed: true },
    { mc: '1.21.4', installed: true },
  ],
  instances: [
    { id: '1.21.4@pvp', mc: '1.21.4', name: 'PvP', installed: false },
    { id: '1.21.1@mods', mc: '1.21.1', name: 'Mods', loader: 'neoforge', installed: false },
    { id: '1.21.4@build', mc: '1.21.4', name: '', installed: true },
    { id: '1.20.1@q', mc: '1.20.1', name: 'Q', loader: 'quilt', installed: false },
  ],
};

describe('picker options', () => {
  it('orders recommended versions with their instances, then the others, then profiles with their loader', () => {
    expect(pickerOptions(LIST).map((o) => [o.key, o.group, o.indent, o.recommended, o.loader, o.installed])).toEqual([
      ['1.21.4', 'recommended', false, true, null, true],
      ['1.21.4@pvp', 'recommended', true, false, null, false],
      ['1.21.4@build', 'recommended', true, false, null, false],
      ['1.20.1', 'recommended', false, true, null, false],
      ['1.21.1', 'others', false, false, null, true],
      ['1.21.1@mods', 'profiles', false, false, 'neoforge', false],
      ['1.20.1@q', 'profiles', false, false, 'quilt', false],
    ]);
  });

  it.each([
    ['1.21.4@pvp', 'PvP'],
    ['1.21.4@build', 'build'],
    ['1.21.1@pvp', 'pvp'],
    ['1.21.1@a@b', 'a@b'],
  ])('%s reads with " · "', (key, name) => {
    expect(pickerText(key, LIST)).toBe(`${key.split('@')[0]} · ${name}`);
    expect(pickerText('1.21.4', LIST)).toBe('1.21.4');
  });
});

describe('VersionPicker', () => {
  let chosen: string[];
  beforeEach(() => {
    chosen = [];
  });
  const show = (value: string | null, disabled = false) =>
    render(VersionPicker, { list: LIST, value, disabled, onchange: (k: string) => chosen.push(k) });
  const button = () => screen.getByRole('combobox');
  const active = () => document.getElementById(button().getAttribute('aria-activedescendant') ?? '')?.getAttribute('data-key');
  const key = (k: string) => fireEvent.keyDown(button(), { key: k });

  it('shows the selection with its badge and opens onto the selected option, with the group headings', async () => {
    show('1.21.4');
    expect(button().textContent).toContain('1.21.4');
    expect(button().textContent).toContain('Recommended');
    await key('ArrowDown');
    expect(screen.getByRole('listbox', { name: 'Minecraft version' })).toBeTruthy();
    expect([...document.querySelectorAll('.heading')].map((h) => h.textContent)).toEqual(['Recommended', 'Other versions', 'Custom profiles']);
    expect(active()).toBe('1.21.4');
    const option = screen.getByRole('option', { name: /1\.21\.1 · Mods/ });
    expect(option.textContent).toContain('NeoForge');
    expect(screen.getByRole('option', { name: /^1\.21\.4 · PvP/ }).textContent).not.toContain('Installed');
    expect(screen.getByRole('option', { selected: true }).getAttribute('data-key')).toBe('1.21.4');
  });

  it('moves by arrows, stopping at the ends; Enter on the selected option still reports it', async () => {
    show('1.21.4');
    await key('Enter');
    await key('ArrowUp');
    expect(active()).toBe('1.21.4');
    for (let i = 0; i < 10; i++) await key('ArrowDown');
    expect(active()).toBe('1.20.1@q');
    await key('Space');
    await key(' ');
    expect(chosen).toEqual(['1.20.1@q']);
    expect(button().getAttribute('aria-expanded')).toBe('false');
    await key(' ');
    await key('Enter');
    expect(chosen).toEqual(['1.20.1@q', '1.21.4']);
  });

  it('a click on an option chooses it; Escape, Tab and a press outside close', async () => {
    show(null);
    expect(button().textContent).toContain('Choose');
    await fireEvent.click(button());
    expect(active()).toBe('1.21.4');
    await fireEvent.click(document.querySelector('[data-key="1.20.1"]')!);
    expect(chosen).toEqual(['1.20.1']);
    for (const close of [() => key('Escape'), () => key('Tab'), () => fireEvent.pointerDown(document.body)]) {
      await fireEvent.click(button());
      expect(button().getAttribute('aria-expanded')).toBe('true');
      await close();
      await tick();
      expect(button().getAttribute('aria-expanded')).toBe('false');
    }
  });

  it('leaves out the heading of a group with no versions, as when the service lists none recommended', async () => {
    render(VersionPicker, { list: { ...LIST, recommended: [] }, value: '1.21.4', onchange: () => {} });
    await key('ArrowDown');
    expect([...document.querySelectorAll('.heading')].map((h) => h.textContent)).toEqual(['Other versions', 'Custom profiles']);
    expect(button().textContent).not.toContain('Recommended');
  });

  it('never opens while disabled', async () => {
    show('1.21.4', true);
    await fireEvent.click(button());
    await key('ArrowDown');
    expect(screen.queryByRole('listbox')).toBeNull();
  });
});

describe('CrosshairPreview', () => {
  const squares = () => [...document.querySelectorAll('rect')].map((r) => [r.getAttribute('x'), r.getAttribute('y'), r.getAttribute('fill')]);

  it('draws a square per "#" of the first 15 rows and columns', () => {
    const rows = ['#' + '.'.repeat(14) + '#', ...Array(13).fill(''), '..#', '#'];
    render(CrosshairPreview, { rows, color: '#00ff00', cell: 4 });
    expect(squares()).toEqual([['0', '0', '#00ff00'], ['2', '14', '#00ff00']]);
    const svg = document.querySelector('svg')!;
    expect([svg.getAttribute('width'), svg.getAttribute('aria-label'), svg.querySelectorAll('line').length]).toEqual(['60', 'Crosshair preview', 0]);
  });

  it.each([
    ['#80ff0000', 'rgba(255, 0, 0, 0.502)'],
    ['red', '#ffffff'],
    ['#FFAA00', '#ffaa00'],
  ])('colour %s draws %s; the grid has 14 lines each way', (color, fill) => {
    render(CrosshairPreview, { rows: ['#'], color, grid: true, label: 'The X crosshair' });
    expect(squares()).toEqual([['0', '0', fill]]);
    expect(document.querySelectorAll('line').length).toBe(28);
    expect(screen.getByRole('img', { name: 'The X crosshair' })).toBeTruthy();
  });
});
