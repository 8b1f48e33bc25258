// The friends page and the chat in Chromium: sign-in, versions, the start of a game and the
// friends and chat commands scripted; the chat's pace through the page's clock.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startKit, shot, answerSignedIn } from './support/kit.mjs';

const ALEX = { id: '069a79f444e94726a5befca90e38aaf5', name: 'Alex' };
const SAM = { uuid: 'f7c77d999f154a66a87dc4a51ef30d19', name: 'Sam', online: true, server: 'play.example.net', mc: '1.21.4', vip: true };
const MIA = { uuid: '5b2f1e0c9d8a4b7e8f6a1c2d3e4f5a6b', name: 'Mia', online: true, mc: '1.20.1' };
const LEO = { uuid: '0d9e8f7a6b5c4d3e2f1a0b9c8d7e6f5a', name: 'Leo', online: false, supporter: true };
const KAI = { uuid: '8667ba71b85a4004af54457a9734eed7', name: 'Kai' };
const NED = { uuid: '1a2b3c4d5e6f4a7b8c9d0e1f2a3b4c5d', name: 'Ned' };
const JO = { uuid: '9c8b7a6f5e4d4c3b2a1f0e9d8c7b6a5f', name: 'Jo', address: 'jo.example.net', server: "Jo's world", mc: '1.20.1' };
const VERSIONS = {
  recommended: ['1.21.4'],
  versions: [
    { mc: '1.21.4', installed: true },
    { mc: '1.20.1', installed: true },
  ],
  instances: [],
};
// The service's order; the page ranks them Sam, Mia, Leo.
const LISTS = { friends: [LEO, MIA, SAM], incoming: [KAI], outgoing: [NED], invites: [JO] };

let kit;

before(async () => {
  kit = await startKit();
});

after(async () => {
  await kit?.close();
});

function signedIn(c, lists, chat) {
  answerSignedIn(c, ALEX);
  c.answer('list_versions', { ok: VERSIONS });
  c.answer('get_instance', { ok: { optimizations: [] } });
  c.answer('mods_check', { ok: [] });
  c.answer('launch', { ok: null });
  c.answer('cosmetics_get', { ok: {} });
  c.answer('friends_sync', { ok: lists });
  c.answer('friends_respond', { ok: { ...lists, incoming: [], friends: [...lists.friends, KAI] } });
  // The chat service: what each poll sees is the test's `chat` record at that moment.
  c.answer('chat_sync', { by: () => ({ ok: structuredClone(chat) }) });
  c.answer('chat_read', {
    by: ({ other }) => {
      delete chat.unread[other];
      return { ok: null };
    },
  });
}

const emptyChat = () => ({ latest: 0, unread: {}, blocked: [], muted: null, messages: [] });
const chatLine = (id, mine, text) => ({ id, with: SAM.uuid, mine, text, sent: Date.parse('2026-03-06T12:00:00Z') + id * 60_000 });

test('Ctrl+8 opens Friends: invite, request and friends ranked; Accept; Join on Sam goes home and starts the game there', async () => {
  const { page, problems, commands } = await kit.openPage((c) => signedIn(c, LISTS, emptyChat()));
  await page.locator('[data-body="shell"]').waitFor();
  await page.keyboard.press('Control+8');
  await page.locator('[data-screen="friends"] [data-friend]').first().waitFor();
  const sections = await page.locator('[data-section] h2').allInnerTexts();
  assert.deepEqual(
    sections.map((s) => s.replace(/\s+/g, ' ').trim()),
    ['Server invites 1', 'Requests for you 1', 'Friends 3', 'Sent requests 1'],
  );
  assert.deepEqual(await page.locator('[data-friend]').evaluateAll((cards) => cards.map((c) => c.getAttribute('data-friend'))), [
    SAM.uuid,
    MIA.uuid,
    LEO.uuid,
  ]);
  await page.getByText("invites you to Jo's world on 1.20.1").waitFor();
  await page.waitForTimeout(500);
  await shot(page, 'friends-page');

  await page.locator(`[data-friend="${LEO.uuid}"]`).getByRole('button', { name: 'Remove Leo' }).click();
  await page.getByRole('dialog', { name: 'Remove Leo?' }).waitFor();
  await page.waitForTimeout(400);
  await shot(page, 'friends-remove-dialog');
  await page.getByRole('button', { name: 'Keep' }).click();
  await page.getByRole('dialog').waitFor({ state: 'detached' });

  // The first notices check (seconds after sign-in) loads the lists again: once it has, the
  // states put in below stay until the page itself loads.
  await commands.waitForAnswers('friends_sync', 2);
  await page.evaluate(() => {
    const t = window.__quarvenTest;
    t.CommunityCache.friends = { friends: [], incoming: [], outgoing: [], invites: [] };
  });
  await page.getByText('No friends yet').waitFor();
  await shot(page, 'friends-empty');
  await page.evaluate(() => {
    const t = window.__quarvenTest;
    t.CommunityCache.friends = null;
    t.CommunityCache.friendsError = "Couldn't reach the Quarven website. Check your internet connection.";
  });
  await page.getByText("Couldn't load your friends").waitFor();
  await shot(page, 'friends-load-error');
  await page.getByRole('button', { name: 'Try again' }).click();
  await page.locator(`[data-friend="${SAM.uuid}"]`).waitFor();

  await page.getByRole('button', { name: 'Accept' }).click();
  await page.getByText('You and Kai are friends now.').waitFor();
  assert.deepEqual(commands.callsOf('friends_respond'), [{ action: 'accept', other: KAI.uuid }]);

  await page.locator(`[data-friend="${SAM.uuid}"]`).getByRole('button', { name: 'Join' }).click();
  assert.deepEqual(await commands.waitForCalls('launch'), [{ mc: '1.21.4', server: 'play.example.net' }]);
  assert.equal(await page.evaluate(() => window.__quarvenTest.AppState.page), 'home');
  assert.deepEqual(problems, []);
  await page.close();
});

