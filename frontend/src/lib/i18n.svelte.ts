// The page's language and operating system: the reactive choice, its storage, the automatic
// language and `tr`, which every visible text goes through. Each table, English too, loads the
// first time its language is needed: this module's own load waits for the starting language's
// (English's only when that one can't load), so the page carries one language's texts. A
// language is switched to only once its table is there, so no screen shows half one language
// and half another. The operating system starts as a guess from the user agent; start-up hands
// over the back end's answer (see platform.ts).
import { TABLE_LOADERS } from './texts/languages';
import { guessOs, languageList, localeOf, pickLanguage, translate, type Language, type Os, type Params, type Table } from './i18n-core';
import { storeGet, storeSet } from './pageStore';

export { languageList } from './i18n-core';

const STORAGE_KEY = 'quarven.language';

// The tables loaded so far.
export const tables: Record<string, Table> = {};
const loadEnglish = () => import('./texts/en').then((m) => m.en);
const loading = new Map<string, Promise<boolean>>();

// The languages the page can show, in the menu's order: English and those with a table.
const OFFERED = languageList.filter((l) => l.code === 'en' || Object.hasOwn(TABLE_LOADERS, l.code));
const OFFERED_CODES = OFFERED.map((l) => l.code);

function offered(code: string): boolean {
  return OFFERED_CODES.includes(code);
}

export function offeredLanguages(): Language[] {
  return [...OFFERED];
}

function readChoice(): string {
  try {
    const stored = storeGet(STORAGE_KEY);
    if (stored === 'auto' || (stored !== null && offered(stored))) return stored;
  } catch {
    // storage unusable: follow the system
  }
  return 'auto';
}

// `loaded` changes when a table arrives, so what asked for the language while it was loading
// asks again.
const languageState = $state({ choice: readChoice(), loaded: 0 });
export const platform = $state({ os: guessOs(typeof navigator === 'undefined' ? undefined : navigator.userAgent) as Os });

export function autoLanguage(): string {
  const nav = typeof navigator === 'undefined' ? undefined : navigator;
  const preferred = nav?.languages?.length ? nav.languages : nav?.language ? [nav.language] : [];
  return pickLanguage(preferred, OFFERED_CODES);
}

export function languageChoice(): string {
  return languageState.choice;
}

function wanted(choice: string): string {
  return choice === 'auto' ? autoLanguage() : choice;
}

// The chosen language once its table is there; English until then, or when it couldn't load.
export function activeLanguage(): string {
  const code = wanted(languageState.choice);
  void languageState.loaded;
  return Object.hasOwn(tables, code) ? code : 'en';
}

export function activeLocale(): string {
  return localeOf(activeLanguage());
}

export function tr(key: string, params?: Params): string {
  return translate(tables, activeLanguage(), key, params);
}

// Loads the table of code once; false when it has none or the load failed (a later call tries
// again).
export function loadTable(code: string): Promise<boolean> {
  if (Object.hasOwn(tables, code)) return Promise.resolve(true);
  const loader = code === 'en' ? loadEnglish : Object.hasOwn(TABLE_LOADERS, code) ? TABLE_LOADERS[code] : undefined;
  if (!loader) return Promise.resolve(false);
  let pending = loading.get(code);
  if (!pending) {
    pending = loader().then(
      (table) => {
        tables[code] = table;
        languageState.loaded++;
        return true;
      },
      () => false,
    );
    pending.finally(() => loading.delete(code));
    loading.set(code, pending);
  }
  return pending;
}

function store(choice: string): void {
  languageState.choice = choice;
  try {
    storeSet(STORAGE_KEY, choice);
  } catch {
    // kept for this page life only
  }
  document.documentElement.lang = activeLocale();
}

let lastRequest = 0;

// Switches to code ("auto" or a language) once its table is loaded; the screen keeps its
// language until then. A table that can't load leaves the language as it was, and a later
// choice wins over one still loading.
export async function setLanguage(code: string): Promise<void> {
  if (code !== 'auto' && !offered(code)) return;
  const request = ++lastRequest;
  const target = wanted(code);
  // A table already there switches at once, in the same turn.
  if (!Object.hasOwn(tables, target) && !(await loadTable(target))) return;
  if (request === lastRequest) store(code);
}

// Before any text is read: the table of the stored or automatic language, or English when that
// one can't load.
if (!(await loadTable(wanted(languageState.choice)))) await loadTable('en');

// At start-up, before the first mount: the document's language, the starting table being there.
export async function startLanguage(): Promise<void> {
  if (!Object.hasOwn(tables, activeLanguage())) await loadTable('en');
  document.documentElement.lang = activeLocale();
}

export function isMac(): boolean {
  return platform.os === 'macos';
}

export function isWindows(): boolean {
  return platform.os === 'windows';
}

export function byOs<T>(windowsValue: T, macValue: T, linuxValue: T): T {
  if (platform.os === 'macos') return macValue;
  if (platform.os === 'linux') return linuxValue;
  return windowsValue;
}

export function setPlatform(os: Os | null | undefined): void {
  if (os) platform.os = os;
}
