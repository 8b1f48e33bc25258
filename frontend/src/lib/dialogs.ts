// The shell's file dialogs, files dropped onto the window, and addresses for local images.
import { ApiError, errorSentence, insideShell, listenEvent } from './backend';
import { tr } from './i18n.svelte';
import { assetUrl, invoke } from './transport';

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

async function dialog(kind: 'open' | 'save', options: DialogOptions): Promise<unknown> {
  if (!insideShell) return null;
  return invoke(`plugin:dialog|${kind}`, { options });
}

function paths(answer: unknown): string[] {
  if (answer == null) return [];
  return Array.isArray(answer) ? answer.map(String) : [String(answer)];
}

function single(answer: unknown): string | null {
  return typeof answer === 'string' ? answer : null;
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
  return single(await dialog('open', { multiple: false, directory: false }));
}

// One file of a kind; outside the shell, or when the dialog fails, an error that says so.
async function pickOneFile(filter: Filter): Promise<string | null> {
  if (!insideShell) throw new ApiError(tr('api.pickerBrowser'), 'dialog');
  try {
    return single(await dialog('open', { multiple: false, directory: false, filters: [filter] }));
  } catch (failure) {
    throw new ApiError(tr('api.pickerFailed', { error: errorSentence(failure, 'dialog') }), 'dialog');
  }
}

export function pickSkinFile(): Promise<string | null> {
  return pickOneFile({ name: 'Skin', extensions: ['png'] });
}

export function pickServerTemplate(): Promise<string | null> {
  return pickOneFile({ name: 'Server template', extensions: ['zip'] });
}

// A picker that fails counts as no choice.
export function pickServerIcon(): Promise<string | null> {
  return pickOneFile({ name: 'Server icon', extensions: ['png'] }).catch(() => null);
}

export async function pickFolder(): Promise<string | null> {
  return single(await dialog('open', { multiple: false, directory: true }));
}

export async function pickModsAndPacks(): Promise<string[]> {
  return paths(await dialog('open', { multiple: true, filters: [{ name: 'Mods and packs', extensions: ['jar', 'zip'] }] }));
}

export async function pickModFiles(): Promise<string[]> {
  return paths(await dialog('open', { multiple: true, filters: [{ name: 'Mods', extensions: ['jar'] }] }));
}

export async function pickModpackFile(): Promise<string | null> {
  return single(await dialog('open', { multiple: false, filters: [{ name: 'Modpack', extensions: ['zip', 'mrpack'] }] }));
}

export function packFileName(name: string): string {
  const cleaned = name.replace(/[\\/:*?"<>|]+/g, ' ').trim();
  return (cleaned || 'instance') + '.zip';
}

export async function pickPackSaveTarget(name: string): Promise<string | null> {
  return single(
    await dialog('save', { defaultPath: packFileName(name), filters: [{ name: 'Modpack', extensions: ['zip', 'mrpack'] }] }),
  );
}

export async function onFileDrop(onDrop: (paths: string[]) => void, onHover: (hovering: boolean) => void): Promise<() => void> {
  if (!insideShell) return () => {};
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
