import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { freshModules } from './testing/freshPage';
import type { Table } from './i18n-core';

// Small tables stand in for the translations, each behind a loader the test controls.
const TABLES: Record<string, Table> = {
  de: { 'common.cancel': 'Abbrechen' },
  fr: { 'common.cancel': 'Annuler' },
  pt: { 'common.cancel': 'Cancelar' },
  ru: {
    'common.cancel': 'Отмена',
    'nav.friendsRequests': { one: '{count} заявка', few: '{count} заявки', many: '{count} заявок', other: '{count} заявки' },
  },
};
const loads: string[] = [];
let failing = new Set<string>();
let held: Record<string, Promise<void>> = {};
const LOADERS: Record<string, () => Promise<Table>> = Object.fromEntries(
  Object.keys(TABLES).map((code) => [
    code,
    async () => {
      loads.push(code);
      await held[code];
      if (failing.has(code)) throw new Error('chunk failed');
      return TABLES[code];
    },
  ]),
);
vi.mock('./texts/languages', () => ({ TABLE_LOADERS: LOADERS }));

function systemLanguages(list: string[]) {
  vi.stubGlobal('navigator', { ...navigator, languages: list, language: list[0] ?? '' });
}

async function fresh(stored?: string) {
  freshModules();
  if (stored !== undefined) localStorage.setItem('quarven.language', stored);
  return import('./i18n.svelte');
}

beforeEach(() => {
  localStorage.clear();
  loads.length = 0;
  failing = new Set();
  held = {};
  document.documentElement.lang = '';
  systemLanguages(['en-US']);
});
afterEach(() => vi.unstubAllGlobals());

describe('language choice', () => {
  it.each([
    ['xx', 'auto'],
    ['it', 'auto'], // a language of the list without a table
    ['ru', 'ru'],
    ['auto', 'auto'],
  ])('a stored %s reads as %s', async (stored, choice) => {
    const i18n = await fresh(stored);
    expect(i18n.languageChoice()).toBe(choice);
  });

  it('offers English and the languages with a table, in the menu order', async () => {
    const i18n = await fresh();
    expect(i18n.offeredLanguages().map((l) => l.code)).toEqual(['en', 'de', 'fr', 'pt', 'ru']);
  });

  it('setLanguage("pt") loads the table before switching, then stores it and sets the document language to pt-BR', async () => {
    const i18n = await fresh();
    let release!: () => void;
    held.pt = new Promise((r) => (release = r));
    const switching = i18n.setLanguage('pt');
    await Promise.resolve();
    expect([i18n.tr('common.cancel'), i18n.languageChoice(), document.documentElement.lang]).toEqual(['Cancel', 'auto', '']);
    release();
    await switching;
    expect([i18n.tr('common.cancel'), i18n.tr('common.close')]).toEqual(['Cancelar', 'Close']);
    expect(localStorage.getItem('quarven.language')).toBe('pt');
    expect(document.documentElement.lang).toBe('pt-BR');
    await i18n.setLanguage('en');
    await i18n.setLanguage('pt');
    expect(loads).toEqual(['pt']);
    expect(i18n.tr('common.cancel')).toBe('Cancelar');
  });

  it('a later choice wins over one still loading', async () => {
    const i18n = await fresh();
    let release!: () => void;
    held.de = new Promise((r) => (release = r));
    const slow = i18n.setLanguage('de');
    await i18n.setLanguage('fr');
    release();
    await slow;
    expect([i18n.activeLanguage(), i18n.languageChoice()]).toEqual(['fr', 'fr']);
  });

  it('nav.friendsRequests in Russian: 3 takes the "few" form', async () => {
    const i18n = await fresh();
    await i18n.setLanguage('ru');
    expect(i18n.tr('nav.friendsRequests', { count: 3 })).toBe('3 заявки');
    expect(i18n.tr('nav.friendsRequests', { count: 5 })).toBe('5 заявок');
    expect(document.documentElement.lang).toBe('ru');
  });
});

describe('start-up', () => {
  it.each([
    [['fr-CA', 'en'], 'fr'],
    [['sv', 'de-AT'], 'de'],
    [['sv'], 'en'],
    [['it-IT', 'pt-PT'], 'pt'], // Italian has no table yet
    [['zh-TW'], 'en'],
  ])('automatic with the system languages %j shows %s, its table loaded first', async (system, code) => {
    systemLanguages(system);
    const i18n = await fresh('auto');
    await i18n.startLanguage();
    expect(i18n.activeLanguage()).toBe(code);
    expect(i18n.tr('common.cancel')).toBe(code === 'en' ? 'Cancel' : TABLES[code]['common.cancel']);
    expect(document.documentElement.lang).toBe(i18n.activeLocale());
    expect(loads).toEqual(code === 'en' ? [] : [code]);
  });

  it('with English chosen loads no table at all', async () => {
    systemLanguages(['de-DE']);
    const i18n = await fresh('en');
    await i18n.startLanguage();
    expect(loads).toEqual([]);
    expect(Object.keys(i18n.tables)).toEqual(['en']);
    expect(document.documentElement.lang).toBe('en');
  });

  it('another starting language carries its table alone, there before any text is read; English loads once chosen', async () => {
    systemLanguages(['de-DE']);
    const i18n = await fresh('auto');
    expect([Object.keys(i18n.tables), i18n.tr('common.cancel')]).toEqual([['de'], 'Abbrechen']);
    await i18n.setLanguage('en');
    expect([Object.keys(i18n.tables).sort(), i18n.tr('common.cancel')]).toEqual([['de', 'en'], 'Cancel']);
  });

  it('a table that fails to load keeps English quietly; choosing it again loads it', async () => {
    failing.add('de');
    const i18n = await fresh('de');
    await expect(i18n.startLanguage()).resolves.toBeUndefined();
    expect([i18n.activeLanguage(), i18n.tr('common.cancel'), document.documentElement.lang]).toEqual(['en', 'Cancel', 'en']);
    expect(i18n.languageChoice()).toBe('de');

    await i18n.setLanguage('ru');
    await i18n.setLanguage('de');
    expect(i18n.activeLanguage()).toBe('ru');

    failing.clear();
    await i18n.setLanguage('de');
    expect([i18n.activeLanguage(), i18n.tr('common.cancel'), document.documentElement.lang]).toEqual(['de', 'Abbrechen', 'de']);
  });
});

describe('platform', () => {
  it('byOs follows the platform', async () => {
    const i18n = await fresh();
    i18n.platform.os = 'linux';
    expect(i18n.byOs('w', 'm', 'l')).toBe('l');
    i18n.platform.os = 'macos';
    expect(i18n.byOs('w', 'm', 'l')).toBe('m');
    expect(i18n.isMac()).toBe(true);
    i18n.platform.os = 'windows';
    expect(i18n.byOs('w', 'm', 'l')).toBe('w');
  });
});
