// Modpacks and pack files in Chromium: the Modpacks tab's search and details, a modpack's
// download and import on the card and the full-screen view, and a pack file's summary, failed
// import, resume and hand-downloaded files. Catalogue, downloads and imports are scripted;
// progress comes as the back end's events.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { basename, join } from 'node:path';
import { answerSignedIn, startKit, emit, emitUntil, shot, dragFiles, until, uploadsLeft } from './support/kit.mjs';

const ALEX = { id: '069a79f444e94726a5befca90e38aaf5', name: 'Alex' };
const MC = '1.21.4';
const VERSIONS = { recommended: [MC], versions: [{ mc: MC, installed: true }], instances: [] };
const PACKS = [
  {
    source: 'modrinth',
    id: 'sky',
    name: 'Skyblock Odyssey',
    author: 'Ann',
    description: 'Islands in the sky, quests and a hundred mods to build with.',
    iconUrl: '',
    downloads: 1234567,
    mcVersions: ['1.20.1', '1.21.1'],
    loaders: ['fabric'],
    url: 'https://example.test/sky',
  },
  {
    source: 'modrinth',
    id: 'tech',
    name: 'Tech Frontier',
    author: '',
    description: 'Machines, pipes and power.',
    iconUrl: '',
    downloads: 98000,
    mcVersions: ['1.20.1'],
    loaders: ['forge', 'neoforge'],
    url: 'https://example.test/tech',
  },
];
const PACK_VERSIONS = [
  { id: 'v2', name: 'Skyblock Odyssey 2.0', releaseType: 'beta', mcVersions: ['1.21.1'], loaders: ['fabric'], date: '2026-05-02T10:00:00Z', size: 48 * 1024 * 1024 },
  { id: 'v1', name: 'Skyblock Odyssey 1.9', releaseType: 'release', mcVersions: ['1.20.1'], loaders: ['fabric'], date: '2026-03-01T10:00:00Z', size: 45 * 1024 * 1024 },
];
const INFO = {
  fileName: 'odyssey.mrpack',
  name: 'Skyblock Odyssey',
  mc: '1.21.1',
  loader: 'fabric',
  loaderVersion: '0.16.9',
  foreignHosts: [],
  customJars: [],
  worlds: 1,
  mods: 96,
  size: 4_000_000,
  downloadSize: 180_000_000,
  downloads: 95,
  quarven: false,
  profile: true,
};
const manualFile = (fileId, name) => ({ fileId, name, fileName: `${name.toLowerCase().replace(/ /g, '-')}.jar`, url: `https://example.test/files/${fileId}`, missing: false });

let kit;
before(async () => {
  kit = await startKit();
});
after(async () => {
  await kit?.close();
});

function signedIn(c) {
  answerSignedIn(c, ALEX);
  c.answer('list_versions', { ok: VERSIONS });
  c.answer('get_settings', { ok: { lastVersion: MC } });
  c.answer('me_get', { ok: { public: true, name: 'Alex' } });
  c.answer('servers_custom', { ok: [] });
  c.answer('modtest_status', { ok: null });
  c.answer('mods_check', { ok: [] });
  c.answer('mods_identify', { ok: null });
  c.answer('mods_list', { ok: [] });
  c.answer('mods_search', { ok: [] });
  c.answer('cf_search', { ok: { available: false, results: [] } });
  c.answer('profile_game_versions', { ok: [{ id: '1.21.4', stable: true }, { id: '25w10a', stable: false }, { id: '1.20.1', stable: true }] });
  c.answer('modpack_search', { ok: { available: true, total: 2, results: PACKS } });
  c.answer('modpack_versions', { ok: PACK_VERSIONS });
  c.answer('instance_pack_cancel', { ok: null });
  c.answer('modpack_forget', { ok: null });
}

const settled = () => new Promise((r) => setTimeout(r, 400));
function later() {
  let settle;
  const promise = new Promise((r) => (settle = r));
  return { promise, settle };
}
const event = (step, extra = {}) => ({ step, stage: '', done: 0, total: 0, bytesDone: 0, bytesTotal: 0, netBytes: 0, ...extra });

async function openMods(page) {
  await page.locator('[data-screen="home"]').waitFor();
  await page.keyboard.press('Control+3');
  await page.locator('[data-screen="mods"] [data-tab="modpack"]').waitFor();
}

