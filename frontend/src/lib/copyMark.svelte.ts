// Copying text for the user: the button says "Copied" for a moment after each copy, and a
// refused clipboard gets the screen's own sentence.
import { toast } from './state/toasts.svelte';

export const COPIED_MS = 1_800;

export class CopyMark {
  copied = $state(false);
  #timer: ReturnType<typeof setTimeout> | null = null;

  async copy(text: string, failedText: string): Promise<void> {
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      toast.error(failedText);
      return;
    }
    this.copied = true;
    this.dispose();
    this.#timer = setTimeout(() => {
      this.#timer = null;
      this.copied = false;
    }, COPIED_MS);
  }

  // Ends the mark's timer (the owner is going away).
  dispose(): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
  }
}
