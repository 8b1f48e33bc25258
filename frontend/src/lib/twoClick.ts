// The second press that confirms an action that can't be taken back (remove a mod or a plugin,
// undo an update, restore or delete a backup).
import { dismissToast, toast } from './state/toasts.svelte';

// How long a first press keeps its button armed.
export const ARM_MS = 3_000;

// One armed key at a time (such as "restore:" or "delete:" with a file): a press on the armed
// key goes ahead; any other press arms its key, which disarms by itself after `ms`. A hint
// toast given with the press goes when the key disarms, so it never outlives the second press.
export class TwoClick {
  #armed: string | null = null;
  #timer: ReturnType<typeof setTimeout> | null = null;
  #hint = 0;

  constructor(
    private readonly onchange: (armed: string | null) => void = () => {},
    private readonly ms = ARM_MS,
  ) {}

  get armed(): string | null {
    return this.#armed;
  }

  // True when the press confirms.
  press(key: string, hint?: string): boolean {
    if (this.#armed === key) {
      this.disarm();
      return true;
    }
    this.#set(key);
    if (hint) this.#hint = toast.info(hint, undefined, this.ms);
    this.#timer = setTimeout(() => {
      this.#timer = null;
      if (this.#armed === key) this.#set(null);
    }, this.ms);
    return false;
  }

  disarm(): void {
    this.#set(null);
  }

  #set(key: string | null): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
    if (this.#hint) dismissToast(this.#hint);
    this.#hint = 0;
    this.#armed = key;
    this.onchange(key);
  }
}
