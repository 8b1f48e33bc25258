// One request of a dialog at a time: while it runs a second press does nothing, and a failure
// is toasted under the dialog's title for it so the user can try again.
import { toast } from '../../lib/state/toasts.svelte';

export function oneRequest() {
  let running = $state(false);
  return {
    get running(): boolean {
      return running;
    },
    async run(work: () => Promise<void>, failureTitle: () => string): Promise<void> {
      if (running) return;
      running = true;
      try {
        await work();
      } catch (failure) {
        toast.error(failure, failureTitle());
      } finally {
        running = false;
      }
    },
  };
}
