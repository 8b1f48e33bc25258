// One visit of the skins page: what it loaded, what is pending, armed and running, and the
// actions its panels call. Made when the page opens and dropped with it.
import { api } from '../../lib/commands';
import { errorText } from '../../lib/backend';
import { pickSkinFile, releasePicked } from '../../lib/dialogs';
import { tr } from '../../lib/i18n.svelte';
import { toast } from '../../lib/state/toasts.svelte';
import { activeCapeOf, activeSkinOf, armModelOf, findLibraryMatch, isPngPath, pngAddress, previewOf, readPixels, skinNameOf, type ArmModel, type PendingSkin, type Pixels } from './skins';
import type { LibraryEntry, SkinProfile } from '../../lib/generated/records/skins';

export const ARM_MS = 3_000;
export const PLAYER_NAME_MAX = 16;
export const LIBRARY_NAME_MAX = 40;

// A second press within this long of the first one acts; later presses arm again.
class Arming<T> {
  armed: T | null = $state(null);
  #timer: ReturnType<typeof setTimeout> | undefined;

  arm(value: T): void {
    clearTimeout(this.#timer);
    this.armed = value;
    this.#timer = setTimeout(() => (this.armed = null), ARM_MS);
  }

  disarm(): void {
    clearTimeout(this.#timer);
    this.armed = null;
  }
}

export class SkinsPageState {
  profile: SkinProfile | null = $state(null);
  profileError: string | null = $state(null);
  library: LibraryEntry[] | null = $state(null);
  libraryError: string | null = $state(null);
  pending: PendingSkin | null = $state(null);
  pendingVariant: ArmModel = $state('classic');
  busy: string | null = $state(null);
  playerName = $state('');
  dragOver = $state(false);
  renaming: { file: string; name: string } | null = $state(null);
  hoverEntry: LibraryEntry | null = $state(null);
  hoverCape: string | null = $state(null);
  pose = $state('walk');
  turned = $state(false);
  // The current skin as a data address from the back end: undefined until it is known, null
  // when the player has none of their own or it couldn't be read.
  current: string | null | undefined = $state(undefined);
  // The library file equal to the current skin: null when none is, undefined while unknown.
  matchFile: string | null | undefined = $state(undefined);

  readonly remove = new Arming<string>();
  readonly reset = new Arming<true>();

  readonly activeSkin = $derived(activeSkinOf(this.profile));
  readonly activeCape = $derived(activeCapeOf(this.profile));
  readonly preview = $derived(
    previewOf({
      hoverEntry: this.hoverEntry,
      pending: this.pending,
      pendingVariant: this.pendingVariant,
      current: this.current ?? null,
      activeSkin: this.activeSkin,
    }),
  );
  readonly back = $derived(this.turned || this.hoverCape !== null);

  #closed = false;
  #profileLoads = 0;
  #libraryLoads = 0;
  #currentAsks = 0;
  #matchRuns = 0;

  constructor(readonly playerId: string | null) {}

  close(): void {
    this.#closed = true;
    releasePicked(this.pending?.path);
    this.remove.disarm();
    this.reset.disarm();
  }

  async loadProfile(): Promise<void> {
    const n = ++this.#profileLoads;
    this.profileError = null;
    try {
      const profile = await api.skinProfile();
      if (n === this.#profileLoads && !this.#closed) this.profile = profile;
    } catch (failure) {
      if (n === this.#profileLoads && !this.#closed) this.profileError = errorText(failure);
    }
  }

  async loadLibrary(): Promise<void> {
    const n = ++this.#libraryLoads;
    this.libraryError = null;
    try {
      const list = await api.skinLibrary();
      if (n === this.#libraryLoads && !this.#closed) this.library = Array.isArray(list) ? list : [];
    } catch (failure) {
      if (n === this.#libraryLoads && !this.#closed) this.libraryError = errorText(failure);
    }
  }

  // The current skin's pixels come from the back end, asked by the player's id whenever the
  // profile's skin address changes.
  async askCurrent(): Promise<void> {
    const n = ++this.#currentAsks;
    this.current = undefined;
    if (this.playerId === null) return;
    try {
      const answer = await api.playerSkin(this.playerId);
      if (n === this.#currentAsks && !this.#closed) this.current = typeof answer === 'string' ? pngAddress(answer) : null;
    } catch {
      if (n === this.#currentAsks && !this.#closed) this.current = null;
    }
  }

  // Runs again when the current skin or the library's files change; only the newest run
  // decides, and a failed one leaves the match unknown.
  async findMatch(): Promise<void> {
    const n = ++this.#matchRuns;
    this.matchFile = undefined;
    const [current, library] = [this.current, this.library];
    if (!current || !library) return;
    try {
      const entry = await findLibraryMatch(current, library);
      if (n === this.#matchRuns && !this.#closed) this.matchFile = entry?.file ?? null;
    } catch {
      // unknown stays unknown
    }
  }

  #fallbackModel(): ArmModel {
    return this.activeSkin?.variant === 'SLIM' ? 'slim' : 'classic';
  }

  async pickWithDialog(): Promise<void> {
    if (this.busy !== null) return;
    let path: string | null;
    try {
      path = await pickSkinFile();
    } catch (failure) {
      toast.error(failure, tr('skins.readFailed'));
      return;
    }
    if (path !== null) await this.pickPaths([path]);
  }

  dropped(paths: string[]): void {
    if (this.busy !== null) return;
    void this.pickPaths(paths);
  }

  async pickPaths(paths: string[]): Promise<void> {
    if (this.busy !== null) return;
    const path = paths.find(isPngPath);
    if (path === undefined) {
      toast.error(tr('skins.notPng'), tr('skins.notSkin'));
      return;
    }
    this.busy = 'pick';
    let kept = false;
    try {
      const dataUrl = pngAddress(String(await api.readPngBase64(path)));
      let pixels: Pixels;
      try {
        pixels = await readPixels(dataUrl);
      } catch {
        throw new Error(tr('skins.notPng'));
      }
      if (pixels.width !== 64 || (pixels.height !== 64 && pixels.height !== 32)) {
        toast.error(tr('skins.wrongSize', { w: pixels.width, h: pixels.height }), tr('skins.notSkin'));
        return;
      }
      if (this.#closed) return;
      if (this.pending?.path !== path) releasePicked(this.pending?.path);
      this.pending = { path, dataUrl, name: skinNameOf(path) };
      this.pendingVariant = armModelOf(pixels, this.#fallbackModel());
      kept = true;
    } catch (failure) {
      toast.error(failure, tr('skins.readFailed'));
    } finally {
      this.busy = null;
      if (!kept) releasePicked(path);
    }
  }

  async copyPlayer(): Promise<void> {
    const name = this.playerName.trim();
    if (this.busy !== null || !name) return;
    this.busy = 'player';
    try {
      const answer = await api.playerSkin(name);
      if (answer == null) {
        toast.error(tr('skins.noPlayerText', { name }), tr('skins.noPlayer'));
        return;
      }
      const dataUrl = pngAddress(String(answer));
      const pixels = await readPixels(dataUrl).catch(() => null);
      if (this.#closed) return;
      releasePicked(this.pending?.path);
      this.pending = { path: null, dataUrl, name };
      this.pendingVariant = armModelOf(pixels, this.#fallbackModel());
      this.playerName = '';
    } catch (failure) {
      toast.error(failure, tr('skins.playerFailed'));
    } finally {
      this.busy = null;
    }
  }

  async upload(): Promise<void> {
    const pending = this.pending;
    if (this.busy !== null || !pending) return;
    this.busy = 'upload';
    try {
      const profile = pending.path
        ? await api.skinUpload(pending.path, this.pendingVariant)
        : await api.skinUploadData(pending.dataUrl, pending.name, this.pendingVariant);
      releasePicked(pending.path);
      if (this.#closed) return;
      this.profile = profile;
      this.pending = null;
      toast.ok(tr('skins.uploadedText'), tr('skins.uploaded'));
      void this.loadLibrary();
    } catch (failure) {
      toast.error(failure, tr('skins.uploadFailed'));
    } finally {
      this.busy = null;
    }
  }

  discard(): void {
    releasePicked(this.pending?.path);
    this.pending = null;
  }

  async use(entry: LibraryEntry): Promise<void> {
    if (this.busy !== null) return;
    this.busy = 'use:' + entry.file;
    try {
      const profile = await api.skinLibraryUse(entry.file, entry.variant === 'slim' ? 'slim' : 'classic');
      if (this.#closed) return;
      this.profile = profile;
      this.pending = null;
      this.hoverEntry = null;
      toast.ok(tr('skins.nowWearing', { name: entry.name }));
    } catch (failure) {
      toast.error(failure, tr('skins.switchFailed'));
    } finally {
      this.busy = null;
    }
  }

  async pressRemove(entry: LibraryEntry): Promise<void> {
    if (this.remove.armed !== entry.file) {
      this.remove.arm(entry.file);
      return;
    }
    this.remove.disarm();
    try {
      await api.skinLibraryRemove(entry.file);
      if (this.#closed) return;
      this.library = this.library?.filter((e) => e.file !== entry.file) ?? null;
      if (this.hoverEntry?.file === entry.file) this.hoverEntry = null;
    } catch (failure) {
      toast.error(failure, tr('skins.removeFailed'));
    }
  }

  async keepCurrent(): Promise<void> {
    if (this.busy !== null) return;
    this.busy = 'keep';
    try {
      const list = await api.skinKeepCurrent();
      if (this.#closed) return;
      if (Array.isArray(list)) this.library = list;
      toast.ok(tr('skins.savedCurrent'));
    } catch (failure) {
      toast.error(failure, tr('skins.saveFailed'));
    } finally {
      this.busy = null;
    }
  }

  startRename(entry: LibraryEntry): void {
    this.renaming = { file: entry.file, name: entry.name.slice(0, LIBRARY_NAME_MAX) };
  }

  cancelRename(): void {
    this.renaming = null;
  }

  // Enter and leaving the field both land here; the first one ends the editing, so the
  // second finds nothing to commit.
  async commitRename(): Promise<void> {
    const editing = this.renaming;
    if (!editing) return;
    this.renaming = null;
    const name = editing.name.trim();
    const entry = this.library?.find((e) => e.file === editing.file);
    if (!entry || !name || name === entry.name) return;
    try {
      await api.skinLibraryRename(entry.file, name);
      if (this.#closed || !this.library) return;
      this.library = this.library.map((e) => (e.file === entry.file ? { ...e, name } : e));
      if (this.hoverEntry?.file === entry.file) this.hoverEntry = { ...this.hoverEntry, name };
    } catch (failure) {
      toast.error(failure, tr('skins.renameFailed'));
    }
  }

  async pressReset(): Promise<void> {
    if (this.busy !== null) return;
    if (this.matchFile === null && this.reset.armed === null) {
      this.reset.arm(true);
      return;
    }
    this.reset.disarm();
    this.busy = 'reset';
    try {
      const profile = await api.skinReset();
      if (this.#closed) return;
      this.profile = profile;
      this.pending = null;
      toast.ok(tr('skins.resetDone'));
    } catch (failure) {
      toast.error(failure, tr('skins.resetFailed'));
    } finally {
      this.busy = null;
    }
  }

  async setCape(id: string | null): Promise<void> {
    if (this.busy !== null) return;
    this.busy = 'cape:' + (id ?? 'none');
    try {
      const profile = await api.capeSet(id);
      if (this.#closed) return;
      this.profile = profile;
      toast.ok(tr(id ? 'skins.capeEquipped' : 'skins.capeHidden'));
    } catch (failure) {
      toast.error(failure, tr('skins.capeFailed'));
    } finally {
      this.busy = null;
    }
  }

  // A click on a cape card: the worn cape comes off, any other goes on.
  pressCape(id: string): Promise<void> {
    return this.setCape(this.activeCape?.id === id ? null : id);
  }
}
