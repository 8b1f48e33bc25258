// The page's single pack-job slot: only one pack import runs at a time, whether it came from a
// pack file or from the modpack browser, and none while an export is written (the back end's
// one cancel command stops both).
import { tr } from '../i18n.svelte';
import { toast } from './toasts.svelte';

export interface ModpackRef {
  source: string; // where the hit came from: "modrinth" or "curseforge"
  id: string;
  versionId: string;
  name: string;
}

export const PackJob = $state({
  request: null as { modpack: ModpackRef | null } | null,
  key: 0,
  busy: false,
  exporting: false,
});

export function startPackJob(modpack: ModpackRef | null = null): boolean {
  if (PackJob.busy) {
    toast.info(tr('ipack.alreadyRunning'));
    return false;
  }
  if (PackJob.exporting) {
    toast.info(tr('ipack.exportRunning'));
    return false;
  }
  PackJob.request = { modpack };
  PackJob.key += 1;
  PackJob.busy = true;
  return true;
}

export function endPackJob(): void {
  PackJob.request = null;
  PackJob.busy = false;
}
