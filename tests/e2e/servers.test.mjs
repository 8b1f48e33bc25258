// The servers page in Chromium: sign-in, the version list, the hosting commands, the tunnel
// status and the launch scripted; state and console lines emitted through the back end.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startKit, emit, shot, answerSignedIn } from './support/kit.mjs';

const ALEX = { id: '069a79f444e94726a5befca90e38aaf5', name: 'Alex' };
const VERSIONS = {
  recommended: ['1.21.4'],
  versions: [
    { mc: '1.21.4', installed: true },
    { mc: '1.20.1', installed: true },
  ],
  instances: [],
};
const GB = 1024 * 1024 * 1024;
const PAPER = {
  id: 'lobby',
  name: 'Lobby',
  loader: 'paper',
  mc: '1.21.4',
  ramMb: 4096,
  port: 25565,
  status: 'stopped',
  players: [],
  eulaAccepted: true,
  public: false,
};
const FABRIC = { ...PAPER, id: 'modded', name: 'Modded', loader: 'fabric', mc: '1.20.1', ramMb: 6144, port: 25566, status: 'running', players: ['Sam'], public: true };
const TUNNEL = { supported: true, linked: false, linking: false, agent: 'off' };

let kit;

before(async () => {
  kit = await startKit();
});

after(async () => {
  await kit?.close();
});

function signedIn(c, servers) {
  answerSignedIn(c, ALEX);
  c.answer('list_versions', { ok: VERSIONS });
  c.answer('get_settings', { ok: { lastVersion: '1.21.4' } });
  c.answer('servers_custom', { ok: [] });
  c.answer('playit_status', { ok: TUNNEL });
  c.answer('hosting_list', ...servers);
  c.answer('hosting_console', { ok: [] });
  c.answer('hosting_command', { ok: null });
  c.answer('hosting_stop', { ok: null });
  c.answer('hosting_kill', { ok: null });
}

const card = (page, id) => page.locator(`[data-server="${id}"]`);
const statusOf = (page, id) => card(page, id).getAttribute('data-status');

async function openServers(page) {
  await page.locator('[data-screen="home"]').waitFor();
  await page.keyboard.press('Control+5');
  await page.locator('[data-screen="servers"]').waitFor();
}

test('cards with live usage, a start through its events, the console and the controls', async () => {
  const { page, problems, commands } = await kit.openPage((c) => {
    signedIn(c, [{ ok: [PAPER, FABRIC] }]);
    c.answer('hosting_stats_all', { ok: [{ id: 'modded', pid: 7, startedAt: Date.now(), ramMaxMb: 6144, ramBytes: 1.5 * GB, cpu: 12.5, history: [] }] });
    c.answer('hosting_start', { ok: { ...PAPER, status: 'stopped' } });
  });
  await openServers(page);
  await card(page, 'modded').locator('[data-line="usage"]', { hasText: 'RAM 1.5 GB / 6 GB · CPU 13%' }).waitFor();
  assert.equal(await card(page, 'modded').locator('[data-line="running"]').textContent(), '1 player online · 6 GB · port 25566');
  await page.waitForTimeout(400);
  await shot(page, 'servers-cards');

  // Start: the answer still says stopped; the events bring "Starting", then "Running".
  await card(page, 'lobby').locator('[data-act="start"]').click();
  await commands.waitForAnswers('hosting_start');
  assert.deepEqual(commands.callsOf('hosting_start'), [{ id: 'lobby' }]);
  await emit(page, 'hosting://state', { id: 'lobby', status: 'starting', players: [], error: null });
  await card(page, 'lobby').locator('[data-badge="status"]', { hasText: 'Starting' }).waitFor();
  await emit(page, 'hosting://state', { id: 'lobby', status: 'running', players: ['Alex'], error: null });
  await card(page, 'lobby').locator('[data-badge="status"]', { hasText: 'Running' }).waitFor();
  assert.equal(await statusOf(page, 'lobby'), 'running');

  // The dashboard: console lines from events, a command sent with Enter and brought back.
  await page.getByRole('button', { name: 'Open Lobby' }).click();
  await page.locator('[data-dashboard="lobby"]').waitFor();
  await commands.waitForAnswers('hosting_console');
  for (const line of [
    '[12:00:01] [Server thread/INFO]: Starting minecraft server version 1.21.4',
    '[12:00:02] [Server thread/WARN]: Ambiguity between arguments',
    '[12:00:03] [Server thread/INFO]: Done (2.1s)! For help, type "help"',
  ])
    await emit(page, 'hosting://console', { id: 'lobby', line });
  await page.locator('[data-line-class="warn"]').waitFor();
  const input = page.locator('[data-command]');
  await input.fill('list');
  await input.press('Enter');
  await commands.waitForCalls('hosting_command');
  assert.deepEqual(commands.callsOf('hosting_command'), [{ id: 'lobby', command: 'list' }]);
  await emit(page, 'hosting://console', { id: 'lobby', line: '> list' });
  await emit(page, 'hosting://console', { id: 'lobby', line: '[12:00:05] [Server thread/INFO]: There are 1 of a max of 20 players online: Alex' });
  await page.locator('[data-line-class="command"]', { hasText: '> list' }).waitFor();
  assert.equal(await input.inputValue(), '');
  await input.press('ArrowUp');
  assert.equal(await input.inputValue(), 'list');
  await page.waitForTimeout(300);
  await shot(page, 'servers-dashboard-running');

  await page.locator('[data-act="stop"]').click();
  await commands.waitForCalls('hosting_stop');
  assert.deepEqual(commands.callsOf('hosting_stop'), [{ id: 'lobby' }]);
  await emit(page, 'hosting://state', { id: 'lobby', status: 'stopping', players: [], error: null });
  await page.locator('[data-act="forceStop"]').click();
  await page.locator('[data-act="forceStop"]', { hasText: 'Press again to force stop' }).waitFor();
  await shot(page, 'servers-force-stop-armed');
  assert.deepEqual(commands.callsOf('hosting_kill'), []);

  await page.getByRole('button', { name: 'All servers' }).click();
  await card(page, 'lobby').waitFor();
  assert.equal(await statusOf(page, 'lobby'), 'stopping');
  assert.deepEqual(problems, []);
  await page.close();
});

