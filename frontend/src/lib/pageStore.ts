// The page's own settings (language, motion, the finished tour and the rest), kept by the back
// end in the data folder: a browser tab's storage belongs to an origin that changes with each
// run's port, so only the data folder keeps them across restarts, in either shell. They are
// read once before the first screen is built; reads are then answered from memory and each
// change is sent on its own. Outside the shell (and before loading) the browser's storage serves.
import { invoke, shellKind } from './transport';
import type { Loaded } from './generated/records/shell_page_store';

// The keys that belong to the page: the ones its older versions kept in the browser's storage.
const PREFIX = 'quarven.';

let kept: Map<string, string> | null = null;
let queued: Record<string, string | null> = {};
let sending: Promise<void> | null = null;

function browserStorage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

async function sendQueued(): Promise<void> {
  while (Object.keys(queued).length) {
    const changes = queued;
    queued = {};
    try {
      await invoke<null>('plugin:page-store|save', { changes });
    } catch (failure) {
      console.warn('The page settings were not kept', failure);
    }
  }
}

function send(key: string, value: string | null): void {
  queued[key] = value;
  sending ??= sendQueued().finally(() => (sending = null));
}

// Reads the record; the first time, values the browser's storage still holds are moved over.
// Failing, the browser's storage goes on serving.
export async function loadPageStore(): Promise<void> {
  if (shellKind === null) return;
  try {
    const answer = await invoke<Loaded>('plugin:page-store|load', {});
    const values = new Map<string, string>();
    for (const [k, v] of Object.entries(answer?.values ?? {})) if (typeof v === 'string') values.set(k, v);
    if (!answer?.saved) {
      const storage = browserStorage();
      const old: Record<string, string> = {};
      for (let i = 0; storage && i < storage.length; i++) {
        const key = storage.key(i);
        const value = key?.startsWith(PREFIX) ? storage.getItem(key) : null;
        if (key && value !== null) old[key] = value;
      }
      await invoke<null>('plugin:page-store|save', { changes: old });
      for (const [k, v] of Object.entries(old)) {
        values.set(k, v);
        storage?.removeItem(k);
      }
    }
    kept = values;
  } catch (failure) {
    console.warn('The page settings could not be read', failure);
  }
}

// Settles once every change made so far has been handed to the back end.
export function pageStoreSent(): Promise<void> {
  return sending ?? Promise.resolve();
}

export function storeGet(key: string): string | null {
  if (kept) return kept.get(key) ?? null;
  return browserStorage()?.getItem(key) ?? null;
}

export function storeSet(key: string, value: string): void {
  if (!kept) return void browserStorage()?.setItem(key, value);
  if (kept.get(key) === value) return;
  kept.set(key, value);
  send(key, value);
}

export function storeRemove(key: string): void {
  if (!kept) return void browserStorage()?.removeItem(key);
  if (!kept.has(key)) return;
  kept.delete(key);
  send(key, null);
}
