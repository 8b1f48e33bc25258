// The public tunnel on the servers page in Chromium: sign-in, the server list, the tunnel
// commands and the opener scripted; "playit://state" emitted through the back end.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startKit, emit, shot, answerSignedIn } from './support/kit.mjs';

const ALEX = { id: '069a79f444e94726a5befca90e38aaf5', name: 'Alex' };
const LOBBY = {
  id: 'lobby',
  name: 'Lobby',
  loader: 'paper',
  mc: '1.21.4',
  ramMb: 4096,
  port: 25565,
  status: 'running',
  players: [],
  eulaAccepted: true,
  public: false,
};
const CLAIM = 'https://playit.gg/claim/e2e-4711';
const NOT_LINKED = { supported: true, linked: false, linking: false, agent: 'off' };
const LINKING = { ...NOT_LINKED, linking: true, claimUrl: CLAIM };
const LINKED = { supported: true, linked: true, linking: false, agent: 'online' };
const ADDRESS = 'lobby-friends.joinmc.link:40123';
const TEXT_LINUX =
  "Linking from the launcher isn't available on Linux yet: make an agent on playit.gg and store its secret with secret-tool store --label='playit agent' service QuarvenLauncher account playit-agent-secret.";
const NOT_HERE =
  "Make public needs the playit agent, which isn't installed on this computer. Friends on the same network can still join with the local address.";

let kit;

before(async () => {
  kit = await startKit();
});

after(async () => {
  await kit?.close();
});

function signedIn(c, os, status, lists) {
  answerSignedIn(c, ALEX);
  c.answer('list_versions', { ok: { recommended: ['1.21.4'], versions: [{ mc: '1.21.4', installed: true }], instances: [] } });
  c.answer('get_settings', { ok: { lastVersion: '1.21.4' } });
  c.answer('servers_custom', { ok: [] });
  c.answer('system_info', { ok: { totalMemoryMb: 16384, javaReady: [], os, keyring: 'session' } });
  c.answer('playit_status', { ok: status });
  c.answer('hosting_list', ...lists);
  c.answer('hosting_console', { ok: [] });
  c.answer('hosting_stats', { ok: { id: 'lobby', pid: 1, startedAt: Date.now(), ramMaxMb: 4096, history: [] } });
  c.answer('hosting_stats_all', { ok: [] });
}

async function openServers(page) {
  await page.locator('[data-screen="home"]').waitFor();
  await page.keyboard.press('Control+5');
  await page.locator('[data-screen="servers"]').waitFor();
}

test('link, the agent online, a public address on the dashboard, copy, and the disconnect bar', async () => {
  const { page, problems, commands } = await kit.openPage((c) => {
    signedIn(c, 'windows', NOT_LINKED, [{ ok: [LOBBY] }, { ok: [LOBBY] }, { ok: [{ ...LOBBY, public: true, publicAddress: ADDRESS }] }]);
    c.answer('playit_link_start', { ok: LINKING });
    c.answer('plugin:opener|open_url', { ok: null });
  });
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
  await openServers(page);
  const account = page.locator('[data-card="tunnelAccount"]');
  await account.getByRole('button', { name: 'Link playit.gg' }).waitFor();
  await shot(page, 'tunnels-account-not-linked');

  await account.getByRole('button', { name: 'Link playit.gg' }).click();
  await commands.waitForAnswers('playit_link_start');
  assert.deepEqual(await commands.waitForCalls('plugin:opener|open_url'), [{ url: CLAIM }]);
  await account.getByRole('button', { name: 'Open the link again' }).waitFor();
  assert.equal(
    await account.locator('[data-text]').textContent(),
    'Finish in your browser: sign in or make a free account, then approve the agent.',
  );
  await shot(page, 'tunnels-account-linking');

  // The user approves in the browser: the back end says linked.
  const asked = commands.callsOf('hosting_list').length;
  await emit(page, 'playit://state', LINKED);
  await page.locator('.toast', { hasText: 'playit.gg is linked.' }).waitFor();
  await commands.waitForCalls('hosting_list', asked + 1);
  await account.locator('[data-badge="agent"]', { hasText: 'Agent online' }).waitFor();
  await account.getByRole('button', { name: 'Disconnect playit.gg' }).waitFor();
  await shot(page, 'tunnels-account-linked');

  // Disconnect asks first; Cancel keeps the link.
  await account.getByRole('button', { name: 'Disconnect playit.gg' }).click();
  await account.locator('[data-confirm-bar]').waitFor();
  await shot(page, 'tunnels-disconnect-bar');
  await account.locator('[data-confirm-bar]').getByRole('button', { name: 'Cancel' }).click();
  await account.locator('[data-confirm-bar]').waitFor({ state: 'detached' });
  assert.deepEqual(commands.callsOf('playit_disconnect'), []);

  // The server turned public elsewhere: a state event brings the list with its address.
  await emit(page, 'playit://state', LINKED);
  await page.getByRole('button', { name: 'Open Lobby' }).click();
  const card = page.locator('[data-card="public"]');
  await card.locator('[data-public-address]', { hasText: ADDRESS }).waitFor();
  assert.equal(await card.locator('[data-note]').textContent(), 'Online through playit.gg');
  await card.getByRole('button', { name: 'Copy' }).click();
  await page.locator('.toast', { hasText: `Copied ${ADDRESS}` }).waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), ADDRESS);
  await shot(page, 'tunnels-public-address');
  assert.deepEqual(problems, []);
  await page.close();
});

test('on Linux: without the agent every place says so and offers nothing; with it, the manual way and no Link', async () => {
  const unsupported = { ...NOT_LINKED, supported: false };
  const { page, problems } = await kit.openPage((c) => signedIn(c, 'linux', unsupported, [{ ok: [LOBBY] }]));
  await openServers(page);
  const account = page.locator('[data-card="tunnelAccount"]');
  await account.locator('[data-text]', { hasText: NOT_HERE }).waitFor();
  assert.equal(await account.getByRole('button').count(), 0);
  await shot(page, 'tunnels-account-unsupported');

  await page.getByRole('button', { name: 'Open Lobby' }).click();
  const card = page.locator('[data-card="public"]');
  await card.locator('[data-note]', { hasText: NOT_HERE }).waitFor();
  assert.equal(await card.getByRole('button').count(), 0);

  // The agent program appears: the manual sentence, still no Link.
  await emit(page, 'playit://state', NOT_LINKED);
  await card.getByRole('button', { name: 'Make public' }).waitFor();
  await page.getByRole('button', { name: 'All servers' }).click();
  await account.locator('[data-text]', { hasText: TEXT_LINUX }).waitFor();
  assert.equal(await account.getByRole('button').count(), 0);
  assert.deepEqual(problems, []);
  await page.close();
});
