// The first-run setup's rules, shared by its wizard, the optimization picker and the versions
// page's preset and extras dialogs: the performance presets and the memory each shows, what a
// preset pick does to the chosen mods and shaders, the wizard's steps and its result.
import type { TransitionConfig } from 'svelte/transition';
import { cubicOut } from 'svelte/easing';
import { formatGigabytes } from './format';
import { tr } from './i18n.svelte';
import { listOr } from './json';
import { motionReduced } from './motion.svelte';
import type { SetupChoices } from './state/app.svelte';
import type { BackupInfo } from './generated/records/cloud';
import type { OptMod } from './generated/records/modrinth';
import type { SettingsSource, SettingsSources } from './generated/records/settingscopy';

export type PresetId = 'low' | 'medium' | 'high';

export interface PerformancePreset {
  id: PresetId;
  memoryMb: number;
  // How many of the three bars are lit.
  level: 1 | 2 | 3;
}

export const performancePresets: readonly PerformancePreset[] = [
  { id: 'low', memoryMb: 2048, level: 1 },
  { id: 'medium', memoryMb: 4096, level: 2 },
  { id: 'high', memoryMb: 6144, level: 3 },
];

export function presetName(id: string): string {
  return tr(`presets.${id}.name`);
}

// High takes 70 % of a known machine memory, down to a multiple of 512 MB, and never more
// than its own 6 GB. Whole numbers throughout, so 5120 MB gives exactly 3584.
export function presetMemoryMb(id: string, totalMemoryMb: number | null): number {
  const preset = performancePresets.find((p) => p.id === id);
  const own = preset?.memoryMb ?? 6144;
  if (id !== 'high' || typeof totalMemoryMb !== 'number' || !Number.isFinite(totalMemoryMb) || totalMemoryMb <= 0) return own;
  const share = Math.floor((Math.floor(totalMemoryMb) * 7) / 5120) * 512;
  return Math.min(own, share);
}

export function presetMemoryText(id: string, totalMemoryMb: number | null): string {
  return tr('presets.memory', { size: formatGigabytes(presetMemoryMb(id, totalMemoryMb)) });
}

export function availableSlugs(list: readonly OptMod[]): string[] {
  return list.filter((m) => m.available).map((m) => m.slug);
}

export function recommendedSlugs(list: readonly OptMod[]): string[] {
  return list.filter((m) => m.available && m.recommended).map((m) => m.slug);
}

// The chosen mods and shader packs after a preset pick. Before the optimization list is there
// (null) a pick leaves both as they are.
export function presetPick(
  id: PresetId,
  list: readonly OptMod[] | null,
  chosen: { mods: string[]; shaders: string[] },
): { mods: string[]; shaders: string[] } {
  if (!list) return { mods: chosen.mods, shaders: chosen.shaders };
  if (id === 'low') return { mods: availableSlugs(list), shaders: [] };
  return { mods: recommendedSlugs(list), shaders: chosen.shaders };
}

// The picker starts from the saved choice (or, never chosen, the recommended mods), kept only
// where the mod is still listed and available.
export function pickerInitial(initial: readonly string[] | null, list: readonly OptMod[]): string[] {
  if (initial === null) return recommendedSlugs(list);
  const open = new Set(availableSlugs(list));
  return initial.filter((slug, i) => open.has(slug) && initial.indexOf(slug) === i);
}

// The sources the wizard offers: none when the installation has its own options file.
export function offeredSources(answer: SettingsSources | null): SettingsSource[] {
  if (!answer || answer.targetHasSettings) return [];
  return answer.sources;
}

export type WizardStep = 'perf' | 'extras' | 'settings' | 'cloud';

export const STEP_TITLES: Record<WizardStep, string> = {
  perf: 'setup.stepPerformance',
  extras: 'setup.stepExtras',
  settings: 'setup.stepSettings',
  cloud: 'setup.stepCloud',
};

export function wizardSteps(sourcesOffered: boolean, cloud: BackupInfo | null): WizardStep[] {
  const steps: WizardStep[] = ['perf', 'extras'];
  if (sourcesOffered) steps.push('settings');
  if (cloud?.exists === true) steps.push('cloud');
  return steps;
}

export interface WizardChoices {
  preset: PresetId | null;
  mods: string[];
  shaders: string[];
  resourcePacks: string[];
  extraMods: string[];
  sourcesOffered: boolean;
  settingsFrom: string | null;
  cloud: BackupInfo | null;
  cloudOn: boolean;
}

// The wizard's result; finished by Skip, it carries no extras.
export function finishChoices(state: WizardChoices, skipped: boolean): SetupChoices {
  return {
    preset: state.preset,
    mods: [...state.mods],
    shaders: skipped ? [] : [...state.shaders],
    resourcePacks: skipped ? [] : [...state.resourcePacks],
    extraMods: skipped ? [] : [...state.extraMods],
    cloud: state.cloud?.exists === true && state.cloudOn,
    settingsFrom: state.sourcesOffered ? state.settingsFrom : null,
  };
}

// A wizard step slides in from the side it was reached from.
export function stepSlide(_node: Element, { direction }: { direction: number }): TransitionConfig {
  if (motionReduced()) return { duration: 0 };
  const x = 24 * Math.sign(direction || 1);
  return {
    duration: 260,
    easing: cubicOut,
    css: (t: number) => `opacity: ${t}; transform: translateX(${(1 - t) * x}px)`,
  };
}

// The answers as the page reads them: lists where lists belong.
export function readOptMods(answer: OptMod[] | null): OptMod[] {
  return listOr(answer);
}

export function readSources(answer: SettingsSources | null): SettingsSources {
  return { sources: listOr(answer?.sources), targetHasSettings: answer?.targetHasSettings === true };
}

export function readCloudInfo(answer: BackupInfo | null): BackupInfo | null {
  return answer && typeof answer === 'object' && typeof answer.exists === 'boolean' ? answer : null;
}
