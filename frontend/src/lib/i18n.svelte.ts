// The page's language and operating system: the reactive choice, its storage, the automatic
// language and `tr`, which every visible text goes through. The operating system starts as a
// guess from the user agent; start-up hands over the back end's answer (see platform.ts).
import { en } from './texts/en';
import { guessOs, localeOf, pickLanguage, translate, type Os, type Params, type Table } from './i18n-core';

export { languageList } from './i18n-core';

const STORAGE_KEY = 'quarven.language';

export const tables: Record<string, Table> = { en };

function readChoice(): string {
  try {
    const stored = localStorage.getItem(STORAGE_KEY);
    if (stored === 'auto' || (stored !== null && Object.hasOwn(tables, stored))) return stored;
  } catch {
    // storage unusable: follow the system
  }
  return 'auto';
}

const languageState = $state({ choice: readChoice() });
export const platform = $state({ os: guessOs(typeof navigator === 'undefined' ? undefined : navigator.userAgent) as Os });

export function autoLanguage(): string {
  const nav = typeof navigator === 'undefined' ? undefined : navigator;
  const preferred = nav?.languages?.length ? nav.languages : nav?.language ? [nav.language] : [];
  return pickLanguage(preferred, Object.keys(tables));
}

export function languageChoice(): string {
  return languageState.choice;
}

export function activeLanguage(): string {
  return languageState.choice === 'auto' ? autoLanguage() : languageState.choice;
}

export function activeLocale(): string {
  return localeOf(activeLanguage());
}

export function tr(key: string, params?: Params): string {
  return translate(tables, activeLanguage(), key, params);
}

export function setLanguage(code: string): void {
  languageState.choice = code;
  try {
    localStorage.setItem(STORAGE_KEY, code);
  } catch {
    // kept for this page life only
  }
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
