// The player's own "Try again" on something that failed to load: what the back end holds back
// after failing (the account key's request, which every signed request needs) is asked for
// again at once, then `load` runs.
import { api } from './commands';

export async function retryByHand(load: () => unknown): Promise<void> {
  await api.accountKeyRetry().catch(() => {});
  await load();
}
