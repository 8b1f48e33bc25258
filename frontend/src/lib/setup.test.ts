import { beforeEach, describe, expect, it } from 'vitest';
import { en } from './texts/en';
import { setReduceMotion } from './motion.svelte';
import { finishChoices, offeredSources, pickerInitial, presetMemoryMb, presetMemoryText, presetName, presetPick, readSources, stepSlide, wizardSteps, type WizardChoices } from './setup';
import type { OptMod } from './generated/records/modrinth';

const mod = (slug: string, available: boolean, recommended: boolean): OptMod => ({
  slug,
  name: slug,
  description: `${slug} makes it faster`,
  available,
  recommended,
});
// Two recommended mods, one of them without a build, and two others, one without a build.
const OPT_LIST = [mod('sodium', true, true), mod('lithium', true, true), mod('krypton', true, false), mod('nvidium', false, true), mod('c2me', false, false)];

beforeEach(() => setReduceMotion(false));

describe('presets', () => {
  it.each([
    ['high', 8192, 5632],
    ['high', 6000, 4096],
    ['high', 16384, 6144],
    ['high', 5120, 3584],
    ['high', null, 6144],
    ['high', 0, 6144],
    ['low', 16384, 2048],
    ['low', null, 2048],
    ['medium', 16384, 4096],
    ['medium', 8192, 4096],
  ] as const)('%s with %s MB shows %i MB', (id, total, shown) => {
    expect(presetMemoryMb(id, total)).toBe(shown);
  });

  it('names the memory in gigabytes and the preset by its name', () => {
    expect([presetMemoryText('high', 8192), presetMemoryText('low', null), presetMemoryText('high', null)]).toEqual([
      '5.5 GB memory',
      '2 GB memory',
      '6 GB memory',
    ]);
    expect(['low', 'medium', 'high'].map(presetName)).toEqual(['Low', 'Medium', 'High']);
  });

  // The chosen mods and shaders after one pick, or a row of picks in order.
  it.each([
    ['list not there: Low changes nothing', null, { mods: ['sodium'], shaders: ['bliss'] }, ['low'], { mods: ['sodium'], shaders: ['bliss'] }],
    ['list not there: High changes nothing', null, { mods: [], shaders: [] }, ['high'], { mods: [], shaders: [] }],
    ['Low: every available mod, no shaders', OPT_LIST, { mods: ['sodium'], shaders: ['bliss'] }, ['low'], { mods: ['sodium', 'lithium', 'krypton'], shaders: [] }],
    ['Medium after Low: the available recommended, no shader back', OPT_LIST, { mods: [], shaders: ['bliss'] }, ['low', 'medium'], { mods: ['sodium', 'lithium'], shaders: [] }],
    ['Medium keeps the shaders', OPT_LIST, { mods: ['krypton'], shaders: ['bliss'] }, ['medium'], { mods: ['sodium', 'lithium'], shaders: ['bliss'] }],
    ['High as Medium', OPT_LIST, { mods: ['krypton'], shaders: ['bliss'] }, ['high'], { mods: ['sodium', 'lithium'], shaders: ['bliss'] }],
  ] as const)('%s', (_name, list, start, picks, end) => {
    let chosen: { mods: string[]; shaders: string[] } = { mods: [...start.mods], shaders: [...start.shaders] };
    for (const id of picks) chosen = presetPick(id, list ? [...list] : null, chosen);
    expect(chosen).toEqual(end);
  });
});

