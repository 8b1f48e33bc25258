// The shell's file dialogs, files dropped onto the page, files saved for the player, and
// addresses for local images. In the window they are the window's own choosers and drops; in a
// browser tab a picked or dropped file is sent to the back end (which keeps it in a private
// temporary file and answers its path), a saved file leaves as the browser's own download, and a
// folder is chosen in a chooser the page draws over the back end's listings. Either way the
// commands get paths, as from the window.
import { mount, unmount } from 'svelte';
import FolderChooser from '../components/FolderChooser.svelte';
import { ApiError, bridgeCommand, errorSentence, inWindow, insideShell, listenEvent, windowCommand } from './backend';
import { tr } from './i18n.svelte';
import { toast } from './state/toasts.svelte';
import { assetUrl, sendFile } from './transport';
import type { OfferedFile, UploadStarted } from './generated/records/shell';

interface Filter {
  name: string;
  extensions: string[];
}
interface DialogOptions {
  multiple?: boolean;
  directory?: boolean;
  filters?: Filter[];
  defaultPath?: string;
}

// What a file sent from a browser is for: the back end bounds each kind as its command bounds a
// picked file.
export type UploadKind = 'skin' | 'serverIcon' | 'pack' | 'mods' | 'template';

async function dialog(kind: 'open' | 'save', options: DialogOptions): Promise<unknown> {
  if (!insideShell) return null;
  return windowCommand(`plugin:dialog|${kind}`, { options });
}

function paths(answer: unknown): string[] {
  if (answer == null) return [];
  return Array.isArray(answer) ? answer.map(String) : [String(answer)];
}

function single(answer: unknown): string | null {
  return typeof answer === 'string' ? answer : null;
}

// The browser's own file chooser; no file chosen is an empty list.
function chooseFiles(extensions: string[], multiple: boolean): Promise<File[]> {
  return new Promise((resolve) => {
    const input = document.createElement('input');
    input.type = 'file';
    input.accept = extensions.map((e) => '.' + e).join(',');
    input.multiple = multiple;
    input.addEventListener('cancel', () => resolve([]));
    input.addEventListener('change', () => resolve([...(input.files ?? [])]));
    input.click();
  });
}

function fits(file: File, extensions: string[]): boolean {
  const name = file.name.toLowerCase();
  return extensions.some((e) => name.endsWith('.' + e));
}

// One file at a time crosses to the back end, so the page never races itself; a file refused
// (too large, not what it claims to be) fails with the back end's sentence.
let sending: Promise<unknown> = Promise.resolve();
// The files of each kind the page holds; a new batch of a kind lets the older one go.
const held = new Map<UploadKind, string[]>();

function upload(kind: UploadKind, files: File[]): Promise<string[]> {
  const run = sending.then(async () => {
    releasePicked(held.get(kind) ?? []);
    held.delete(kind);
    const out: string[] = [];
    try {
      for (const file of files) {
        let path: string;
        let id: string | null = null;
        try {
          ({ id } = await bridgeCommand<UploadStarted>('plugin:browser|upload', { kind, name: file.name, size: file.size }));
          path = await sendFile(id, file);
        } catch (failure) {
          // A body that never came holds the back end's one place for a file: let it go now,
          // not when it times out, so the next pick goes through.
          if (id) await bridgeCommand<null>('plugin:browser|abandon', { id }).catch(() => {});
          throw new ApiError(errorSentence(failure, 'upload'), 'upload');
        }
        out.push(path);
      }
    } catch (failure) {
      releasePicked(out);
      throw failure;
    }
    held.set(kind, out);
    return out;
  });
  sending = run.catch(() => {});
  return run;
}

// The page is done with files it was given: in a browser their temporary copies go now (the
// back end also clears them at its next start). The window's own files are left alone.
export function releasePicked(picked: string[] | string | null | undefined): void {
  if (inWindow || !insideShell || !picked) return;
  for (const path of Array.isArray(picked) ? picked : [picked]) {
    for (const [kind, list] of held) if (list.includes(path)) held.set(kind, list.filter((p) => p !== path));
    bridgeCommand<null>('plugin:browser|release', { path }).catch(() => {});
  }
}

