// A server's files and its plugins in Chromium: the files through the real back end on a server
// folder the test lays out; the plugins with the content commands scripted.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startKit, emit, shot, answerSignedIn } from './support/kit.mjs';

const ALEX = { id: '069a79f444e94726a5befca90e38aaf5', name: 'Alex' };
const VERSIONS = { recommended: ['1.21.4'], versions: [{ mc: '1.21.4', installed: true }], instances: [] };
const TUNNEL = { supported: true, linked: false, linking: false, agent: 'off' };
const RECORD = { id: 'lobby', name: 'Lobby', loader: 'paper', mc: '1.21.4', ramMb: 2048, port: 25565 };
const PROPERTIES = 'motd=A Minecraft Server\nmax-players=20\n';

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
  c.answer('get_settings', { ok: { lastVersion: '1.21.4' } });
  c.answer('servers_custom', { ok: [] });
  c.answer('playit_status', { ok: TUNNEL });
  c.answer('hosting_console', { ok: [] });
  c.answer('hosting_stats_all', { ok: [] });
  c.answer('hosting_stats', { ok: null });
}

async function openDashboard(page, tab) {
  await page.locator('[data-screen="home"]').waitFor();
  await page.keyboard.press('Control+5');
  await page.getByRole('button', { name: 'Open Lobby' }).click();
  await page.locator('[data-dashboard="lobby"]').waitFor();
  await page.locator(`[data-tab="${tab}"]`).click();
}

const toastShown = (page, text) => page.waitForFunction((t) => window.__quarvenTest.toasts.some((x) => x.text === t), text);

test('files: a text file edited and saved with its old copy kept, a binary one closed, folders through the path bar', async () => {
  const folder = join(kit.dataDir, 'hosted-servers', 'lobby');
  mkdirSync(join(folder, 'world'), { recursive: true });
  writeFileSync(join(folder, 'quarven-server.json'), JSON.stringify(RECORD));
  writeFileSync(join(folder, 'eula.txt'), 'eula=true\n');
  writeFileSync(join(folder, 'server.properties'), PROPERTIES);
  writeFileSync(join(folder, 'server.jar'), Buffer.from([0x50, 0x4b, 0x03, 0x04, 0, 0, 0xff, 0xfe]));
  writeFileSync(join(folder, 'world', 'level.dat'), Buffer.from([0x1f, 0x8b, 8, 0, 0, 0]));

  const { page, problems, commands } = await kit.openPage(signedIn);
  await openDashboard(page, 'files');
  const rows = page.locator('[data-entry]');
  await page.locator('[data-entry="server.properties"]').waitFor();
  assert.deepEqual(commands.callsOf('hosting_files'), [{ id: 'lobby', path: '' }]);
  assert.deepEqual(await rows.evaluateAll((els) => els.map((e) => [e.dataset.entry, e.disabled])), [
    ['world', false],
    ['eula.txt', false],
    ['server.jar', true],
    ['server.properties', false],
  ]);
  await page.waitForTimeout(300);
  await shot(page, 'servers-files-list');

  // The editor: an edit, Save, the new text in the file and the old one in the .bak copy.
  await page.locator('[data-entry="server.properties"]').click();
  const editor = page.getByRole('textbox', { name: 'server.properties' });
  await editor.waitFor();
  assert.equal(await editor.inputValue(), PROPERTIES);
  const save = page.getByRole('button', { name: 'Save' });
  assert.equal(await save.isDisabled(), true);
  const edited = PROPERTIES.replace('max-players=20', 'max-players=8');
  await editor.fill(edited);
  assert.equal(await save.isDisabled(), false);
  await save.scrollIntoViewIfNeeded();
  await page.waitForTimeout(200);
  await shot(page, 'servers-files-editor-changes');
  await save.click();
  await commands.waitForAnswers('hosting_file_write');
  await toastShown(page, 'Saved.');
  assert.equal(readFileSync(join(folder, 'server.properties'), 'utf8'), edited);
  assert.equal(readFileSync(join(folder, 'server.properties.bak'), 'utf8'), PROPERTIES);
  assert.equal(await save.isDisabled(), true);

  // Into "world" (the editor closes) and back to the root through the path bar.
  await page.getByRole('button', { name: 'Close' }).click();
  await page.locator('[data-entry="world"]').click();
  await page.locator('[data-entry="level.dat"][disabled]').waitFor();
  assert.deepEqual(await page.locator('[data-pathbar] > *').allTextContents(), ['Lobby', '/', 'world']);
  await page.locator('[data-crumb="root"]').click();
  await page.locator('[data-entry="server.properties"]').waitFor();
  assert.deepEqual(
    commands.callsOf('hosting_files').map((a) => a.path),
    ['', 'world', ''],
  );
  assert.deepEqual(problems, []);
  await page.close();
});

