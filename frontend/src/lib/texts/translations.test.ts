// Every translated table held to English: the same keys, plural values where English has
// them with exactly the locale's forms, the same placeholders, nothing empty, nothing left in
// English unless listed, and product names, file names and command-line examples kept.
import { describe, expect, it } from 'vitest';
import type { Table, Value } from '../i18n-core';
import { localeOf } from '../i18n-core';
import { en } from './en';

interface TableModule {
  SAME_AS_ENGLISH?: readonly string[];
  [name: string]: unknown;
}

const modules = import.meta.glob<TableModule>(['./*.ts', '!./en.ts', '!./languages.ts', '!./*.test.ts'], { eager: true });
const translated = Object.entries(modules).map(([path, mod]) => {
  const code = path.slice(2, -3);
  return { code, table: mod[code] as Table, same: new Set(mod.SAME_AS_ENGLISH ?? []) };
});

const PRODUCTS = [
  'Quarven', 'Minecraft', 'Modrinth', 'CurseForge', 'Fabric', 'Quilt', 'NeoForge', 'Forge', 'Iris', 'Sodium',
  'Java', 'Discord', 'playit.gg', 'Microsoft', 'Xbox',
];
// File names (options.txt, .disabled, quarven.json.before-sync), command-line examples (-Xmx,
// -XX:+UseG1GC) and sizes like 720p.
const KEPT = [
  /(?<![\p{L}\p{N}])[\w-]*(?:\.[\w-]+)*\.(?:txt|json|jar|zip|png|mrpack|dat|log|properties|toml|bak|disabled|before-sync|mcmeta)(?![\p{L}\p{N}])/gu,
  /(?<!\S)-X[\w:+=-]*[\w+=-]/g,
  /\b\d+p\b/g,
];

function keptIn(text: string): string[] {
  const out = PRODUCTS.filter((p) => new RegExp(`(?<![\\p{L}])${p.replace('.', '\\.')}(?![\\p{L}])`, 'u').test(text));
  for (const re of KEPT) out.push(...(text.match(re) ?? []));
  return out;
}

const placeholders = (text: string) => [...new Set(text.match(/\{[A-Za-z0-9_]+\}/g) ?? [])].sort();
const texts = (v: Value) => (typeof v === 'string' ? [v] : Object.values(v).filter((t): t is string => typeof t === 'string'));

describe.each(translated)('the $code table', ({ code, table, same }) => {
  const categories = new Intl.PluralRules(localeOf(code)).resolvedOptions().pluralCategories.slice().sort();

  it('has exactly the English keys', () => {
    expect(table, `no table exported as "${code}"`).toBeTypeOf('object');
    const missing = Object.keys(en).filter((k) => !Object.hasOwn(table, k));
    const extra = Object.keys(table).filter((k) => !Object.hasOwn(en, k));
    expect({ missing, extra }).toEqual({ missing: [], extra: [] });
  });

  it('has plural values exactly where English has them, with the locale\'s forms', () => {
    const wrong: string[] = [];
    for (const [key, english] of Object.entries(en)) {
      const value = table[key];
      if (value === undefined) continue;
      if (typeof english === 'string') {
        if (typeof value !== 'string') wrong.push(`${key}: plural where English has a text`);
      } else if (typeof value === 'string') {
        wrong.push(`${key}: a text where English has plural forms`);
      } else if (Object.keys(value).sort().join() !== categories.join()) {
        wrong.push(`${key}: forms ${Object.keys(value).sort().join()} instead of ${categories.join()}`);
      }
    }
    expect(wrong).toEqual([]);
  });

  it('keeps every placeholder, product name, file name and command-line example, and leaves nothing empty', () => {
    const wrong: string[] = [];
    for (const [key, english] of Object.entries(en)) {
      const value = table[key];
      if (value === undefined) continue;
      const want = placeholders(texts(english).join(' '));
      const kept = [...new Set(texts(english).flatMap(keptIn))];
      for (const text of texts(value)) {
        if (!text.trim()) wrong.push(`${key}: empty`);
        const got = placeholders(text);
        // A form may leave out {count} where the language names the number in words ("one").
        const missing = want.filter((p) => !got.includes(p) && !(p === '{count}' && typeof english !== 'string'));
        const extra = got.filter((p) => !want.includes(p));
        if (missing.length || extra.length) wrong.push(`${key}: placeholders ${got.join(' ')} instead of ${want.join(' ')}`);
        for (const k of kept) if (!text.includes(k)) wrong.push(`${key}: "${k}" missing`);
      }
    }
    expect(wrong).toEqual([]);
  });

  it('leaves a text in English only where the file lists it', () => {
    const unlisted = Object.keys(en).filter(
      (k) => Object.hasOwn(table, k) && JSON.stringify(table[k]) === JSON.stringify(en[k]) && !same.has(k),
    );
    const needless = [...same].filter((k) => JSON.stringify(table[k]) !== JSON.stringify(en[k]));
    expect({ unlisted, needless }).toEqual({ unlisted: [], needless: [] });
  });
});

it('finds the translated tables', () => {
  expect(translated.map((t) => t.code).every((c) => localeOf(c) !== 'en')).toBe(true);
});

// The tunnel service has one name on every card and in every sentence.
it('names the tunnel service playit.gg in every table', () => {
  const tables = [{ code: 'en', table: en }, ...translated];
  const short = tables.flatMap(({ code, table }) =>
    Object.entries(table)
      .filter(([, value]) => texts(value).some((t) => /playit(?!\.gg)/i.test(t)))
      .map(([key]) => `${code}: ${key}`),
  );
  expect(short).toEqual([]);
});
