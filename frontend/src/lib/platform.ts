// The operating system as the back end reports it, asked once per page life at start and
// handed to the texts, which go by the user agent's guess until then.
import { api } from './commands';
import { setPlatform } from './i18n.svelte';

let asked = false;

export async function loadPlatform(): Promise<void> {
  if (asked) return;
  asked = true;
  try {
    const info = await api.systemInfo();
    setPlatform(info?.os);
  } catch {
    // the guess from the user agent stays
  }
}