describe('the picker and the wizard', () => {
  it.each([
    ['null: the available recommended ones', null, ['sodium', 'lithium']],
    ['a slug no longer listed and one now unavailable are dropped', ['krypton', 'gone-mod', 'nvidium', 'sodium'], ['krypton', 'sodium']],
    ['an empty choice stays empty', [], []],
  ])('picker start, %s', (_name, initial, start) => {
    expect(pickerInitial(initial, OPT_LIST)).toEqual(start);
  });

  const SOURCE = { id: 'vanilla:.minecraft', kind: 'vanilla', name: 'Minecraft Launcher', fov: 90, guiScale: 2, keys: 12 };
  it.each([
    ['no sources, no backup', { sources: [], targetHasSettings: false }, null, ['perf', 'extras']],
    ['sources offered', { sources: [SOURCE], targetHasSettings: false }, { exists: false }, ['perf', 'extras', 'settings']],
    ['sources and a backup', { sources: [SOURCE], targetHasSettings: false }, { exists: true, saved: 1 }, ['perf', 'extras', 'settings', 'cloud']],
    ['an options file of its own', { sources: [SOURCE], targetHasSettings: true }, { exists: true }, ['perf', 'extras', 'cloud']],
    ['sources failing, backup failing', null, null, ['perf', 'extras']],
  ])('steps: %s', (_name, answer, cloud, steps) => {
    const offered = offeredSources(answer === null ? null : readSources(answer));
    expect(wizardSteps(offered.length > 0, cloud)).toEqual(steps);
  });

  const STATE: WizardChoices = {
    preset: 'low',
    mods: ['sodium', 'lithium'],
    shaders: ['bliss'],
    resourcePacks: ['3d-crops'],
    extraMods: ['mouse-tweaks'],
    sourcesOffered: true,
    settingsFrom: 'vanilla:.minecraft',
    cloud: { exists: true },
    cloudOn: true,
  };

  it('finishing gives the whole choice; Skip, the fresh start, no sources and the switch change their fields', () => {
    expect(finishChoices(STATE, false)).toEqual({
      preset: 'low',
      mods: ['sodium', 'lithium'],
      shaders: ['bliss'],
      resourcePacks: ['3d-crops'],
      extraMods: ['mouse-tweaks'],
      cloud: true,
      settingsFrom: 'vanilla:.minecraft',
    });
    expect(finishChoices(STATE, true)).toMatchObject({ shaders: [], resourcePacks: [], extraMods: [], mods: ['sodium', 'lithium'] });
    expect(finishChoices({ ...STATE, settingsFrom: null }, false).settingsFrom).toBeNull();
    expect(finishChoices({ ...STATE, sourcesOffered: false }, false).settingsFrom).toBeNull();
    expect(finishChoices({ ...STATE, cloudOn: false }, false).cloud).toBe(false);
    expect(finishChoices({ ...STATE, cloud: { exists: false } }, false).cloud).toBe(false);
    expect(finishChoices({ ...STATE, preset: null }, false).preset).toBeNull();
  });

  it('a step slides 24 px in 260 ms from the side of travel, and not at all with motion reduced', () => {
    const node = document.createElement('div');
    const forward = stepSlide(node, { direction: 1 });
    const backward = stepSlide(node, { direction: -1 });
    expect([forward.duration, forward.css?.(0, 1), forward.css?.(1, 0)]).toEqual([
      260,
      'opacity: 0; transform: translateX(24px)',
      'opacity: 1; transform: translateX(0px)',
    ]);
    expect(backward.css?.(0, 1)).toBe('opacity: 0; transform: translateX(-24px)');
    setReduceMotion(true);
    expect(stepSlide(node, { direction: 1 })).toEqual({ duration: 0 });
  });
});

