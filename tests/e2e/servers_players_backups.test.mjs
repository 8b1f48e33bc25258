// A hosted server's players and backups sections in Chromium. Players: the server list, the
// player lists, console commands and the friend lists scripted. Backups: through the real back
// end, on a stopped server folder the test writes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startKit, emit, shot, answerSignedIn } from './support/kit.mjs';

const ALEX = { id: '069a79f444e94726a5befca90e38aaf5', name: 'Alex' };
const VERSIONS = { recommended: ['1.21.4'], versions: [{ mc: '1.21.4', installed: true }], instances: [] };
const LOBBY = {
  id: 'lobby',
  name: 'Lobby',
  loader: 'paper',
  mc: '1.21.4',
  ramMb: 4096,
  port: 25565,
  status: 'running',
  players: ['Sam'],
  eulaAccepted: true,
  public: true,
  publicAddress: 'lobby.joinmc.link',
};
const EMPTY = { ops: [], whitelist: ['Sam'], banned: [], whitelistOn: false };
const FRIENDS = {
  friends: [
    { uuid: 'f1', name: 'Kai', online: false },
    { uuid: 'f2', name: 'Noor', online: true },
  ],
  incoming: [],
  outgoing: [],
  invites: [],
};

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
  c.answer('playit_status', { ok: { supported: true, linked: false, linking: false, agent: 'off' } });
  c.answer('hosting_console', { ok: [] });
  c.answer('hosting_stats_all', { ok: [] });
}

async function openSection(page, name, tab) {
  await page.locator('[data-screen="home"]').waitFor();
  await page.keyboard.press('Control+5');
  await page.getByRole('button', { name: `Open ${name}` }).click();
  await page.locator('[data-dashboard]').waitFor();
  await page.locator(`[data-tab="${tab}"]`).click();
}

const toastSaid = (page, text) => page.waitForFunction((t) => window.__quarvenTest.toasts.some((x) => x.text.startsWith(t)), text);

test('players: an operator by name, the lists read again, the whitelist switch, a friend invited, the starting notice', async () => {
  const { page, problems, commands } = await kit.openPage((c) => {
    signedIn(c);
    c.answer('hosting_list', { ok: [LOBBY] });
    c.answer('hosting_stats', { ok: { id: 'lobby', pid: 1, startedAt: Date.now(), ramMaxMb: 4096, history: [] } });
    c.answer('hosting_players', { ok: EMPTY }, { ok: { ...EMPTY, ops: ['Steve'] } }, { ok: { ...EMPTY, ops: ['Steve'], whitelistOn: true } });
    c.answer('hosting_command', { ok: null });
    c.answer('friends_sync', { ok: FRIENDS });
    c.answer('friends_invite', { ok: null });
  });
  await openSection(page, 'Lobby', 'players');
  await commands.waitForAnswers('hosting_players');
  await page.locator('[data-list="ops"] [data-empty]', { hasText: 'Nobody has operator rights.' }).waitFor();
  // Friends online first.
  await page.locator('[data-friend]').first().waitFor();
  assert.deepEqual(await page.locator('[data-friend] [data-name]').allTextContents(), ['Noor', 'Kai']);

  await page.locator('[data-field="name"]').fill('Steve');
  const sentAt = Date.now();
  await page.locator('[data-act="makeOp"]').click();
  await commands.waitForCalls('hosting_command');
  assert.deepEqual(commands.callsOf('hosting_command'), [{ id: 'lobby', command: 'op Steve' }]);
  assert.equal(await page.locator('[data-field="name"]').inputValue(), '');
  await commands.waitForCalls('hosting_players', 2);
  const waited = Date.now() - sentAt;
  assert.ok(waited >= 850 && waited < 3000, `lists asked again after ${waited} ms`);
  await page.locator('[data-list="ops"] [data-listed="Steve"]').waitFor();

  await page.locator('[data-switch="whitelist"]').click();
  await commands.waitForCalls('hosting_command', 2);
  assert.deepEqual(commands.callsOf('hosting_command')[1], { id: 'lobby', command: 'whitelist on' });
  await commands.waitForAnswers('hosting_players', 3);

  await page.locator('[data-friend="f1"] [data-act="invite"]').click();
  await page.locator('[data-friend="f1"] [data-invited]', { hasText: 'Invited' }).waitFor();
  assert.deepEqual(commands.callsOf('friends_invite'), [{ name: 'Kai', address: 'lobby.joinmc.link', mc: '1.21.4', server: 'Lobby' }]);
  await page.waitForTimeout(300);
  await shot(page, 'servers-players');

  await emit(page, 'hosting://state', { id: 'lobby', status: 'starting', players: [], error: null });
  await page.locator('[data-notice="starting"]').waitFor();
  assert.equal(await page.locator('[data-act="makeOp"]').isDisabled(), true);
  await page.waitForTimeout(300);
  await shot(page, 'servers-players-starting');
  assert.deepEqual(problems, []);
  await page.close();
});

