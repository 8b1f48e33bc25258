import { beforeEach, describe, expect, it, vi } from 'vitest';
import { freshModules } from '../../lib/testing/freshPage';

vi.mock('../../lib/transport', async () => (await import('../../lib/testing/fakeBackend')).transport);

let m: typeof import('./packImport.svelte');
beforeEach(async () => {
  freshModules();
  m = await import('./packImport.svelte');
});

const ev = (step: string, extra: Record<string, unknown> = {}) => ({
  step,
  stage: '',
  done: 0,
  total: 0,
  bytesDone: 0,
  bytesTotal: 0,
  netBytes: 0,
  ...extra,
});
const INFO = {
  fileName: 'pack.mrpack',
  name: 'Sky',
  mc: '1.20.1',
  loader: 'fabric',
  foreignHosts: [],
  customJars: [],
  worlds: 0,
  mods: 40,
  size: 1000,
  downloadSize: 5000,
  downloads: 38,
  quarven: false,
  profile: false,
};
const REF = { source: 'modrinth' as const, id: 'p', versionId: 'v', name: 'Sky Pack' };

describe('pack import: progress', () => {
  it.each([
    ['minecraft assets half its bytes', ev('minecraft', { stage: 'assets', bytesDone: 50, bytesTotal: 100 }), (4 + 0.5) / 6],
    ['minecraft unknown stage counts from the start', ev('minecraft', { stage: 'other', done: 1, total: 4 }), 0.25 / 6],
    ['bytes before counts', ev('files', { bytesDone: 30, bytesTotal: 100, done: 9, total: 10 }), 0.3],
    ['counts without bytes', ev('files', { done: 3, total: 4 }), 0.75],
    ['nothing to count', ev('create'), 0],
    ['never past one', ev('files', { bytesDone: 300, bytesTotal: 100 }), 1],
  ])('step fraction: %s', (_, e, value) => {
    expect(m.stepFraction(e)).toBeCloseTo(value, 10);
  });

  it.each([
    ['no event', null, false, 0],
    ['create half done, file import', ev('create', { done: 1, total: 2 }), false, 0.01],
    ['create half done after a download', ev('create', { done: 1, total: 2 }), true, (0.1 + 0.01) / 1.1],
    ['download half done', ev('download', { bytesDone: 1, bytesTotal: 2 }), true, 0.05 / 1.1],
    ['finish done', ev('finish', { done: 1, total: 1 }), false, 1],
    ['finish done after a download', ev('finish', { done: 1, total: 1 }), true, 1],
  ])('overall: %s', (_, e, modpack, value) => {
    expect(m.overallProgress(e, modpack)).toBeCloseTo(value, 10);
  });

  it('speed: under a second keeps its value, a five-second window, never negative; time left only above 50,000 B/s', () => {
    let now = 0;
    const meter = new m.SpeedMeter(() => now);
    meter.add(ev('files', { netBytes: 0, bytesDone: 0, bytesTotal: 1_000_000 }));
    now = 500;
    meter.add(ev('files', { netBytes: 400_000, bytesDone: 0, bytesTotal: 1_000_000 }));
    expect(meter.speed).toBe(0);
    now = 2000;
    meter.add(ev('files', { netBytes: 200_000, bytesDone: 500_000, bytesTotal: 1_000_000 }));
    expect(meter.speed).toBe(100_000);
    expect(meter.left).toBe(5);
    now = 5400;
    // The sample at 0 has left the window; the one at 500 is the oldest now.
    meter.add(ev('files', { netBytes: 890_000, bytesDone: 600_000, bytesTotal: 1_000_000 }));
    expect(meter.speed).toBe(100_000);
    now = 8000;
    meter.add(ev('files', { netBytes: 0, bytesDone: 600_000, bytesTotal: 1_000_000 }));
    expect(meter.speed).toBe(0);
    expect(meter.left).toBeNull();
    now = 9000;
    meter.add(ev('files', { netBytes: 40_000, bytesDone: 600_000, bytesTotal: 1_000_000 }));
    expect(meter.speed).toBeLessThanOrEqual(50_000);
    expect(meter.left).toBeNull();
  });
});

