// The creation dialog's rules apart from its markup: the memory slider's end and warning, the
// chosen template, when Create is allowed, what a template sets, the request and the progress.
import { tr } from '../../lib/i18n.svelte';
import type { CreateRequest, ProgressEvent, TemplateListing, TemplateMeta } from '../../lib/generated/records/hosting';

export const RAM_STEP_MB = 512;
export const RAM_MIN_MB = 1_024;
// Memory above this share of the computer's warns.
export const RAM_WARN_SHARE = 0.7;
export const PORT_MIN = 1_024;
export const PORT_MAX = 65_535;
export const NAME_CHARS = 40;

export type CreateMode = 'custom' | 'template';

// A template the dialog offers: one of the list, or the one a picked file holds.
export type Template = TemplateListing | TemplateMeta;

// The slider's end: the computer's memory down to a step, at least 2 GB; 16 GB while unknown.
export function memoryMax(totalMemoryMb: number): number {
  if (!(totalMemoryMb > 0)) return 16_384;
  return Math.max(2_048, Math.floor(totalMemoryMb / RAM_STEP_MB) * RAM_STEP_MB);
}

export function ramWarns(ramMb: number, totalMemoryMb: number): boolean {
  return totalMemoryMb > 0 && ramMb > RAM_WARN_SHARE * totalMemoryMb;
}

// A picked file wins over a listed template.
export function chosenTemplate(
  fileTemplate: Template | null,
  templates: TemplateListing[] | null,
  templateId: string | null,
): Template | null {
  if (fileTemplate) return fileTemplate;
  return templates?.find((t) => t.id === templateId) ?? null;
}

export function validPort(port: unknown): port is number {
  return typeof port === 'number' && Number.isInteger(port) && port >= PORT_MIN && port <= PORT_MAX;
}

export interface CreateForm {
  mode: CreateMode;
  name: string;
  software: string;
  version: string;
  ramMb: number;
  port: number | null;
  templateId: string | null;
  templateFile: string | null;
  creating: boolean;
}

export function creatable(form: CreateForm, chosen: Template | null): boolean {
  if (form.creating || !form.name.trim() || !validPort(form.port)) return false;
  return form.mode === 'custom' ? form.version !== '' : chosen !== null;
}

// The memory a template asks for, to the nearest step (a tie goes up) within the slider; the
// current value when it asks for none.
export function templateRam(t: Template, ramMb: number, maxMb: number): number {
  const wanted = t.recommendedRamMb ?? t.minRamMb;
  if (typeof wanted !== 'number' || !wanted) return ramMb;
  const stepped = Math.floor(wanted / RAM_STEP_MB + 0.5) * RAM_STEP_MB;
  return Math.min(maxMb, Math.max(RAM_MIN_MB, stepped));
}

// A name the user typed stays; an empty one, or one a template set, becomes the template's.
export function applyTemplate(
  t: Template,
  form: { name: string; ramMb: number },
  known: { templates: TemplateListing[] | null; fileTemplate: Template | null; maxMb: number },
): { name: string; ramMb: number } {
  const fromTemplate =
    !form.name.trim() || !!known.templates?.some((l) => l.name === form.name) || known.fileTemplate?.name === form.name;
  return { name: fromTemplate ? t.name : form.name, ramMb: templateRam(t, form.ramMb, known.maxMb) };
}

// The software and version chosen for a plain server go along in template mode too. Only a
// form with a valid port makes a request.
export function createRequest(form: CreateForm & { port: number }): CreateRequest {
  const template = form.mode === 'template';
  return {
    name: form.name.trim(),
    loader: form.software,
    mc: form.version,
    ramMb: form.ramMb,
    port: form.port,
    templateId: template ? form.templateId : null,
    templateFile: template ? form.templateFile : null,
  };
}

// A step of the creation as the dialog keeps it: the event without its server's id.
export type CreateProgress = Omit<ProgressEvent, 'id'>;

export function progressLine(progress: CreateProgress | null): { message: string; percent: string | null } {
  if (!progress) return { message: tr('hosting.create.working'), percent: null };
  const percent = progress.total > 0 ? `${Math.round((progress.done / progress.total) * 100)}%` : null;
  return { message: progress.message, percent };
}

// The file name after the last slash of either kind.
export function fileName(path: string): string {
  return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
}