test('backups: made, restored after a second press, deleted, and a schedule saved, on disk', async () => {
  const folder = join(kit.dataDir, 'hosted-servers', 'lobby');
  mkdirSync(join(folder, 'world'), { recursive: true });
  const record = { id: 'lobby', name: 'Lobby', loader: 'vanilla', mc: '1.21.4', ramMb: 2048, port: 25565, created: 1 };
  writeFileSync(join(folder, 'quarven-server.json'), JSON.stringify(record));
  writeFileSync(join(folder, 'server.properties'), 'motd=Lobby\n');
  writeFileSync(join(folder, 'world', 'level.dat'), 'first');
  const zips = () => readdirSync(join(folder, 'backups')).filter((n) => n.endsWith('.zip')).sort();

  const { page, problems, commands } = await kit.openPage(signedIn);
  await openSection(page, 'Lobby', 'backups');
  await page.locator('[data-none]', { hasText: 'No backups yet.' }).waitFor();

  await page.getByRole('button', { name: 'Back up now' }).click();
  await commands.waitForAnswers('hosting_backup_create');
  await page.locator('[data-backup]').first().waitFor();
  const [made] = zips();
  assert.match(made ?? '', /\.zip$/);
  await toastSaid(page, 'Backup made.');

  // The world changes; the restore brings back the backup and keeps how it was.
  writeFileSync(join(folder, 'world', 'level.dat'), 'second');
  const restore = page.locator(`[data-backup="${made}"] [data-act="restore"]`);
  await restore.click();
  await page.locator(`[data-backup="${made}"] [data-act="restore"]`, { hasText: 'Replace the server?' }).waitFor();
  await page.waitForTimeout(200);
  await shot(page, 'servers-backups-armed');
  await restore.click();
  await commands.waitForAnswers('hosting_backup_restore');
  await toastSaid(page, 'Server restored.');
  const auto = page.locator('[data-backup^="before-restore"]');
  await auto.waitFor();
  assert.match(await auto.locator('[data-size]').textContent(), / · made before a restore$/);
  assert.equal(readFileSync(join(folder, 'world', 'level.dat'), 'utf8'), 'first');

  const remove = page.locator(`[data-backup="${made}"] [data-act="delete"]`);
  await remove.click();
  await page.locator(`[data-backup="${made}"] [data-act="delete"]`, { hasText: 'Remove?' }).waitFor();
  await remove.click();
  await commands.waitForAnswers('hosting_backup_delete');
  await page.locator(`[data-backup="${made}"]`).waitFor({ state: 'detached' });
  assert.equal(existsSync(join(folder, 'backups', made)), false);
  assert.equal(zips().length, 1);

  await page.locator('[data-field="backupHours"]').selectOption('6');
  await commands.waitForAnswers('hosting_set_schedule');
  assert.deepEqual(JSON.parse(readFileSync(join(folder, 'quarven-server.json'), 'utf8')).schedule, { backupHours: 6, keep: 5, restartHour: null });
  assert.equal(await page.locator('[data-field="keep"]').isDisabled(), false);
  await page.waitForTimeout(300);
  await shot(page, 'servers-backups');
  assert.deepEqual(problems, []);
  await page.close();
});