describe('pack import: texts', () => {
  it.each([
    ['download', ev('download'), INFO, REF, 'Downloading Sky Pack'],
    ['a modpack before its info', null, null, REF, 'Downloading Sky Pack'],
    ['no event', null, INFO, null, 'Getting ready…'],
    ['create', ev('create'), INFO, null, 'Creating the instance'],
    ['minecraft', ev('minecraft', { stage: 'java' }), INFO, null, 'Installing Minecraft 1.20.1'],
    ['files with a total', ev('files', { total: 1 }), INFO, null, 'Downloading 1 mod'],
    ['files without one', ev('files'), INFO, null, 'Downloading 38 mods and packs'],
    ['overrides config', ev('overrides', { stage: 'config' }), INFO, null, 'Copying mod settings'],
    ['overrides other', ev('overrides', { stage: 'kubejs' }), INFO, null, 'Copying files'],
    ['finish', ev('finish'), INFO, null, 'Finishing up'],
  ])('step text: %s', (_, e, info, ref, expected) => {
    expect(m.stepText(e, info, ref)).toBe(expected);
  });

  it.each([
    ['minecraft with a stage', ev('minecraft', { stage: 'assets', done: 1, total: 9 }), 'Sounds and textures'],
    ['minecraft without a known stage', ev('minecraft', { stage: 'x', done: 1, total: 9 }), ''],
    ['a count above one', ev('files', { done: 2, total: 9 }), '2 of 9'],
    ['a count of one', ev('files', { done: 0, total: 1 }), ''],
    ['no event', null, ''],
  ])('sub text: %s', (_, e, expected) => {
    expect(m.subText(e)).toBe(expected);
  });

  const line = (extra: Record<string, unknown>) =>
    m.statusLine({ phase: 'running', left: 0, name: 'Sky', progress: ev('create'), info: INFO, modpack: null, speed: 0, ...extra } as never);
  it.each([
    ['error', { phase: 'error' }, 'The import stopped'],
    ['done with files left', { phase: 'done', left: 2 }, '2 files have to be downloaded by hand'],
    ['done', { phase: 'done' }, 'Sky is ready'],
    ['running slowly', { speed: 1000 }, 'Creating the instance'],
    ['running', { speed: 2048 }, 'Creating the instance · 2 KB/s'],
  ])('status line: %s', (_, extra, expected) => {
    expect(line(extra)).toBe(expected);
  });

  it('name line takes the first of result, typed name, modpack and info', () => {
    expect(m.nameLine({ id: 'i', name: 'Made', mc: '', duplicates: [] }, 'Typed', REF, INFO)).toBe('Made');
    expect(m.nameLine(null, '', REF, INFO)).toBe('Sky Pack');
    expect(m.nameLine(null, '', null, INFO)).toBe('Sky');
  });

  it.each([
    ['plain', INFO, 'Sky', false, 'idle', true],
    ['no info', null, 'Sky', false, 'idle', false],
    ['a problem', { ...INFO, problem: 'version' }, 'Sky', false, 'idle', false],
    ['blanks', INFO, '   ', false, 'idle', false],
    ['hosts not allowed', { ...INFO, foreignHosts: ['files.example.test'] }, 'Sky', false, 'idle', false],
    ['hosts allowed', { ...INFO, foreignHosts: ['files.example.test'] }, 'Sky', true, 'idle', true],
    ['a game running', INFO, 'Sky', false, 'running', false],
  ])('can import: %s', (_, info, name, allow, phase, expected) => {
    expect(m.canImport(info as never, name, allow, phase)).toBe(expected);
  });
});

describe('pack import and modpack browser: texts', () => {
  it('every key the browser and the dialog use is in the English table', async () => {
    const { en } = await import('../../lib/texts/en');
    const keys = `modpacks.searchPlaceholder cf.sourceLabel modpacks.loaderLabel modpacks.anyLoader modpacks.versionLabel
      modpacks.anyVersion modpacks.sortLabel modpacks.sort.relevance modpacks.sort.downloads modpacks.sort.updated modpacks.hint
      modpacks.cantSearch common.tryAgain cf.unavailable cf.unavailableText modpacks.empty modpacks.emptyText modpacks.by
      modpacks.mcRange modpacks.more cf.powered modpacks.page modpacks.versions modpacks.allVersions modpacks.cantVersions
      modpacks.noVersions modpacks.release.beta modpacks.release.alpha cf.manualHint modpacks.manualPack modpacks.installHint
      common.cancel modpacks.install cf.openPage mods.tab.modpacks ipack.import.title ipack.import.reading ipack.import.readError
      ipack.import.pickOther ipack.fact.mc ipack.fact.loader ipack.fact.mods ipack.fact.size ipack.import.fromQuarven
      ipack.import.asProfile ipack.import.fromOther ipack.import.worlds ipack.import.downloads ipack.problem.title
      ipack.problem.loader ipack.problem.version ipack.problem.quarven ipack.import.custom ipack.import.foreign
      ipack.import.foreignHint versions.instanceName ipack.import.nameHint ipack.import.busy ipack.import.go
      modpacks.manualPackTitle modpacks.importFile common.close ipack.showProgress common.play ipack.import.failed
      ipack.manual.title ipack.import.ready ipack.step.download iimport.preparing ipack.step.create ipack.step.minecraft
      ipack.step.files ipack.step.finish ipack.copy.worlds ipack.copy.mods ipack.copy.resourcepacks ipack.copy.shaderpacks
      ipack.copy.config ipack.copy.screenshots ipack.copy.settings ipack.copy.other ipack.stage.java ipack.stage.game
      ipack.stage.fabric ipack.stage.libraries ipack.stage.assets ipack.stage.mods ipack.steps.download ipack.steps.create
      ipack.steps.minecraft ipack.steps.files ipack.steps.overrides ipack.steps.finish ipack.countOf ipack.left
      ipack.import.cancelling ipack.background ipack.import.readyText ipack.import.duplicates ipack.manual.text
      ipack.manual.open ipack.manual.drop ipack.manual.choose ipack.manual.allDone ipack.manual.missing common.done
      common.openFolder ipack.import.failedKept ipack.import.discard ipack.import.cancelled ipack.manual.placed
      ipack.manual.unmatched ipack.import.discardError common.couldntOpenFolder ipack.alreadyRunning`.split(/\s+/);
    expect(keys.filter((k) => !(k in en))).toEqual([]);
    expect([en['ipack.background'], en['ipack.showProgress'], en['ipack.import.pickOther'], en['modpacks.importFile']]).toEqual([
      'Keep going in the background',
      'Show progress',
      'Pick another file',
      'Import a downloaded file',
    ]);
  });
});