test('Mods → Modpacks: search, a pack, Install; the card follows the events; Show progress; ready and Play', async () => {
  const download = later();
  const run = later();
  const { page, problems, commands } = await kit.openPage((c) => {
    signedIn(c);
    c.answer(
      'modpack_download',
      { ok: { name: 'Skyblock Odyssey', manualUrl: 'https://example.test/sky/files' } },
      { error: 'The download server answered 503.' },
      { ok: { path: '/data/modpacks/odyssey.mrpack', name: 'Skyblock Odyssey', manualUrl: '' }, until: download.promise },
    );
    c.answer('instance_pack_inspect', { ok: INFO });
    c.answer('instance_pack_import', { ok: { id: 'skyblock-odyssey', name: 'Skyblock Odyssey', mc: '1.21.1', duplicates: ['sodium.jar'] }, until: run.promise });
    c.answer('get_instance', { ok: { optimizations: [] } });
    c.answer('launch', { ok: null });
  });
  await openMods(page);
  await page.locator('[data-tab="modpack"]').click();
  await page.locator('[data-pack="sky"]').waitFor();
  await page.locator('[data-search]').fill('  sky ');
  const searched = await commands.waitForCalls('modpack_search', 2);
  assert.equal(searched.at(-1).query, 'sky');
  assert.deepEqual(await page.locator('[data-filter="mc"] option').allTextContents(), ['Any version', '1.21.4', '1.20.1']);
  await settled();
  await shot(page, 'modpacks-browser');

  // First the pack that CurseForge hands out only on its site, then a failed download, then one that runs.
  const install = async () => {
    await page.locator('[data-pack="sky"]').click();
    await page.locator('[data-version="v1"] input:checked').waitFor();
    await page.locator('[data-install]').click();
  };
  await page.locator('[data-pack="sky"]').click();
  await page.locator('[data-version="v1"] input:checked').waitFor();
  await settled();
  await shot(page, 'modpacks-details');
  await page.locator('[data-install]').click();
  await page.locator('[data-manual-pack]').waitFor();
  await settled();
  await shot(page, 'pack-manual-pack');
  await page.locator('[data-open-page]').click();
  assert.deepEqual((await commands.waitForCalls('window.open')).at(-1), { url: 'https://example.test/sky/files' });
  await page.locator('.modal-layer .btn', { hasText: 'Close' }).click();
  await page.waitForFunction(() => !window.__quarvenTest.PackJob.request);

  await install();
  await page.locator('[data-pack-card="error"]').waitFor();
  await settled();
  await shot(page, 'pack-card-error');
  await page.locator('[data-pack-card] [data-show]').click();
  await page.locator('[data-pack-full="error"]').waitFor();
  await page.getByText('The download server answered 503.').waitFor();
  await settled();
  await shot(page, 'pack-full-error');
  await page.locator('[data-retry]').click();
  await commands.waitForCalls('modpack_download', 3);
  await page.locator('[data-background]').click();
  await page.locator('[data-pack-card="running"]').waitFor();

  await emitUntil(page, 'instance-pack://import', event('download', { bytesDone: 24_000_000, bytesTotal: 48_000_000, netBytes: 24_000_000 }), () =>
    document.querySelector('[data-card-percent]')?.textContent === '5%',
  );
  download.settle();
  await commands.waitForCalls('instance_pack_import');
  assert.deepEqual(commands.callsOf('instance_pack_inspect'), [{ path: '/data/modpacks/odyssey.mrpack', asProfile: true }]);
  assert.deepEqual(commands.callsOf('instance_pack_import'), [
    { path: '/data/modpacks/odyssey.mrpack', name: 'Skyblock Odyssey', allowHosts: [], resume: null, asProfile: true },
  ]);
  await emit(page, 'instance-pack://import', event('minecraft', { stage: 'assets', bytesDone: 50, bytesTotal: 100, netBytes: 30_000_000, instance: 'skyblock-odyssey' }));
  await page.locator('[data-card-percent]', { hasText: '42%' }).waitFor();
  await page.getByText('Installing Minecraft 1.21.1').waitFor();
  await settled();
  await shot(page, 'pack-card-running');

  await page.locator('[data-pack-card] [data-show]').click();
  await page.locator('[data-pack-full="running"] svg.ring').waitFor();
  for (const name of ['fabric-api.jar', 'sodium-extra.jar', 'skyblock-core.jar'])
    await emit(page, 'instance-pack://import', event('files', { done: 1, total: 95, finished: name, netBytes: 40_000_000 }));
  assert.deepEqual(await page.locator('[data-finished]').allTextContents(), ['skyblock-core.jar', 'sodium-extra.jar', 'fabric-api.jar']);
  assert.deepEqual(await page.locator('[data-step].done').evaluateAll((l) => l.map((e) => e.dataset.step)), ['download', 'create', 'minecraft']);
  await page.getByText('Downloading 95 mods and packs').waitFor();
  await settled();
  await shot(page, 'pack-full-running');

  run.settle();
  await page.getByText('Skyblock Odyssey is ready').waitFor();
  await page.waitForFunction(() => window.__quarvenTest.PackJob.busy === false);
  await page.locator('[data-pack-full="done"] [data-play]').click();
  assert.deepEqual((await commands.waitForCalls('launch')).at(-1), { mc: 'skyblock-odyssey', server: null });
  await page.locator('[data-screen="home"]').waitFor();
  assert.deepEqual(commands.callsOf('modpack_forget'), []);
  assert.deepEqual(problems, []);
  await page.close();
});

