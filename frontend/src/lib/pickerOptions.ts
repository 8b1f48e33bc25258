// The options of the version picker in display order, and how a key reads.
import type { VersionList } from './generated/records/instances';

export type PickerGroup = 'recommended' | 'others' | 'profiles';

interface PickerOption {
  key: string;
  group: PickerGroup;
  // An instance listed under its version.
  indent: boolean;
  // The recommended version itself, not its instances.
  recommended: boolean;
  // The loader of a custom profile; null for everything else.
  loader: string | null;
  // A plain version that is installed.
  installed: boolean;
}

export function pickerOptions(list: VersionList | null | undefined): PickerOption[] {
  if (!list) return [];
  const versions = list.versions ?? [];
  const instances = list.instances ?? [];
  const recommended = (list.recommended ?? []).filter((mc, i, all) => all.indexOf(mc) === i);
  const withInstances = (mc: string, group: PickerGroup): PickerOption[] => [
    {
      key: mc,
      group,
      indent: false,
      recommended: group === 'recommended',
      loader: null,
      installed: versions.some((v) => v.mc === mc && v.installed),
    },
    ...instances
      .filter((i) => i.mc === mc && !i.loader)
      .map((i) => ({ key: i.id, group, indent: true, recommended: false, loader: null, installed: false })),
  ];
  return [
    ...recommended.filter((mc) => versions.some((v) => v.mc === mc)).flatMap((mc) => withInstances(mc, 'recommended')),
    ...versions.filter((v) => !recommended.includes(v.mc)).flatMap((v) => withInstances(v.mc, 'others')),
    ...instances
      .filter((i) => !!i.loader)
      .map((i) => ({ key: i.id, group: 'profiles' as const, indent: false, recommended: false, loader: i.loader!, installed: false })),
  ];
}

export function pickerText(key: string, list: VersionList | null | undefined): string {
  const at = key.indexOf('@');
  if (at < 0) return key;
  const name = list?.instances?.find((i) => i.id === key)?.name;
  return `${key.slice(0, at)} · ${name || key.slice(at + 1)}`;
}
