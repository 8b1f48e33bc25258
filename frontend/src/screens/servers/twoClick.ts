// The second press that confirms a destructive action in the server sections (restore or
// delete a backup, remove a plugin or mod).

// How long a first press keeps its button armed.
export const ARM_MS = 3_000;

// One armed key at a time (such as "restore:" or "delete:" with a file): a press on the armed
// key goes ahead; any other press arms its key, which disarms by itself after `ms`.
export class TwoClick {
  #armed: string | null = null;
  #timer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly onchange: (armed: string | null) => void,
    private readonly ms = ARM_MS,
  ) {}

  get armed(): string | null {
    return this.#armed;
  }

  // True when the press confirms.
  press(key: string): boolean {
    if (this.#armed === key) {
      this.disarm();
      return true;
    }
    this.#set(key);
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
    this.#armed = key;
    this.onchange(key);
  }
}