test('a pack file over the Mods page: summaries, hosts, a failed import resumed, and hand downloads placed by a drop', async () => {
  const failing = later();
  const hosts = { ...INFO, fileName: 'frontier.zip', name: 'Frontier', profile: false, foreignHosts: ['files.example.test', 'cdn.example.test'], customJars: ['frontier-core.jar'] };
  const { page, problems, commands } = await kit.openPage((c) => {
    signedIn(c);
    c.answer('instance_pack_inspect', { ok: { ...INFO, profile: false } }, { ok: { ...INFO, fileName: 'broken.zip', problem: 'loader' } }, { ok: hosts });
    c.answer(
      'instance_pack_import',
      { error: 'Mod server answered 500.', until: failing.promise },
      { ok: { id: 'frontier', name: 'Frontier', mc: '1.21.1', duplicates: [], manual: [manualFile(11, 'Better Caves'), manualFile(12, 'Night Sky')] } },
    );
    c.answer('instance_pack_manual_place', { ok: { placed: ['better-caves.jar'], unmatched: [], left: [manualFile(12, 'Night Sky')] } });
  });
  await openMods(page);
  // Each pick is the browser's file chooser; the file goes to the program, which reads it from
  // where it keeps it.
  const pick = async (act, name) => {
    const [chooser, done] = await Promise.all([page.waitForEvent('filechooser'), act()]);
    await chooser.setFiles({ name, mimeType: 'application/zip', buffer: Buffer.from(`pack ${name}`) });
    return done;
  };
  const inspected = async (n) => basename((await commands.waitForCalls('instance_pack_inspect', n))[n - 1].path);

  assert.equal(await pick(() => page.evaluate(() => window.__quarvenTest.startPackJob()), 'odyssey.mrpack'), true);
  await page.locator('[data-summary] [data-name]').waitFor();
  assert.equal(await inspected(1), 'odyssey.mrpack');
  await settled();
  await shot(page, 'pack-summary');
  await pick(() => page.locator('[data-pick-other]').click(), 'broken.zip');
  await page.locator('[data-problem="loader"]').waitFor();
  assert.equal(await inspected(2), 'broken.zip');
  await settled();
  await shot(page, 'pack-summary-problem');
  await pick(() => page.locator('[data-pick-other]').click(), 'frontier.zip');
  await page.locator('[data-foreign]').waitFor();
  assert.deepEqual(uploadsLeft(kit.dataDir), ['frontier.zip'], 'a new pick lets the one before go');
  assert.equal(await page.locator('[data-import]').isDisabled(), true);
  await page.locator('[data-allow-hosts]').check();
  await settled();
  await shot(page, 'pack-summary-hosts');
  await page.locator('[data-import]').click();

  await emitUntil(page, 'instance-pack://import', event('create', { done: 1, total: 1, instance: 'frontier' }), () =>
    document.querySelector('[data-step="create"].current') !== null,
  );
  failing.settle();
  await page.locator('[data-pack-full="error"]').waitFor();
  await page.locator('[data-retry]').click();
  const calls = await commands.waitForCalls('instance_pack_import', 2);
  assert.deepEqual(
    calls.map((a) => [a.resume, a.allowHosts, basename(a.path)]),
    [
      [null, ['files.example.test', 'cdn.example.test'], 'frontier.zip'],
      ['frontier', ['files.example.test', 'cdn.example.test'], 'frontier.zip'],
    ],
  );
  await page.getByText('2 files have to be downloaded by hand').first().waitFor();
  await settled();
  await shot(page, 'pack-done-manual');

  await dragFiles(page, [{ name: 'better-caves.jar', data: 'a jar' }]);
  const [placed] = await commands.waitForAnswers('instance_pack_manual_place');
  assert.deepEqual([placed.id, placed.paths.map((p) => basename(p))], ['frontier', ['better-caves.jar']]);
  assert.equal(placed.paths[0].startsWith(join(kit.dataDir, 'uploads')), true);
  await page.getByText('1 file put in place').waitFor();
  await page.getByText('1 file has to be downloaded by hand').first().waitFor();
  await settled();
  assert.deepEqual(commands.callsOf('mods_add_files'), []);
  await until(() => uploadsLeft(kit.dataDir).join() === 'frontier.zip', 'the placed file goes; the pack stays while its dialog is open');
  assert.deepEqual(problems, []);
  await page.close();
});
