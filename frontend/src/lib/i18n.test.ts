import { describe, expect, it } from 'vitest';
import { guessOs, pickLanguage, translate, type Table } from './i18n-core';

const tables: Record<string, Table> = {
  en: {
    'nav.friendsRequests': { one: '{count} friend request', other: '{count} friend requests' },
    'api.notReady': "The launcher backend isn't ready for this yet ({cmd}).",
    'only.english': 'English only',
  },
  ru: {
    'nav.friendsRequests': { one: '{count} заявка', few: '{count} заявки', many: '{count} заявок', other: '{count} заявки' },
    'api.notReady': 'Не готово ({cmd}).',
  },
  zh: { 'nav.friendsRequests': { other: '{count} 个好友请求' } },
};

describe('tr', () => {
  it('falls back to English for a key the language lacks', () => {
    expect(translate(tables, 'ru', 'only.english')).toBe('English only');
    expect(translate(tables, 'de', 'api.notReady', { cmd: 'x' })).toBe("The launcher backend isn't ready for this yet (x).");
  });

  it('keeps placeholders that the params do not name, and fills only with params', () => {
    expect(translate(tables, 'en', 'api.notReady', { other: 1 })).toBe("The launcher backend isn't ready for this yet ({cmd}).");
    expect(translate(tables, 'en', 'api.notReady')).toBe("The launcher backend isn't ready for this yet ({cmd}).");
    expect(translate(tables, 'ru', 'api.notReady', { cmd: 'launch' })).toBe('Не готово (launch).');
  });

  it.each([
    ['en', 1, '1 friend request'],
    ['en', 0, '0 friend requests'],
    ['en', 2, '2 friend requests'],
    ['ru', 1, '1 заявка'],
    ['ru', 3, '3 заявки'],
    ['ru', 5, '5 заявок'],
    ['ru', 21, '21 заявка'],
    ['zh', 1, '1 个好友请求'],
  ])('picks the plural form of %s for %i', (lang, count, text) => {
    expect(translate(tables, lang, 'nav.friendsRequests', { count })).toBe(text);
  });

  // Each form names itself, so the row shows which one the locale's rules picked.
  const forms = (...names: string[]) => ({ other: 'other', ...Object.fromEntries(names.map((n) => [n, n])) });
  const byCategory: Record<string, Table> = {
    en: { k: forms('one') },
    ru: { k: forms('one', 'few', 'many') },
    pl: { k: forms('one', 'few', 'many') },
    fr: { k: forms('one', 'many') },
    pt: { k: forms('one', 'many') },
    zh: { k: forms() },
  };
  it.each([
    ['ru', [1, 2, 5, 21, 22, 25, 111], ['one', 'few', 'many', 'one', 'few', 'many', 'many']],
    ['pl', [1, 2, 5, 22, 25, 0], ['one', 'few', 'many', 'few', 'many', 'many']],
    ['fr', [0, 1, 2, 1_000_000], ['one', 'one', 'other', 'many']],
    ['pt', [0, 1, 2], ['one', 'one', 'other']],
    ['zh', [0, 1, 2, 1_000_000], ['other', 'other', 'other', 'other']],
  ])('in %s the counts %j take %j', (lang, counts, picked) => {
    expect(counts.map((count) => translate(byCategory, lang, 'k', { count }))).toEqual(picked);
  });

  it('uses the "other" form when the category has none, and count 0 when absent', () => {
    const t: Record<string, Table> = { en: { k: { other: 'many {count}' } } };
    expect(translate(t, 'en', 'k', { count: 1 })).toBe('many 1');
    expect(translate(tables, 'en', 'nav.friendsRequests', {})).toBe('{count} friend requests');
  });
});

describe('automatic language', () => {
  const have = ['en', 'de', 'fr', 'pt', 'zh'];
  it.each([
    [['fr-CA', 'en'], 'fr'],
    [['sv', 'de-AT'], 'de'],
    [['sv'], 'en'],
    [['pt-PT'], 'pt'],
    [['zh_TW'], 'zh'],
    [['EN-GB'], 'en'],
    [[], 'en'],
  ])('%j gives %s', (preferred, code) => {
    expect(pickLanguage(preferred, have)).toBe(code);
  });
});

describe('platform guess', () => {
  it.each([
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15', 'macos'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'windows'],
    ['Mozilla/5.0 (X11; Linux x86_64)', 'linux'],
    [undefined, 'windows'],
  ])('%s is %s', (ua, os) => {
    expect(guessOs(ua)).toBe(os);
  });
});