test('notices, the EULA before the first start, a stopped server with its error, and joining', async () => {
  const fresh = { ...PAPER, eulaAccepted: false };
  const { page, problems, commands } = await kit.openPage((c) => {
    signedIn(c, [{ error: "Couldn't read the servers folder." }, { ok: [] }, { ok: [fresh] }]);
    c.answer('hosting_accept_eula', { ok: { ...fresh, eulaAccepted: true } });
    c.answer('hosting_start', { error: 'Java 21 is needed for this server.' }, { ok: { ...PAPER, status: 'starting' } });
    c.answer('get_instance', { ok: { optimizations: [] } });
    c.answer('mods_check', { ok: [] });
    c.answer('launch', { ok: null });
  });
  await openServers(page);
  const error = page.locator('[data-notice="error"]');
  await error.waitFor();
  assert.match(await error.textContent(), /Couldn't load your servers.*Couldn't read the servers folder\./);
  await page.waitForTimeout(300);
  await shot(page, 'servers-error');
  await error.getByRole('button', { name: 'Try again' }).click();
  await page.locator('[data-notice="empty"]').waitFor();
  await shot(page, 'servers-empty');

  // The tunnel status changes: the list loads again and the new server is there.
  await emit(page, 'playit://state', TUNNEL);
  await card(page, 'lobby').waitFor();
  await card(page, 'lobby').locator('[data-act="start"]').click();
  await page.locator('[data-dashboard="lobby"]').waitFor();
  await page.locator('[data-dashboard] [data-act="start"]').click();
  const dialog = page.getByRole('dialog');
  await dialog.waitFor();
  await page.waitForTimeout(400);
  await shot(page, 'servers-eula');
  await dialog.getByRole('button', { name: 'I agree, start' }).click();
  await commands.waitForAnswers('hosting_start');
  assert.deepEqual([commands.callsOf('hosting_accept_eula'), commands.callsOf('hosting_start')], [[{ id: 'lobby' }], [{ id: 'lobby' }]]);
  await dialog.waitFor({ state: 'detached' });
  await page.waitForFunction(() => window.__quarvenTest.toasts.some((t) => t.text === 'Java 21 is needed for this server.'));

  // The server stopped with an error: the notice under the header.
  await emit(page, 'hosting://state', { id: 'lobby', status: 'stopped', players: [], error: 'The server stopped unexpectedly (exit code 1).' });
  await page.locator('[data-notice="serverError"]', { hasText: 'exit code 1' }).waitFor();
  await page.waitForTimeout(300);
  await shot(page, 'servers-dashboard-stopped-error');

  // Started again (the EULA is accepted now), running: Join with 1.21.4 on the local address.
  await page.locator('[data-dashboard] [data-act="start"]').click();
  await commands.waitForAnswers('hosting_start', 2);
  assert.equal(commands.callsOf('hosting_accept_eula').length, 1);
  await emit(page, 'hosting://state', { id: 'lobby', status: 'running', players: [], error: null });
  const join = page.locator('[data-act="join"]');
  await page.locator('[data-act="join"]:not([disabled])').waitFor();
  assert.equal(await page.locator('[data-join-choice]').inputValue(), '1.21.4');
  await join.click();
  await commands.waitForCalls('launch');
  assert.deepEqual(commands.callsOf('launch'), [{ mc: '1.21.4', server: 'localhost:25565' }]);
  assert.deepEqual(problems, []);
  await page.close();
});
