import { beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, deferred, fail } from '../../lib/testing/fakeBackend';
import { settle, toastsOf, $, $$, text } from '../../lib/testing/freshPage';
import { signedInTests, type SignedInApp } from '../../lib/testing/signedInApp';

vi.mock('../../lib/transport', async () => (await import('../../lib/testing/fakeBackend')).transport);

const VERSIONS = { recommended: ['1.20.1'], versions: [{ mc: '1.20.1', installed: true }], instances: [] };
const INFO = {
  fileName: 'sky.mrpack',
  name: 'Sky Block Adventures: The Long Edition Pack',
  mc: '1.20.1',
  loader: 'fabric',
  loaderVersion: '0.15.11',
  foreignHosts: [] as string[],
  customJars: [] as string[],
  worlds: 0,
  mods: 40,
  size: 1000,
  downloadSize: 5000,
  downloads: 38,
  quarven: false,
  profile: false,
};
const REF = { source: 'curseforge', id: 'p1', versionId: 'v1', name: 'Sky Pack' };
const DONE = { id: 'sky-1', name: 'Sky', mc: '1.20.1', duplicates: [] as string[] };
const manualFile = (fileId: number, missing = false) => ({
  fileId,
  name: `Mod ${fileId}`,
  fileName: `mod${fileId}.jar`,
  url: `https://example.test/mod/${fileId}`,
  missing,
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

const openPage = signedInTests();
let page: SignedInApp;
let packJob: typeof import('../../lib/state/packJob.svelte');

beforeEach(() => {
  vi.useRealTimers();
  vi.useFakeTimers({
    toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date', 'performance'],
  });
});

async function open(modpack: typeof REF | null = null, before?: () => void) {
  page = await openPage(VERSIONS);
  const { registerDialog } = await import('../../lib/pages');
  const { default: PackImportDialog } = await import('./PackImportDialog.svelte');
  registerDialog('packImport', PackImportDialog);
  packJob = await import('../../lib/state/packJob.svelte');
  before?.();
  expect(packJob.startPackJob(modpack as never)).toBe(true);
  await flush();
}
const flush = async () => {
  for (let i = 0; i < 4; i++) await settle();
};
async function click(el: Element | null) {
  expect(el).not.toBeNull();
  (el as HTMLElement).click();
  await flush();
}
async function emit(e: Record<string, unknown>, afterMs = 0) {
  if (afterMs) await vi.advanceTimersByTimeAsync(afterMs);
  backend.emit('instance-pack://import', e);
  await flush();
}
const fadeOut = () => vi.advanceTimersByTimeAsync(400);
const importButton = () => $('[data-import]') as HTMLButtonElement;
const nameField = () => $('[data-name]') as HTMLInputElement | null;
async function typeName(value: string) {
  const field = nameField()!;
  field.value = value;
  field.dispatchEvent(new Event('input', { bubbles: true }));
  await flush();
}
const gone = async () => {
  await fadeOut();
  return !$('[data-summary]') && !$('[data-pack-card]') && !$('[data-pack-full]') && !$('[data-manual-pack]');
};

describe('pack import: a pack file', () => {
  it('reads the file, cuts the name to 32, gates Import on name and hosts, runs with progress and ends done', async () => {
    backend.answer('plugin:dialog|open', '/home/a/sky.mrpack');
    backend.answer('instance_pack_inspect', { ...INFO, foreignHosts: ['files.example.test', 'cdn.example.test'], customJars: ['own.jar'] });
    const run = deferred();
    backend.answer('instance_pack_import', run.promise);
    await open();
    expect(backend.callsOf('instance_pack_inspect')).toEqual([{ path: '/home/a/sky.mrpack', asProfile: false }]);
    expect(text($('[data-fact="loader"]'))).toBe('Fabric 0.15.11');
    expect(text($('[data-fact="mc"]'))).toBe('1.20.1');
    expect(text($('[data-custom]'))).toBe('1 mod comes inside the file (not from Modrinth):');
    expect(nameField()!.value).toBe('Sky Block Adventures: The Long E');
    expect(text($('[data-foreign] strong'))).toBe('Allow downloads from files.example.test, cdn.example.test');
    expect(($('[data-allow-hosts]') as HTMLInputElement).checked).toBe(false);
    expect(importButton().disabled).toBe(true);
    await click($('[data-allow-hosts]'));
    expect(importButton().disabled).toBe(false);
    await typeName('   ');
    expect(importButton().disabled).toBe(true);
    nameField()!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await flush();
    expect(backend.callsOf('instance_pack_import')).toEqual([]);
    await typeName('  My Sky ');
    const field = nameField()!;
    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    importButton().click();
    await flush();
    expect(backend.callsOf('instance_pack_import')).toEqual([
      { path: '/home/a/sky.mrpack', name: 'My Sky', allowHosts: ['files.example.test', 'cdn.example.test'], resume: null, asProfile: false },
    ]);

    // Full screen, as a file import starts; the speed comes from the network counter on the
    // monotonic clock.
    expect($('[data-pack-full="running"]')).not.toBeNull();
    await emit(ev('create', { bytesDone: 0, bytesTotal: 10_000_000, netBytes: 1_000_000 }));
    await emit(ev('create', { bytesDone: 200_000, bytesTotal: 10_000_000, netBytes: 1_400_000 }), 500);
    expect(text($('[data-figures]'))).toBe('195 KB / 9.5 MB');
    await emit(ev('create', { bytesDone: 1_000_000, bytesTotal: 10_000_000, netBytes: 1_800_000 }), 500);
    expect(text($('[data-figures]'))).toBe('977 KB / 9.5 MB · 781 KB/s · about 11s left');
    await emit(ev('minecraft', { stage: 'assets', bytesDone: 50, bytesTotal: 100, instance: 'sky-1' }));
    expect(text($('[data-full-percent]'))).toBe(`${Math.round((0.02 + 0.45 * (4.5 / 6)) * 100)}%`);
    expect(text($('[data-sub-text]'))).toBe('Sounds and textures');
    expect($$('[data-step].done').map((s) => s.getAttribute('data-step'))).toEqual(['create']);
    expect($('[data-step].current')!.getAttribute('data-step')).toBe('minecraft');
    await emit(ev('minecraft', { stage: 'assets', bytesDone: 10, bytesTotal: 100 }));
    expect(text($('[data-full-percent]'))).toBe('36%');
    for (let i = 1; i <= 6; i++) await emit(ev('files', { done: i, total: 9, finished: `f${i}.jar` }));
    expect($$('[data-finished]').map(text)).toEqual(['f6.jar', 'f5.jar', 'f4.jar', 'f3.jar', 'f2.jar']);
    expect(text($('[data-step-text]'))).toBe('Downloading 9 mods and packs');
    expect(text($('[data-sub-text]'))).toBe('6 of 9');


    const listCalls = backend.callsOf('list_versions').length;
    run.resolve({ ...DONE, duplicates: ['sodium.jar'] });
    await flush();
    expect($('[data-pack-full="done"]')).not.toBeNull();
    expect(text($('[data-ready]'))).toBe('Sky is ready');
    expect(text($('[data-duplicates]'))).toBe("1 mod the launcher installs itself was left out so it isn't there twice.");
    expect(packJob.PackJob.busy).toBe(false);
    expect(packJob.PackJob.request).not.toBeNull();
    expect(toastsOf(page)).toEqual([]);
    expect(backend.callsOf('list_versions').length).toBe(listCalls + 1);

    // A new job takes the finished dialog's place.
    backend.answer('instance_pack_inspect', { ...INFO, name: 'Second' });
    backend.answer('plugin:dialog|open', '/home/a/second.zip');
    expect(packJob.startPackJob()).toBe(true);
    await flush();
    await fadeOut();
    expect($('[data-pack-full]')).toBeNull();
    expect(nameField()!.value).toBe('Second');
  });

  it.each([
    ['loader', 'It needs Fabric 0.15.11, which the launcher can\'t set up for this Minecraft version.'],
    ['version', "It doesn't say which Minecraft version it's for."],
    ['quarven', "Quarven isn't available for Minecraft 1.20.1."],
  ])('a %s problem shows its notice, no name field, and Import stays off', async (problem, sentence) => {
    backend.answer('plugin:dialog|open', '/p.zip');
    backend.answer('instance_pack_inspect', { ...INFO, problem });
    await open();
    expect(text($(`[data-problem="${problem}"]`))).toBe(`This pack can't be imported ${sentence}`);
    expect(nameField()).toBeNull();
    expect(importButton().disabled).toBe(true);
  });

  it('shows the download size, or says it is unknown when the pack gives no sizes', async () => {
    backend.answer('plugin:dialog|open', '/home/a/sky.mrpack', '/home/a/qol.mrpack');
    backend.answer('instance_pack_inspect', INFO, { ...INFO, downloadSize: null });
    await open();
    expect(text($('[data-fact="size"]'))).toBe('6 KB');
    expect(text($('[data-lead]'))).toContain('38 files (5 KB) are downloaded from Modrinth and checked.');
    await click($('[data-pick-other]'));
    expect(text($('[data-fact="size"]'))).toBe('unknown');
    expect(text($('[data-lead]'))).toContain('38 files (size unknown) are downloaded from Modrinth and checked.');
  });

  it('a failed read offers another file; nothing picked closes the job', async () => {
    backend.answer('plugin:dialog|open', '/bad.zip', null);
    backend.answer('instance_pack_inspect', fail('That is not a modpack.'));
    await open();
    expect(text($('[data-read-error]'))).toContain("Couldn't read that file That is not a modpack.");
    await click($('[data-read-error] button'));
    expect(packJob.PackJob.request).toBeNull();
    expect(await gone()).toBe(true);
  });
});

describe('pack import: a modpack', () => {
  it('downloads, inspects with the answer\'s name and imports at once as a card; done toasts', async () => {
    backend.answer('modpack_download', { path: '/data/modpacks/sky.zip', name: 'Sky Pack 2', manualUrl: '' });
    backend.answer('instance_pack_inspect', INFO);
    const run = deferred();
    backend.answer('instance_pack_import', run.promise);
    await open(REF);
    expect(backend.callsOf('modpack_download')).toEqual([{ source: 'curseforge', id: 'p1', versionId: 'v1', name: 'Sky Pack' }]);
    expect(backend.callsOf('instance_pack_inspect')).toEqual([{ path: '/data/modpacks/sky.zip', asProfile: true }]);
    expect(backend.callsOf('instance_pack_import')).toEqual([
      { path: '/data/modpacks/sky.zip', name: 'Sky Pack 2', allowHosts: [], resume: null, asProfile: true },
    ]);
    expect(text($('[data-card-name]'))).toBe('Sky Pack 2');
    await emit(ev('create', { done: 1, total: 2 }));
    expect(text($('[data-card-percent]'))).toBe(`${Math.round(((0.1 + 0.01) / 1.1) * 100)}%`);
    expect(text($('[data-card-status]'))).toBe('Creating the instance');
    await click($('[data-show]'));
    expect($('[data-pack-full="running"]')).not.toBeNull();
    await click($('[data-background]'));
    await fadeOut();
    expect($('[data-pack-card="running"]')).not.toBeNull();
    run.resolve({ ...DONE, name: 'Sky Pack 2' });
    await flush();
    expect(text($('[data-card-status]'))).toBe('Sky Pack 2 is ready');
    expect(toastsOf(page)).toEqual([['ok', null, 'Sky Pack 2 is ready']]);
    backend.answer('get_instance', { optimizations: [] });
    backend.answer('mods_check', []);
    await click($('[data-pack-card] [data-play]'));
    expect(page.AppState.selected).toBe('sky-1');
    expect(page.AppState.page).toBe('home');
    expect(backend.callsOf('launch')).toEqual([{ mc: 'sky-1', server: null }]);
    expect(packJob.PackJob.request).toBeNull();
    expect(backend.callsOf('modpack_forget')).toEqual([]);
  });

  it.each([
    ['unusual hosts', { ...INFO, foreignHosts: ['x.example.test'] }, () => {}],
    ['a problem', { ...INFO, problem: 'version' }, () => {}],
    ['a running game', INFO, () => (page.GameState.phase = 'running')],
  ])('%s stop it at the summary; closing forgets the downloaded file', async (_, info, setUp) => {
    backend.answer('modpack_download', { path: '/data/modpacks/sky.zip', name: 'Sky Pack', manualUrl: '' });
    backend.answer('instance_pack_inspect', info);
    await open(REF, setUp);
    expect($('[data-summary]')).not.toBeNull();
    expect($('[data-pick-other]')).toBeNull();
    expect(backend.callsOf('instance_pack_import')).toEqual([]);
    await click($('.modal-layer .btn:not([data-import]):not(.ghost)'));
    expect(backend.callsOf('modpack_forget')).toEqual([{ path: '/data/modpacks/sky.zip' }]);
    expect(packJob.PackJob.request).toBeNull();
  });

  it('no path opens the hand-download dialog; a picked file stays a profile import and is never forgotten', async () => {
    backend.answer('modpack_download', { name: 'Sky Pack', manualUrl: 'https://example.test/sky/download' });
    backend.answer('plugin:dialog|open', '/home/a/Downloads/sky.zip');
    backend.answer('instance_pack_inspect', INFO);
    await open(REF);
    expect(text($('[data-manual-pack]'))).toContain("only allows downloading this pack on CurseForge's website");
    await click($('[data-open-page]'));
    expect(backend.callsOf('plugin:opener|open_url')).toEqual([{ url: 'https://example.test/sky/download' }]);
    await click($('[data-import-file]'));
    expect(backend.callsOf('instance_pack_inspect')).toEqual([{ path: '/home/a/Downloads/sky.zip', asProfile: true }]);
    await click($('.modal-layer .btn:not([data-import]):not(.ghost)'));
    expect(backend.callsOf('modpack_forget')).toEqual([]);
    expect(packJob.PackJob.request).toBeNull();
  });
});

describe('pack import: cancel, failure and retry', () => {
  it.each([
    ['a failure without "cancelled" after Cancel discards the half-made instance', 'Disk full.', undefined, [{ id: 'sky-1' }]],
    ['a cancelled failure leaves the clean-up to the back end', 'Import Cancelled by the user.', 'cancelled', []],
    ['a failure coded cancelled, whatever its words, leaves the clean-up to the back end', 'Stopped.', 'cancelled', []],
    ['a failure that only says "cancelled" discards the half-made instance', 'Import cancelled.', undefined, [{ id: 'sky-1' }]],
  ])('%s and closes with the cancelled toast', async (_, sentence, code, discards) => {
    backend.answer('plugin:dialog|open', '/p.zip');
    backend.answer('instance_pack_inspect', INFO);
    const run = deferred();
    backend.answer('instance_pack_import', run.promise);
    await open();
    await click(importButton());
    await emit(ev('create', { instance: 'sky-1' }));
    await click($('[data-pack-full] [data-cancel]'));
    expect(backend.callsOf('instance_pack_cancel')).toHaveLength(1);
    expect(text($('[data-pack-full] [data-cancel]'))).toBe('Cancelling…');
    run.reject(Object.assign(new Error(sentence), { code }));
    await flush();
    expect(backend.callsOf('instance_pack_discard')).toEqual(discards);
    expect(toastsOf(page).at(-1)).toEqual(['info', null, 'Import cancelled. Nothing was left behind.']);
    expect(packJob.PackJob.request).toBeNull();
  });

  it('a failed import shows the error; Try again resumes with the id; Throw it away discards and closes', async () => {
    backend.answer('plugin:dialog|open', '/p.zip');
    backend.answer('instance_pack_inspect', INFO);
    backend.answer('instance_pack_import', fail('Mod server said no.'));
    await open();
    await click(importButton());
    await emit(ev('files', { instance: 'sky-1' }));
    // The first run's failure arrived before the event; the retry carries the id.
    expect($('[data-pack-full="error"]')).not.toBeNull();
    await click($('[data-retry]'));
    await emit(ev('files', { done: 1, total: 4, instance: 'sky-1' }));
    expect(backend.callsOf('instance_pack_import').map((a) => a.resume)).toEqual([null, 'sky-1']);
    expect(text($('[data-error-text]'))).toBe('Mod server said no.');
    expect(text($('[data-kept]'))).toContain("What's done so far is kept");
    backend.answer('instance_pack_discard', fail('Folder is locked.'));
    await click($('[data-throw-away]'));
    expect(backend.callsOf('instance_pack_discard')).toEqual([{ id: 'sky-1' }]);
    expect(toastsOf(page).at(-1)).toEqual(['error', "Couldn't remove the half-made instance", 'Folder is locked.']);
    expect(packJob.PackJob.request).toBeNull();
  });

  it('a failed download shows the error card; Try again downloads again', async () => {
    backend.answer('modpack_download', fail('CurseForge is down.'), deferred().promise);
    await open(REF);
    expect(text($('[data-card-status]'))).toBe('The import stopped');
    await click($('[data-pack-card] [data-show]'));
    await click($('[data-retry]'));
    expect(backend.callsOf('modpack_download')).toHaveLength(2);
  });
});

describe('pack import: files downloaded by hand', () => {
  it('a claimed drop reaches only the hand-download placing; unmatched files toast and the list stays', async () => {
    backend.answer('plugin:dialog|open', '/p.zip');
    backend.answer('instance_pack_inspect', INFO);
    backend.answer('instance_pack_import', { ...DONE, manual: [manualFile(1), manualFile(2), manualFile(3, true)] });
    await open();
    await click(importButton());
    expect(text($('[data-manual] h3'))).toBe('2 files have to be downloaded by hand');
    expect($$('[data-manual-file]')).toHaveLength(2);
    expect($('[data-missing="3"]')).not.toBeNull();
    const { dropsClaimed } = await import('../../lib/state/drops.svelte');
    expect(dropsClaimed()).toBe(true);

    backend.answer('instance_pack_manual_place', { placed: [], unmatched: ['x.jar'], left: [manualFile(1), manualFile(2)] });
    backend.emit('window://drag-drop', { paths: ['/d/x.jar'] });
    await flush();
    expect(toastsOf(page).at(-1)).toEqual(['info', null, 'Not part of this pack (or another version of it): x.jar']);
    expect($$('[data-manual-file]')).toHaveLength(2);

    backend.answer('instance_pack_manual_place', { placed: ['mod1.jar'], unmatched: [], left: [manualFile(2)] });
    backend.emit('window://drag-drop', { paths: ['/d/mod1.jar'] });
    await flush();
    expect(backend.callsOf('instance_pack_manual_place')).toEqual([
      { id: 'sky-1', paths: ['/d/x.jar'] },
      { id: 'sky-1', paths: ['/d/mod1.jar'] },
    ]);
    expect(toastsOf(page).at(-1)).toEqual(['ok', null, '1 file put in place']);
    expect($$('[data-manual-file]').map((r) => r.getAttribute('data-manual-file'))).toEqual(['2']);
    expect($('[data-missing="3"]')).not.toBeNull();
    expect(backend.callsOf('mods_add_files')).toEqual([]);

    // In the background the dialog takes no drops.
    await click($('[data-done]'));
    expect(dropsClaimed()).toBe(false);
  });
});
