// The public tunnel on the servers page in Chromium: sign-in, the server list, the tunnel
// commands and the opener scripted; "playit://state" emitted through the back end.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startKit, emit, emitUntil, shot, answerSignedIn } from './support/kit.mjs';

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
const WAITING = 'Waiting for playit.gg to give the address…';
const VOICE = {
  id: 'voice',
  name: 'Simple Voice Chat',
  port: 24454,
  protocol: 'udp',
  kind: 'voicechat',
  address: 'lobby-voice.ply.gg:51234',
};
const NOT_LINKED_TEXT = 'Link a free playit.gg account to make your servers public without touching your router.';
const WAITING_TEXT = 'Finish in your browser: sign in or make a free account, then approve the agent.';
const EXPIRED = 'The link code ran out before it was approved. Try linking again.';
const NOT_HERE =
  "Make public needs the playit.gg agent, which isn't installed on this computer. Friends on the same network can still join with the local address.";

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

// Toasts cover the cards' lower right: closed before a screenshot.
// A toast may time out on its own meanwhile, so each round takes whichever is still there.
async function dismissToasts(page) {
  const close = page.locator('.toast').getByRole('button', { name: 'Dismiss' }).first();
  while (await page.locator('.toast').count()) await close.click({ timeout: 2000 }).catch(() => {});
}

