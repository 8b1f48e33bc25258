// A dashboard's console: the kept lines, the command input with its history, and whether the
// view follows new lines. It lives as long as the dashboard, so the lines and the history
// stay while another section is open.
import { hostingApi } from '../../lib/commands';
import { toast } from '../../lib/state/toasts.svelte';
import { appendLine, historyKey, MAX_CONSOLE_LINES, pushHistory, sticksToEnd } from './servers';
import type { ConsoleEvent } from '../../lib/generated/records/hosting';

export class ConsoleModel {
  // Replaced whole at every change; `dropped` counts the lines gone from its start, so each
  // line keeps its key (and its element) while older ones go.
  lines: string[] = $state.raw([]);
  dropped = $state(0);
  input = $state('');
  history: string[] = $state([]);
  position = $state(-1);
  stick = $state(true);

  constructor(readonly id: string) {}

  replace(lines: string[] | null): void {
    if (!Array.isArray(lines)) return;
    const text = lines.filter((l): l is string => typeof l === 'string');
    this.dropped += this.lines.length;
    this.lines = text.slice(Math.max(0, text.length - MAX_CONSOLE_LINES));
  }

  // A "hosting://console" event; another server's lines are not ours.
  take(event: ConsoleEvent | null): void {
    if (!event || event.id !== this.id || typeof event.line !== 'string') return;
    const next = appendLine(this.lines, event.line);
    this.dropped += this.lines.length + 1 - next.length;
    this.lines = next;
  }

  scrolled(el: { scrollHeight: number; scrollTop: number; clientHeight: number }): void {
    this.stick = sticksToEnd(el);
  }

  async send(): Promise<void> {
    const command = this.input.trim();
    if (!command) return;
    this.input = '';
    this.history = pushHistory(this.history, command);
    this.position = -1;
    this.stick = true;
    try {
      await hostingApi.command(this.id, command);
    } catch (failure) {
      toast.error(failure);
    }
  }

  // Enter sends; ArrowUp and ArrowDown walk the history.
  key(e: { key: string; preventDefault(): void }): void {
    if (e.key === 'Enter') {
      e.preventDefault();
      void this.send();
      return;
    }
    const step = historyKey(this.history, this.position, e.key);
    if (!step) return;
    e.preventDefault();
    this.position = step.position;
    this.input = step.input;
  }
}
