// Presence and the Social card in Chromium: a game run through launch events from the test
// build's e2e_emit, its log read for the server, what friends and Discord are told; then the
// Social settings. Sign-in, versions, friends, chat, social and Discord commands are scripted.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startKit, emit, emitUntil, shot, answerSignedIn, pageTexts } from './support/kit.mjs';

const ALEX = { id: '069a79f444e94726a5befca90e38aaf5', name: 'Alex' };
const VERSIONS = {
  recommended: ['1.21.4'],
  versions: [{ mc: '1.21.4', installed: true }],
  instances: [{ id: '1.21.4@pvp', mc: '1.21.4', name: 'PvP', installed: true }],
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
  c.answer('friends_sync', { ok: { friends: [], incoming: [], outgoing: [], invites: [] } });
  c.answer('chat_sync', { ok: { latest: 0, unread: {}, blocked: [], muted: null, messages: [] } });
  c.answer('friends_presence', { ok: null });
  c.answer('discord_presence', { ok: null });
  c.answer('social_settings', { ok: { shareServer: true } });
  c.answer('social_set_share_server', { by: ({ shareServer }) => ({ ok: { shareServer } }) });
  c.answer('discord_settings', { ok: { enabled: true } });
  c.answer('discord_set_enabled', { error: 'The Discord setting could not be written.' });
}

const waitForCall = async (commands, cmd, match) => {
  for (let i = 0; i < 400; i++) {
    if (commands.callsOf(cmd).some(match)) return commands.callsOf(cmd);
    await new Promise((r) => setTimeout(r, 25));
  }
  throw new Error(`no ${cmd} call as expected: ${JSON.stringify(commands.callsOf(cmd))}`);
};

test('a run tells friends and Discord the server from the log; the Social card saves its switches', async () => {
  const { page, problems, commands } = await kit.openPage(signedIn);
  await page.locator('.hero .play').waitFor();
  assert.deepEqual(await commands.waitForCalls('discord_presence'), [{ presence: { mc: null } }]);

  const startedAt = Date.now() - 30_000;
  await emitUntil(page, 'launch://state', { state: 'running', mc: '1.21.4@pvp', startedAt, adopted: true }, () =>
    window.__quarvenTest.GameState.phase === 'running',
  );
  await emit(page, 'launch://log', { line: '[Render thread/INFO]: Connecting to play.example.net, 25565' });
  await waitForCall(commands, 'friends_presence', (a) => a.server === 'play.example.net');
  const discord = await waitForCall(commands, 'discord_presence', (a) => a.presence.server === 'play.example.net');
  assert.deepEqual(discord.at(-1), { presence: { mc: '1.21.4', server: 'play.example.net', startedAt } });

  await emit(page, 'launch://log', { line: '[Render thread/INFO]: Lost connection: Timed out' });
  await commands.waitForCalls('friends_presence', 3);
  await emit(page, 'launch://state', { state: 'exited', code: 0, crashed: false });
  await commands.waitForCalls('friends_presence', 4);
  await waitForCall(commands, 'discord_presence', (a, i) => i > 0 && a.presence.mc === null);
  assert.deepEqual(commands.callsOf('friends_presence'), [
    { server: '', mc: '1.21.4' },
    { server: 'play.example.net', mc: '1.21.4' },
    { server: '', mc: '1.21.4' },
    { server: '', mc: '' },
  ]);
  assert.deepEqual(commands.callsOf('discord_presence').at(-1), { presence: { mc: null } });

  await page.locator('[data-page="settings"]').click();
  await page.locator('[data-screen="settings"] [data-shown]').waitFor();
  await page.locator('input[type="search"]').fill('server');
  await page.locator('[data-section="connected"]').waitFor();
  assert.deepEqual(await page.locator('[data-section]').allInnerTexts(), ['Storage', 'Social']);
  await page.waitForTimeout(300);
  await shot(page, 'settings-search-server');
  await page.locator('input[type="search"]').fill('');
  await page.locator('[data-section="connected"]').click();

  const share = page.getByRole('switch', { name: "Show friends which server I'm on" });
  const discordSwitch = page.getByRole('switch', { name: 'Show on Discord' });
  await page.waitForFunction(() => document.querySelectorAll('[data-card="social"] [role="switch"]:not([disabled])').length === 2);
  await page.waitForTimeout(300);
  await shot(page, 'settings-social');

  await share.click();
  assert.deepEqual(await commands.waitForCalls('social_set_share_server'), [{ shareServer: false }]);
  await page.waitForFunction(() => document.querySelector('[data-row="shareServer"] [role="switch"]').getAttribute('aria-checked') === 'false');

  await discordSwitch.click();
  await page.getByText("Couldn't save the Discord setting").waitFor();
  assert.deepEqual(commands.callsOf('discord_set_enabled'), [{ enabled: false }]);
  assert.equal(await discordSwitch.getAttribute('aria-checked'), 'true');

  const { texts } = await pageTexts(page, [
    'social.title',
    'social.discord',
    'social.shareServer',
    'social.shareServerHint',
    'social.tour',
    'social.tourAgain',
    'social.discordSaveFailed',
    'social.shareSaveFailed',
  ]);
  assert.deepEqual(texts, {
    'social.title': 'Social',
    'social.discord': 'Show on Discord',
    'social.shareServer': "Show friends which server I'm on",
    'social.shareServerHint':
      "While you play, friends see the server you're on and can join you from their launcher. When it's off, they only see that you're online.",
    'social.tour': 'Quick tour',
    'social.tourAgain': 'Show the tour again',
    'social.discordSaveFailed': "Couldn't save the Discord setting",
    'social.shareSaveFailed': "Couldn't save the setting",
  });
  assert.deepEqual(problems, []);
  await page.close();
});