test('link, Make public in the settings, the address in both places, copy, the voice-chat port, the disconnect bar, Link from the settings', async () => {
  // The list as the back end has it now: the steps below change it.
  let listed = LOBBY;
  const { page, problems, commands } = await kit.openPage((c) => {
    signedIn(c, 'windows', NOT_LINKED, [{ by: () => ({ ok: [listed] }) }]);
    c.answer('playit_link_start', { ok: LINKING });
    c.answer('playit_set_public', { ok: { ...LOBBY, public: true } });
    c.answer('playit_add_port', { by: () => ({ ok: listed }) });
  });
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
  await openServers(page);
  const account = page.locator('[data-card="tunnelAccount"]');
  await account.getByRole('button', { name: 'Link playit.gg' }).waitFor();
  await shot(page, 'tunnels-account-not-linked');

  // The back end opens the browser itself; the card offers the address again.
  await account.getByRole('button', { name: 'Link playit.gg' }).click();
  await commands.waitForAnswers('playit_link_start');
  await account.getByRole('link', { name: CLAIM }).waitFor();
  assert.equal(await account.locator('[data-text]').textContent(), WAITING_TEXT);
  assert.deepEqual(commands.callsOf('window.open'), []);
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

  // The dashboard's address card leads to the settings section, where the switch makes it public.
  await page.getByRole('button', { name: 'Open Lobby' }).click();
  const card = page.locator('[data-card="public"]');
  await card.locator('[data-note]', { hasText: 'Only you and your network can join.' }).waitFor();
  await card.getByRole('button', { name: 'Make public' }).click();
  const settings = page.locator('[data-card="makePublic"]');
  const toggle = settings.getByRole('switch', { name: 'Make public' });
  // Focus lands on the switch after the click, and its ring shows where it landed.
  await page.waitForFunction(() => document.activeElement?.matches('[data-switch="public"]'));
  assert.equal(await toggle.evaluate((el) => getComputedStyle(el).outlineStyle), 'solid');
  await shot(page, 'tunnels-make-public-focus');
  assert.equal(await toggle.getAttribute('aria-checked'), 'false');
  assert.equal(await page.locator('[data-card="extraPorts"]').count(), 0);
  await toggle.click();
  assert.deepEqual(await commands.waitForCalls('playit_set_public'), [{ id: 'lobby', public: true }]);
  await settings.locator('[data-waiting]', { hasText: WAITING }).waitFor();
  await card.locator('[data-note]', { hasText: WAITING }).waitFor();
  assert.equal(await toggle.getAttribute('aria-checked'), 'true');

  // The tunnel gets its address: a state event brings the list with it to both places.
  listed = { ...LOBBY, public: true, publicAddress: ADDRESS };
  await emit(page, 'playit://state', LINKED);
  await settings.locator('[data-public-address]', { hasText: ADDRESS }).waitFor();
  assert.equal(
    await settings.locator('[data-share]').textContent(),
    'Share this address with your friends. It stays the same next time.',
  );
  await card.locator('[data-public-address]', { hasText: ADDRESS }).waitFor();
  assert.equal(await card.locator('[data-note]').textContent(), 'Online through playit.gg');
  await card.getByRole('button', { name: 'Copy' }).click();
  await page.locator('.toast', { hasText: `Copied ${ADDRESS}` }).waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), ADDRESS);
  await shot(page, 'tunnels-public-address');
  await dismissToasts(page);
  await page.evaluate(() => navigator.clipboard.writeText(''));
  await settings.getByRole('button', { name: 'Copy' }).click();
  await page.locator('.toast', { hasText: `Copied ${ADDRESS}` }).waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), ADDRESS);
  await dismissToasts(page);
  await settings.scrollIntoViewIfNeeded();
  await shot(page, 'tunnels-make-public-address');

  // More ports follow the card: the voice-chat chip adds its port and goes.
  const ports = page.locator('[data-card="extraPorts"]');
  const presets = () => ports.locator('[data-preset]').evaluateAll((chips) => chips.map((c) => c.textContent.trim()));
  assert.deepEqual(await presets(), ['Simple Voice Chat', 'Geyser (Bedrock)', 'BlueMap', 'Dynmap']);
  listed = { ...listed, extraPorts: [VOICE] };
  await ports.getByRole('button', { name: 'Simple Voice Chat' }).click();
  assert.deepEqual(await commands.waitForCalls('playit_add_port'), [
    { id: 'lobby', name: 'Simple Voice Chat', port: 24454, protocol: 'udp', kind: 'voicechat' },
  ]);
  await ports.locator('[data-voice-hint]').waitFor();
  assert.equal(await ports.locator('[data-port-proto]').textContent(), 'UDP 24454');
  assert.equal(await ports.locator('[data-port-address]').textContent(), VOICE.address);
  assert.deepEqual(await presets(), ['Geyser (Bedrock)', 'BlueMap', 'Dynmap']);
  await ports.scrollIntoViewIfNeeded();
  await shot(page, 'tunnels-more-ports');

  // The service forgets the agent: the ports go and the card's own Link links through the page.
  await emit(page, 'playit://state', NOT_LINKED);
  await settings.locator('[data-need-link]', { hasText: 'Link a free playit.gg account first.' }).waitFor();
  await ports.waitFor({ state: 'detached' });
  assert.equal(await settings.getByRole('switch').count(), 0);
  await settings.getByRole('button', { name: 'Link playit.gg' }).click();
  await commands.waitForAnswers('playit_link_start', 2);
  assert.deepEqual(problems, []);
  await page.close();
});

test('on Linux: without the agent every place says so and offers nothing; with it, Link in both places', async () => {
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
  await page.locator('[data-tab="settings"]').click();
  const settings = page.locator('[data-card="makePublic"]');
  await settings.locator('[data-text]', { hasText: NOT_HERE }).waitFor();
  const toggle = settings.getByRole('switch', { name: 'Make public' });
  assert.deepEqual(
    await toggle.evaluate((s) => [s.getAttribute('aria-checked'), s.disabled, s.title]),
    ['false', true, NOT_HERE],
  );
  assert.equal(await settings.locator('[data-below]').count(), 0);

  // The agent program appears: linking is offered in both places.
  await emitUntil(page, 'playit://state', NOT_LINKED, () =>
    [...document.querySelectorAll('[data-card="public"] button')].some((b) => b.textContent.includes('Make public')),
  );
  await settings.locator('[data-need-link]', { hasText: 'Link a free playit.gg account first.' }).waitFor();
  assert.equal(await settings.getByRole('switch').count(), 0);
  await settings.getByRole('button', { name: 'Link playit.gg' }).waitFor();
  await page.getByRole('button', { name: 'All servers' }).click();
  await account.locator('[data-text]', { hasText: NOT_LINKED_TEXT }).waitFor();
  assert.deepEqual(
    await account.getByRole('button').evaluateAll((buttons) => buttons.map((b) => b.textContent.trim())),
    ['Link playit.gg'],
  );
  assert.equal((await page.locator('[data-screen="servers"]').textContent()).includes('secret-tool'), false);
  assert.deepEqual(problems, []);
  await page.close();
});