test('chat: the first poll puts the unread on the badge, Message reads them, a sent line and a later one show without a toast', async () => {
  const chat = { ...emptyChat(), latest: 2, unread: { [SAM.uuid]: 2 } };
  const older = Array.from({ length: 50 }, (_, i) => chatLine(10 + i, i % 3 === 0, `Line ${10 + i}`));
  const { page, problems, commands } = await kit.openPage(
    (c) => {
      signedIn(c, { ...LISTS, incoming: [], invites: [] }, chat);
      c.answer('chat_history', { ok: older }, { ok: [chatLine(8, false, 'The very first one'), chatLine(9, true, 'And mine')] });
      c.answer('chat_send', { by: ({ text }) => ({ ok: chatLine(70, true, text) }) });
    },
    { beforeLoad: (p) => p.clock.install() },
  );
  await page.locator('[data-body="shell"]').waitFor();
  const badge = page.locator('[data-page="friends"] [data-badge]');
  await badge.filter({ hasText: '2' }).waitFor();
  assert.deepEqual(commands.callsOf('chat_sync')[0], { after: -1 });

  await page.keyboard.press('Control+8');
  await page.locator(`[data-friend="${SAM.uuid}"] [data-unread]`).filter({ hasText: '2' }).waitFor();
  await page.getByRole('button', { name: 'Message Sam' }).click();
  await page.getByRole('dialog', { name: 'Sam' }).waitFor();
  assert.deepEqual(await commands.waitForCalls('chat_read'), [{ other: SAM.uuid }]);
  await badge.waitFor({ state: 'detached' });
  await page.getByRole('button', { name: 'Show older messages' }).waitFor();
  await page.waitForTimeout(400);
  await page.locator('[data-log]').evaluate((log) => (log.scrollTop = 0));
  await shot(page, 'chat-older');

  await page.getByRole('textbox', { name: 'Message Sam' }).fill('Hello Sam');
  await page.keyboard.press('Enter');
  await page.getByText('Hello Sam').waitFor();
  assert.deepEqual(commands.callsOf('chat_send'), [{ to: SAM.uuid, text: 'Hello Sam' }]);

  // The wait after the first poll is the long one; once it is over the open chat polls often.
  chat.latest = 71;
  chat.messages = [chatLine(71, false, 'Hi Alex!')];
  await page.clock.runFor(20_000);
  await page.getByText('Hi Alex!').waitFor();
  assert.equal(await page.getByText('New message from Sam').count(), 0);

  chat.blocked = [SAM.uuid];
  await page.clock.runFor(4_000);
  await page.getByText('You blocked Sam. Unblock them to write again.').waitFor();
  await shot(page, 'chat-blocked');
  chat.blocked = [];
  chat.muted = Date.parse('2026-12-31T12:00:00Z');
  await page.clock.runFor(4_000);
  await page.getByText(/You're muted until/).waitFor();
  await shot(page, 'chat-muted');
  chat.muted = null;
  await page.clock.runFor(4_000);
  await page.getByRole('textbox', { name: 'Message Sam' }).fill('x'.repeat(1950));
  await page.getByText('1950 / 2000').waitFor();
  await shot(page, 'chat-counter');
  assert.deepEqual(problems, []);
  await page.close();
});
