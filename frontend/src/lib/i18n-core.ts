// The text machinery without page state: table lookup with the English fallback, plural
// forms by the locale's rules, and placeholders.

type PluralForms = Partial<Record<Intl.LDMLPluralRule, string>> & { other: string };
export type Value = string | PluralForms;
export type Table = Record<string, Value>;
export type Params = Record<string, unknown>;

export interface Language {
  code: string;
  name: string;
  locale: string;
}

export const languageList: readonly Language[] = [
  { code: 'en', name: 'English', locale: 'en' },
  { code: 'de', name: 'Deutsch', locale: 'de' },
  { code: 'es', name: 'Español', locale: 'es' },
  { code: 'fr', name: 'Français', locale: 'fr' },
  { code: 'it', name: 'Italiano', locale: 'it' },
  { code: 'nl', name: 'Nederlands', locale: 'nl' },
  { code: 'pl', name: 'Polski', locale: 'pl' },
  { code: 'pt', name: 'Português (Brasil)', locale: 'pt-BR' },
  { code: 'ru', name: 'Русский', locale: 'ru' },
  { code: 'tr', name: 'Türkçe', locale: 'tr' },
  { code: 'zh', name: '简体中文', locale: 'zh-CN' },
];

export function localeOf(code: string): string {
  return languageList.find((l) => l.code === code)?.locale ?? 'en';
}

const RULES = new Map<string, Intl.PluralRules>();
function pluralRules(locale: string): Intl.PluralRules {
  let rules = RULES.get(locale);
  if (!rules) RULES.set(locale, (rules = new Intl.PluralRules(locale)));
  return rules;
}

function fill(text: string, params: Params): string {
  return text.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name: string) =>
    Object.hasOwn(params, name) ? String(params[name]) : whole,
  );
}

// The text of key in language (English when that table lacks it).
export function translate(tables: Record<string, Table>, language: string, key: string, params?: Params): string {
  const own = tables[language];
  let value: Value | undefined;
  let locale = 'en';
  if (own && Object.hasOwn(own, key)) {
    value = own[key];
    locale = localeOf(language);
  } else {
    value = tables.en?.[key];
  }
  if (value === undefined) return key;
  let text: string;
  if (typeof value === 'string') {
    text = value;
  } else {
    const n = Number(params?.count ?? 0);
    const category = pluralRules(locale).select(Number.isNaN(n) ? 0 : n);
    text = value[category] ?? value.other;
  }
  return params ? fill(text, params) : text;
}

// The first preferred language that has a table; English when none has.
export function pickLanguage(preferred: readonly string[], available: readonly string[]): string {
  for (const entry of preferred) {
    const base = entry.toLowerCase().split(/[-_]/)[0];
    if (available.includes(base)) return base;
  }
  return 'en';
}

export type Os = 'macos' | 'windows' | 'linux';

export function guessOs(userAgent: string | undefined): Os {
  if (!userAgent) return 'windows';
  if (userAgent.includes('Macintosh') || userAgent.includes('Mac OS X')) return 'macos';
  if (userAgent.includes('Windows')) return 'windows';
  return 'linux';
}