async function pickUpload(kind: UploadKind, filter: Filter, multiple: boolean): Promise<string[]> {
  const files = (await chooseFiles(filter.extensions, multiple)).filter((f) => fits(f, filter.extensions));
  return files.length ? upload(kind, multiple ? files : files.slice(0, 1)) : [];
}

// The folder (or, with `files`, the file) the player chooses in the page's own chooser.
function chooseInPage(files: boolean): Promise<string | null> {
  return new Promise((resolve) => {
    const shown = mount(FolderChooser, {
      target: document.body,
      props: {
        files,
        onchoose: (path: string | null) => {
          void unmount(shown);
          resolve(path);
        },
      },
    });
  });
}

export function pickImageAsDataUrl(): Promise<string | null> {
  return new Promise((resolve) => {
    const input = document.createElement('input');
    input.type = 'file';
    input.accept = 'image/png,image/jpeg,image/webp';
    input.addEventListener('cancel', () => resolve(null));
    input.addEventListener('change', () => {
      const file = input.files?.[0];
      if (!file) return resolve(null);
      const reader = new FileReader();
      reader.onload = () => resolve(typeof reader.result === 'string' ? reader.result : null);
      reader.onerror = () => resolve(null);
      reader.readAsDataURL(file);
    });
    input.click();
  });
}

export async function pickJavaFile(): Promise<string | null> {
  if (insideShell && !inWindow) return chooseInPage(true);
  return single(await dialog('open', { multiple: false, directory: false }));
}

// One file of a kind; outside the shell, or when the dialog fails, an error that says so. In a
// browser the file is sent to the back end, and its refusal is the error.
async function pickOneFile(kind: UploadKind, filter: Filter): Promise<string | null> {
  if (!insideShell) throw new ApiError(tr('api.pickerBrowser'), 'dialog');
  if (!inWindow) return (await pickUpload(kind, filter, false))[0] ?? null;
  try {
    return single(await dialog('open', { multiple: false, directory: false, filters: [filter] }));
  } catch (failure) {
    throw new ApiError(tr('api.pickerFailed', { error: errorSentence(failure, 'dialog') }), 'dialog');
  }
}

export function pickSkinFile(): Promise<string | null> {
  return pickOneFile('skin', { name: 'Skin', extensions: ['png'] });
}

export function pickServerTemplate(): Promise<string | null> {
  return pickOneFile('template', { name: 'Server template', extensions: ['zip'] });
}

// A picker that fails counts as no choice; a file the back end refuses is the error.
export function pickServerIcon(): Promise<string | null> {
  return pickOneFile('serverIcon', { name: 'Server icon', extensions: ['png'] }).catch((failure) => {
    if (failure instanceof ApiError && failure.command === 'upload') throw failure;
    return null;
  });
}

export async function pickFolder(): Promise<string | null> {
  if (insideShell && !inWindow) return chooseInPage(false);
  return single(await dialog('open', { multiple: false, directory: true }));
}

async function pickMany(kind: UploadKind, filter: Filter): Promise<string[]> {
  if (insideShell && !inWindow) return pickUpload(kind, filter, true);
  return paths(await dialog('open', { multiple: true, filters: [filter] }));
}

export function pickModsAndPacks(): Promise<string[]> {
  return pickMany('mods', { name: 'Mods and packs', extensions: ['jar', 'zip'] });
}

export function pickModFiles(): Promise<string[]> {
  return pickMany('mods', { name: 'Mods', extensions: ['jar'] });
}

export async function pickModpackFile(): Promise<string | null> {
  const filter = { name: 'Modpack', extensions: ['zip', 'mrpack'] };
  if (insideShell && !inWindow) return (await pickUpload('pack', filter, false))[0] ?? null;
  return single(await dialog('open', { multiple: false, filters: [filter] }));
}