test('plugins: installed items and hits while running, a search after a pause, Add, a switch off, Remove pressed twice', async () => {
  const server = { ...RECORD, status: 'running', players: [], eulaAccepted: true, public: false };
  const luckperms = { file: 'LuckPerms.jar', name: 'LuckPerms', version: '5.7.3', description: 'A permissions plugin', iconUrl: '', enabled: true };
  const essentials = { file: 'EssentialsX.jar', name: 'EssentialsX', version: '2.21.0', description: 'Essential commands', iconUrl: '', enabled: true };
  const hit = (slug, name, downloads, installed = false) => ({ slug, name, description: `${name} for Paper servers`, iconUrl: '', downloads, installed });
  const { page, problems, commands } = await kit.openPage((c) => {
    signedIn(c);
    c.answer('hosting_list', { ok: [server] });
    c.answer('hosting_content_list', { ok: [essentials] });
    c.answer('hosting_content_search', {
      by: ({ query }) =>
        query === 'luckp'
          ? { ok: [hit('luckperms', 'LuckPerms', 2_500_000)] }
          : { ok: [hit('essentialsx', 'EssentialsX', 12_000_000, true), hit('luckperms', 'LuckPerms', 2_500_000), hit('chunky', 'Chunky', 1_499)] },
    });
    c.answer('hosting_content_add', { ok: [essentials, luckperms] });
    c.answer('hosting_content_toggle', { ok: [{ ...essentials, file: 'EssentialsX.jar.disabled', enabled: false }, luckperms] });
    c.answer('hosting_content_remove', { ok: [{ ...essentials, file: 'EssentialsX.jar.disabled', enabled: false }] });
  }, { beforeLoad: (p) => p.clock.install() });
  await openDashboard(page, 'content');
  await page.locator('[data-hit="chunky"]').waitFor();
  assert.deepEqual(commands.callsOf('hosting_content_search'), [{ id: 'lobby', query: '' }]);
  assert.equal((await page.locator('[data-note="running"]').textContent()).trim(), 'Stop the server to remove or turn off plugins and mods.');
  assert.equal(await page.getByRole('switch', { name: 'Turn off EssentialsX' }).isDisabled(), true);
  await page.waitForTimeout(300);
  await shot(page, 'servers-content-running');

  // A search after a pause: one call for all the letters. The page's clock stands while the keys
  // go in, so a slow machine's typing is not taken for pauses.
  const field = page.getByRole('searchbox', { name: 'Search plugins' });
  await page.clock.pauseAt(Date.now() + 1000);
  await field.pressSequentially('luc');
  await page.clock.runFor(100);
  await field.pressSequentially('kp');
  await page.clock.runFor(400);
  await page.clock.resume();
  await commands.waitForAnswers('hosting_content_search', 2);
  await page.locator('[data-hit="chunky"]').waitFor({ state: 'detached' });
  assert.deepEqual(commands.callsOf('hosting_content_search').map((a) => a.query), ['', 'luckp']);

  // Adding works while running; the restart note says so.
  await page.locator('[data-hit="luckperms"] [data-act="add"]').click();
  await page.locator('[data-hit="luckperms"] [data-added]').waitFor();
  assert.deepEqual(commands.callsOf('hosting_content_add'), [{ id: 'lobby', slug: 'luckperms', name: 'LuckPerms', iconUrl: '' }]);
  await toastShown(page, 'LuckPerms added. Restart the server to load it.');
  await page.locator('[data-item="LuckPerms.jar"]').waitFor();

  // Stopped: a switch off, then a remove that asks by a second press.
  await emit(page, 'hosting://state', { id: 'lobby', status: 'stopped', players: [], error: null });
  await page.locator('[data-note="running"]').waitFor({ state: 'detached' });
  await page.getByRole('switch', { name: 'Turn off EssentialsX' }).click();
  await page.getByRole('switch', { name: 'Turn on EssentialsX' }).waitFor();
  assert.deepEqual(commands.callsOf('hosting_content_toggle'), [{ id: 'lobby', file: 'EssentialsX.jar', enabled: false }]);
  await page.getByRole('button', { name: 'Remove LuckPerms' }).click();
  const armed = page.getByRole('button', { name: 'Press again to remove LuckPerms' });
  await armed.waitFor();
  await page.waitForTimeout(200);
  await shot(page, 'servers-content-remove-armed');
  assert.deepEqual(commands.callsOf('hosting_content_remove'), []);
  const searches = commands.callsOf('hosting_content_search').length;
  // The press stays armed for 3 s, which the screenshot can outlast on a loaded machine: the
  // first press is then made again.
  if (!(await armed.isVisible())) await page.getByRole('button', { name: 'Remove LuckPerms' }).click();
  await armed.click();
  await page.locator('[data-item="LuckPerms.jar"]').waitFor({ state: 'detached' });
  assert.deepEqual(commands.callsOf('hosting_content_remove'), [{ id: 'lobby', file: 'LuckPerms.jar' }]);
  await commands.waitForAnswers('hosting_content_search', searches + 1);
  await page.locator('[data-hit="luckperms"] [data-act="add"]').waitFor();
  assert.deepEqual(problems, []);
  await page.close();
});