test('on Linux the account card links: the claim link opens the browser again and copies, Cancel, a failed link with Try again, then linked', async () => {
  const { page, problems, commands } = await kit.openPage((c) => {
    signedIn(c, 'linux', NOT_LINKED, [{ ok: [LOBBY] }]);
    c.answer('playit_link_start', { ok: LINKING });
    c.answer('playit_link_cancel', { ok: NOT_LINKED });
  });
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
  await openServers(page);
  const account = page.locator('[data-card="tunnelAccount"]');
  const link = account.getByRole('button', { name: 'Link playit.gg' });
  await link.click();
  await commands.waitForAnswers('playit_link_start');

  // Linking: the words, a spinner, the address as a link with Copy, and Cancel.
  const claim = account.getByRole('link', { name: CLAIM });
  await claim.waitFor();
  assert.equal(await account.locator('[data-text]').textContent(), WAITING_TEXT);
  await account.locator('[data-spinner]').waitFor();
  assert.equal(await claim.getAttribute('title'), 'Open the link again');
  await shot(page, 'tunnels-linux-linking');
  await claim.click();
  assert.deepEqual(await commands.waitForCalls('window.open'), [{ url: CLAIM }]);
  assert.equal(page.url().startsWith(kit.address.split('?')[0]), true);
  await account.getByRole('button', { name: 'Copy' }).click();
  await page.locator('.toast', { hasText: 'Link copied. Open it in a browser to approve the agent.' }).waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), CLAIM);
  await dismissToasts(page);

  // Cancel: back to Link.
  await account.getByRole('button', { name: 'Cancel' }).click();
  await commands.waitForAnswers('playit_link_cancel');
  await link.waitFor();
  assert.equal(await claim.count(), 0);

  // An attempt that fails: its sentence on the card, and Try again starts another.
  await link.click();
  await commands.waitForAnswers('playit_link_start', 2);
  await claim.waitFor();
  await emitUntil(page, 'playit://state', { ...NOT_LINKED, linkError: EXPIRED }, (text) =>
    document.querySelector('[data-card="tunnelAccount"] [data-agent-error]')?.textContent.includes(text), EXPIRED);
  assert.equal(await account.locator('[data-text]').textContent(), NOT_LINKED_TEXT);
  await dismissToasts(page);
  await shot(page, 'tunnels-linux-link-failed');
  await account.getByRole('button', { name: 'Try again' }).click();
  await commands.waitForAnswers('playit_link_start', 3);
  await claim.waitFor();
  assert.equal(await account.locator('[data-agent-error]').count(), 0);

  // Approved in the browser: linked.
  await emit(page, 'playit://state', { ...LINKED, agent: 'off' });
  await page.locator('.toast', { hasText: 'playit.gg is linked.' }).waitFor();
  await account.locator('[data-text]', { hasText: "Linked. Turn on Make public in a server's settings." }).waitFor();
  await account.getByRole('button', { name: 'Disconnect playit.gg' }).waitFor();
  assert.equal(await claim.count(), 0);
  assert.deepEqual(commands.callsOf('window.open'), [{ url: CLAIM }]);
  assert.deepEqual(problems, []);
  await page.close();
});