export function packFileName(name: string): string {
  const cleaned = name.replace(/[\\/:*?"<>|]+/g, ' ').trim();
  return (cleaned || 'instance') + '.zip';
}

// Where the back end writes the pack. In a browser: a private place in the data folder, from
// which deliverSaved hands the file to the browser's downloads.
export async function pickPackSaveTarget(name: string): Promise<string | null> {
  if (insideShell && !inWindow) return String(await bridgeCommand<string>('plugin:browser|save_target', { name: packFileName(name) }));
  return single(
    await dialog('save', { defaultPath: packFileName(name), filters: [{ name: 'Modpack', extensions: ['zip', 'mrpack'] }] }),
  );
}

// A file the back end wrote where a save target said. In the window it is where the player
// chose; in a browser it leaves once, as a download under its name. Answers what to show of
// where it went: the path, or the download's name.
export async function deliverSaved(path: string): Promise<string> {
  if (!insideShell || inWindow) return path;
  const { url, name } = await bridgeCommand<OfferedFile>('plugin:browser|offer', { path });
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.rel = 'noopener';
  document.body.appendChild(link);
  link.click();
  link.remove();
  return name;
}

// What a browser sends of files dropped on the page: those of a kind with one of the extensions
// (only the first with `first`), and only while the page `wants` them at the moment of the drop.
export interface DropTaking {
  kind: UploadKind;
  extensions: string[];
  first?: boolean;
  wants?: () => boolean;
}

function hasFiles(e: DragEvent): boolean {
  return [...(e.dataTransfer?.types ?? [])].includes('Files');
}

// Files dragged over the page in a browser: hovering while any are over it; a drop sends the
// files it takes to the back end, then hands their paths on. A refused file shows as an error.
function browserDrops(onDrop: (paths: string[]) => void, onHover: (hovering: boolean) => void, taking: DropTaking): () => void {
  let depth = 0;
  const enter = (e: DragEvent) => {
    if (!hasFiles(e)) return;
    e.preventDefault();
    if (depth++ === 0) onHover(true);
  };
  const over = (e: DragEvent) => {
    if (!hasFiles(e)) return;
    e.preventDefault();
    if (e.dataTransfer) e.dataTransfer.dropEffect = 'copy';
  };
  const leave = (e: DragEvent) => {
    if (!hasFiles(e) || depth === 0) return;
    if (--depth === 0) onHover(false);
  };
  const drop = (e: DragEvent) => {
    if (!hasFiles(e)) return;
    e.preventDefault();
    depth = 0;
    onHover(false);
    if (taking.wants && !taking.wants()) return;
    const files = [...(e.dataTransfer?.files ?? [])].filter((f) => fits(f, taking.extensions));
    if (!files.length) return onDrop([]);
    upload(taking.kind, taking.first ? files.slice(0, 1) : files).then(onDrop, (failure) => toast.error(failure));
  };
  const listeners: [string, (e: DragEvent) => void][] = [
    ['dragenter', enter],
    ['dragover', over],
    ['dragleave', leave],
    ['drop', drop],
  ];
  for (const [name, fn] of listeners) window.addEventListener(name, fn as EventListener);
  return () => {
    for (const [name, fn] of listeners) window.removeEventListener(name, fn as EventListener);
  };
}

export async function onFileDrop(
  onDrop: (paths: string[]) => void,
  onHover: (hovering: boolean) => void,
  taking?: DropTaking,
): Promise<() => void> {
  if (!insideShell) return () => {};
  if (!inWindow) return taking ? browserDrops(onDrop, onHover, taking) : () => {};
  const offs = await Promise.all([
    listenEvent('window://drag-enter', () => onHover(true)),
    listenEvent('window://drag-over', () => onHover(true)),
    listenEvent('window://drag-leave', () => onHover(false)),
    listenEvent<{ paths?: string[] }>('window://drag-drop', (p) => {
      onHover(false);
      onDrop(p?.paths ?? []);
    }),
  ]);
  return () => offs.forEach((off) => off());
}

let localImages = false;

export function enableLocalImages(): void {
  if (insideShell) localImages = true;
}

export function localImageUrl(path: string): string {
  if (!localImages || /^(data:|https?:)/.test(path)) return path;
  return assetUrl(path);
}
