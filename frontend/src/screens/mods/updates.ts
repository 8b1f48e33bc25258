// Pieces of the updates dialog: when it is locked, how a row tells its versions, and the toasts
// an update run's answer gives.
import { tr } from '../../lib/i18n.svelte';
import { toast } from '../../lib/state/toasts.svelte';
import type { UpdateItem, UpdateResult } from '../../lib/generated/records/updates';

// Locked while this instance's game is busy, or while any instance is being checked or prepared.
export function updatesLocked(mc: string, game: { mc: string | null; phase: string }): boolean {
  if (game.phase === 'idle') return false;
  return game.mc === mc || game.phase === 'checking' || game.phase === 'preparing';
}

export function versionLine(item: Pick<UpdateItem, 'from' | 'to'>): string {
  return item.from ? `${item.from} → ${item.to}` : `${tr('updates.newVersion')} ${item.to}`;
}

function names(list: unknown): string[] {
  return Array.isArray(list) ? list.map(String) : [];
}

export function toastApplyAnswer(answer: UpdateResult | null): void {
  const a: Partial<UpdateResult> = answer ?? {};
  const updated = names(a.updated);
  const failed = names(a.failed);
  if (updated.length)
    toast.ok(
      updated.length === 1 ? tr('updates.doneOne', { name: updated[0] }) : tr('updates.doneMany', { count: updated.length }),
      tr('updates.doneTitle'),
    );
  if (failed.length) toast.error(tr('updates.failedSome', { names: failed.join(', ') }), tr('updates.failedTitle'));
  if (!updated.length && !failed.length) toast.info(tr('updates.nothingNow'));
}
