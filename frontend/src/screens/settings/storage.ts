// What the storage card draws from a storage_usage answer: the kinds in their order and
// colours, each kind's share of the whole, and the detail line of one instance.
import { formatBytes } from '../../lib/format';
import { tr } from '../../lib/i18n.svelte';
import { listOr } from '../../lib/json';
import type { InstanceUsage, ServerUsage, StorageUsage } from '../../lib/generated/records/storage';

export type StorageKindId = 'instances' | 'servers' | 'game' | 'java' | 'downloads' | 'other';

export interface StorageKind {
  id: StorageKindId;
  label: string;
  color: string;
  size: (usage: StorageUsage) => number;
}

const sum = (list: readonly { bytes: number }[]) => list.reduce((total, item) => total + item.bytes, 0);

export const storageKinds: readonly StorageKind[] = [
  { id: 'instances', label: 'settings.storage.instances', color: 'var(--gold)', size: (u) => sum(u.instances) },
  { id: 'servers', label: 'settings.storage.servers', color: 'var(--blue)', size: (u) => sum(u.servers) },
  { id: 'game', label: 'settings.storage.game', color: 'var(--ok)', size: (u) => u.game },
  { id: 'java', label: 'settings.storage.java', color: 'var(--danger)', size: (u) => u.java },
  { id: 'downloads', label: 'settings.storage.downloads', color: 'var(--muted)', size: (u) => u.downloads },
  { id: 'other', label: 'settings.storage.other', color: 'var(--faint)', size: (u) => u.other },
];

// Per cent of the whole; 0 while the whole is 0.
export function kindShare(size: number, total: number): number {
  return total > 0 ? (size / total) * 100 : 0;
}

export function instanceDetail(instance: InstanceUsage): string {
  const rest = instance.bytes - instance.mods - instance.worlds - instance.packs;
  const parts: [string, number][] = [
    ['settings.storage.mods', instance.mods],
    ['settings.storage.worlds', instance.worlds],
    ['settings.storage.packs', instance.packs],
    ['settings.storage.rest', rest],
  ];
  return parts
    .filter(([, bytes]) => bytes > 0)
    .map(([label, bytes]) => `${tr(label)} ${formatBytes(bytes)}`)
    .join(' · ');
}

// The answer with every size a number and both lists present, so a sparse or odd answer
// draws as zeros instead of breaking the card.
export function readUsage(answer: StorageUsage | null): StorageUsage {
  const a: Partial<StorageUsage> = answer && typeof answer === 'object' ? answer : {};
  const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : 0);
  const text = (v: unknown) => (typeof v === 'string' ? v : '');
  const list = <T>(v: T[] | undefined): T[] => listOr(v).filter((x) => x && typeof x === 'object');
  return {
    total: num(a.total),
    game: num(a.game),
    java: num(a.java),
    downloads: num(a.downloads),
    other: num(a.other),
    instances: list(a.instances).map((i) => ({
      id: text(i.id),
      name: text(i.name),
      bytes: num(i.bytes),
      mods: num(i.mods),
      worlds: num(i.worlds),
      packs: num(i.packs),
    })),
    servers: list(a.servers).map((s) => ({ id: text(s.id), name: text(s.name), bytes: num(s.bytes) })),
  };
}
