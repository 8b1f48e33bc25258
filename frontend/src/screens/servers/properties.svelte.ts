// The properties section's record: kept for the dashboard's life, so its list and unsaved
// edits stay while the user visits other sections.
import { errorText } from '../../lib/backend';
import { hostingApi } from '../../lib/commands';
import { toast } from '../../lib/state/toasts.svelte';
import { changedRows, newRow, rowsOf, type PropRow } from './props';
import { savedToast, unreadableProp } from './rules';
import type { Prop, ServerInfo } from '../../lib/generated/records/hosting';

export class PropertiesModel {
  rows: PropRow[] | null = $state(null);
  // The entry, as last loaded, that keeps the server from reading the file.
  unreadable: Prop | null = $state(null);
  loadError: string | null = $state(null);
  loading = $state(false);
  dirty = $state(false);
  saving = $state(false);
  filter = $state('');

  constructor(readonly id: string) {}

  async load(): Promise<void> {
    this.loading = true;
    try {
      const answer = await hostingApi.properties(this.id);
      const props = Array.isArray(answer) ? answer : [];
      this.rows = rowsOf(props);
      this.unreadable = unreadableProp(props);
      this.loadError = null;
      this.dirty = false;
    } catch (failure) {
      this.loadError = errorText(failure);
    } finally {
      this.loading = false;
    }
  }

  // The first visit while nothing is loaded.
  open(): void {
    if (this.rows === null && !this.loading) void this.load();
  }

  add(): void {
    if (!this.rows) return;
    this.rows.push(newRow());
    this.dirty = true;
  }

  // Only rows added since the last load can go: the merging back end keeps a key it isn't sent.
  remove(row: PropRow): void {
    if (!this.rows || row.loaded !== null) return;
    this.rows = this.rows.filter((r) => r.uid !== row.uid);
    this.dirty = true;
  }

  edited(): void {
    this.dirty = true;
  }

  async save(active: boolean, onchanged: (server: ServerInfo | null) => void): Promise<void> {
    if (!this.rows || !this.dirty || this.saving) return;
    this.saving = true;
    try {
      const answer = await hostingApi.setProperties(this.id, changedRows(this.rows));
      onchanged(answer);
      this.dirty = false;
      savedToast(active);
      await this.load();
    } catch (failure) {
      toast.error(failure);
    } finally {
      this.saving = false;
    }
  }
}