describe('texts', () => {
  const KEYS = `setup.title setup.subtitle setup.stepsAria setup.stepPerformance setup.stepExtras setup.stepSettings setup.stepCloud
    setup.settingsLead setup.presetTitle setup.presetLead setup.modsTitle setup.lowShaderWarning setup.cloudLead setup.useCloud
    setup.useCloudSaved setup.cloudKeptCopy setup.saveInstall setup.savePlay presets.aria presets.memory presets.low.name
    presets.low.tag presets.low.line1 presets.low.line2 presets.low.line3 presets.medium.name presets.medium.tag
    presets.medium.line1 presets.medium.line2 presets.medium.line3 presets.high.name presets.high.tag presets.high.line1
    presets.high.line2 presets.high.line3 opt.title opt.subtitle opt.loadError opt.alwaysInstalled opt.selected
    opt.quickSelect opt.recommended opt.recommendedBadge opt.all opt.notOut extras.curatorTitle extras.curatorText
    extras.countChosen extras.countPicked extras.useful extras.usefulNote extras.looks extras.looksNote extras.shaders
    extras.shadersNote extras.packs extras.packsNote extras.empty extras.impact.low extras.impact.lowHint extras.impact.medium
    extras.impact.mediumHint extras.impact.heavy extras.impact.heavyHint extras.handPicked extras.picked extras.by
    extras.byModrinthCreator extras.notOutYet extras.otherVersion extras.otherVersionHint copy.from copy.fov copy.guiScale
    copy.guiAuto copy.keys copy.changed copy.fresh copy.freshHint copy.title copy.lead copy.replaces copy.button copy.done
    copy.doneTitle copy.failed copy.noneTitle copy.none versions.extrasLoadError common.cancel common.save common.tryAgain
    common.back common.next common.skip common.none`.split(/\s+/);

  const VERBATIM: Record<string, string | { one: string; other: string }> = {
    'setup.title': 'Set up {version}',
    'setup.subtitle': "First time on this version: a few choices and you're in. Change any of it later from Versions.",
    'setup.presetLead':
      'Sets memory, view distance, graphics and particles for this version. Optional: skip it to keep your current settings.',
    'setup.settingsLead':
      'Bring your Minecraft settings into {version}: FOV, controls, accessibility, sound and video. We found these on your PC.',
    'setup.lowShaderWarning': 'The Low preset is meant to run without shaders. They cost a lot of frame rate.',
    'setup.cloudLead':
      'You saved your Quarven setup to the website. Bring it to {version} so your features, HUD and keys are just how you left them.',
    'setup.useCloud': 'Use my Quarven setup from Cloud Backup',
    'setup.useCloudSaved': 'Use my Quarven setup from Cloud Backup (saved {date})',
    'setup.cloudKeptCopy': 'Any Quarven settings already in this version are kept as a copy.',
    'setup.saveInstall': 'Save and install',
    'setup.savePlay': 'Save and play',
    'presets.memory': '{size} memory',
    'opt.title': 'Mods for {version}',
    'opt.subtitle': 'Changes are installed the next time you play this version.',
    'opt.loadError': "Couldn't load the optimization mods",
    'opt.alwaysInstalled': 'Quarven, Fabric API and Mod Menu are always installed.',
    'opt.selected': { one: '{n} of {count} selected', other: '{n} of {count} selected' },
    'opt.notOut': 'Not out for this version yet',
    'extras.curatorText':
      'Hand-picked mods, shaders and packs that play well with Quarven. All optional, all from Modrinth, kept up to date by the launcher.',
    'extras.countChosen': { one: '{count} chosen', other: '{count} chosen' },
    'extras.countPicked': { one: '{count} picked', other: '{count} picked' },
    'extras.shadersNote':
      'Picking a shader also installs Iris (and Sodium, which Iris needs). Switch shaders in Options, Video Settings, Shader Packs.',
    'extras.packsNote': "Pick one and it's switched on for you. With several, choose them in Options, Resource Packs.",
    'extras.by': 'by {author}',
    'extras.otherVersion': 'Made for another version: it may not look right',
    'extras.otherVersionHint':
      "There's no build of this pack for your Minecraft version yet, so the newest one is installed. Most packs still work.",
    'extras.empty': 'Nothing to pick for this version yet.',
    'copy.keys': { one: '{n} key bind', other: '{n} key binds' },
    'copy.changed': 'changed {when}',
    'copy.fresh': "Start with Minecraft's defaults",
    'copy.replaces': 'This replaces the settings {version} has now. The old ones are kept as options.txt.before-import.',
    'copy.done': { one: '{n} setting copied into {version}.', other: '{n} settings copied into {version}.' },
    'copy.failed': "Couldn't copy the settings",
    'copy.none': 'Play another version once, or use another launcher like the Minecraft Launcher, and its settings show up here.',
    'versions.extrasLoadError': "Couldn't load the extra mods and packs",
    // Written from the preset table.
    'presets.low.name': 'Low',
    'presets.low.tag': 'Smooth on any PC',
    'presets.low.line1': '6 chunk view distance',
    'presets.low.line2': 'Fast graphics, minimal particles',
    'presets.low.line3': 'Every performance mod, no shaders',
    'presets.medium.name': 'Medium',
    'presets.medium.tag': 'Balanced',
    'presets.medium.line1': '10 chunk view distance',
    'presets.medium.line2': 'Fancy graphics, fewer particles',
    'presets.medium.line3': 'Recommended performance mods',
    'presets.high.name': 'High',
    'presets.high.tag': 'Looks its best',
    'presets.high.line1': '16 chunk view distance',
    'presets.high.line2': 'Fancy graphics, all particles',
    'presets.high.line3': 'Recommended performance mods',
  };

  it('every key is in the English table, the given ones verbatim, and the curator is named in both curator texts', async () => {
    const { tr } = await import('./i18n.svelte');
    const { ABOUT } = await import('./about');
    expect(KEYS).toHaveLength(96);
    expect(KEYS.filter((k) => !Object.hasOwn(en, k))).toEqual([]);
    for (const [key, english] of Object.entries(VERBATIM)) expect([key, en[key]]).toEqual([key, english]);
    expect(ABOUT.curator).toBe('Quarven');
    expect([tr('extras.curatorTitle', { curator: ABOUT.curator }), tr('extras.handPicked', { curator: ABOUT.curator })]).toEqual([
      'Picked by Quarven',
      'Hand-picked by Quarven',
    ]);
  });
});
