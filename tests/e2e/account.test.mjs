// The account page in Chromium: reached from the account menu, the public profile's switches and
// look, Discord linked through the browser, Cloud Backup deleted after asking, screenshots of each,
// and the English texts of the page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startKit, shot, answerSignedIn } from './support/kit.mjs';

const ALEX = { id: '069a79f444e94726a5befca90e38aaf5', name: 'Alex' };
const HOUR = 3600_000;
const NOW = Date.now();

const ME = {
  name: 'Alex',
  uuid: ALEX.id,
  sessionExpires: NOW + 30 * 24 * HOUR,
  backup: { saved: NOW - 3 * HOUR, bytes: 18_432 },
  profiles: [{}, {}],
};
const PROFILE = {
  public: true,
  showSetup: true,
  showFights: true,
  showFriends: false,
  showCosmetics: true,
  bio: 'Crystal main, HUD tinkerer.',
  bioPending: false,
  banner: { kind: 'preset', value: 'nether' },
};
const LINKED = {
  links: [{ provider: 'discord', name: 'alex_plays', show: true, notify: true }],
  available: { discord: true, notices: true },
};
const NOT_LINKED = { links: [], available: { discord: true, notices: true } };
const CONFIG = JSON.stringify({
  modules: { zoom: { enabled: true } },
  profiles: { PvP: '{"modules":{}}', Build: '{"modules":{}}' },
  friends: { u1: 'Kai', u2: 'Sam' },
  theme: 'Neon',
});

let kit;

before(async () => {
  kit = await startKit();
});

after(async () => {
  await kit?.close();
});

// The account's answers by path, changed by the tests as the service would change.
function account(overrides = {}) {
  const state = {
    '/v1/me': ME,
    '/v1/me/profile': PROFILE,
    '/v1/me/leaderboard': { on: true },
    '/v1/me/links': NOT_LINKED,
    '/v1/me/config': { config: CONFIG, schema: { modules: [] }, saved: NOW - 3 * HOUR, source: 'game' },
    ...overrides,
  };
  const answerOf = (value) => (value && value.error ? { error: value.error, code: value.code } : { ok: value });
  return {
    state,
    fill(c) {
      answerSignedIn(c, ALEX);
      c.answer('list_versions', { ok: { recommended: ['1.21.4'], versions: [{ mc: '1.21.4', installed: true }], instances: [], quarvenVersion: '2.3.0' } });
      c.answer('servers_custom', { ok: [] });
      c.answer('server_status', { ok: { reachable: false } });
      c.answer('me_get', { by: ({ path }) => (path in state ? answerOf(state[path]) : { error: 'Not found on the Quarven website.', code: 'not-found' }) });
      c.answer('me_post', {
        by: ({ path, body }) => {
          if (path === '/v1/me/profile') return { ok: { ...state['/v1/me/profile'], ...body } };
          if (path === '/v1/me/profile/look') return { ok: { bioPending: true } };
          if (path === '/v1/me/backup/delete') {
            state['/v1/me'] = { ...ME, backup: null, profiles: [] };
            state['/v1/me/config'] = { error: 'No backup saved yet.', code: 'not-found' };
          }
          return { ok: {} };
        },
      });
      c.answer('me_download_backup', { ok: 'quarven-backup-2026-03-06.json' });
    },
  };
}

const scriptErrors = (problems) => problems.filter((p) => !p.startsWith('Failed to load resource'));
const posts = (commands, path) => commands.callsOf('me_post').filter((a) => a.path === path);
const switchOf = (page, label) => page.getByRole('switch', { name: label, exact: true });

async function openAccount(page) {
  await page.locator('[data-screen="home"]').waitFor();
  await page.locator('[data-account-button]').click();
  await page.getByRole('menuitem', { name: 'Quarven user settings' }).click();
  await page.locator('[data-screen="account"] [data-who]').waitFor();
  await page.locator('[data-card="profile"] [role="switch"]').first().waitFor();
  await page.locator('[data-card="links"] [data-not-linked], [data-card="links"] [data-linked]').first().waitFor();
  await page.locator('[data-card="backup"] [data-fact], [data-card="backup"] [data-none]').first().waitFor();
}

async function waitForToast(page, text) {
  await page.locator('.toast', { hasText: text }).first().waitFor();
}

test('the account menu opens the page; Public off posts the five switches; a bio and Ocean are saved', async () => {
  const a = account();
  const { page, problems, commands } = await kit.openPage(a.fill);
  await openAccount(page);
  assert.equal(await page.locator('[data-screen="account"] h1').first().textContent(), 'Quarven user settings');
  await shot(page, 'account-overview-public');

  await switchOf(page, 'Public').click();
  await waitForToast(page, 'Your profile is private.');
  assert.deepEqual(posts(commands, '/v1/me/profile').map((a) => a.body), [
    { public: false, showSetup: true, showFights: true, showFriends: false, showCosmetics: true },
  ]);
  assert.equal(await switchOf(page, 'Show my setup').getAttribute('aria-checked'), 'false');
  await shot(page, 'account-overview-private');

  await page.getByPlaceholder('One line about you (optional)').fill('  Crystal main, now on the ocean.  ');
  await page.getByRole('button', { name: 'Ocean', exact: true }).click();
  await page.getByRole('button', { name: 'Save look', exact: true }).click();
  await waitForToast(page, "Look saved. Your bio shows once it's reviewed.");
  assert.deepEqual(posts(commands, '/v1/me/profile/look').map((a) => a.body), [
    { bio: 'Crystal main, now on the ocean.', banner: { kind: 'preset', value: 'ocean' } },
  ]);
  await page.getByText('Waiting for review', { exact: true }).waitFor();
  await page.locator('[data-card="look"]').scrollIntoViewIfNeeded();
  await shot(page, 'account-bio-pending');
  assert.deepEqual(scriptErrors(problems), []);
  await page.close();
});

test('Connect Discord opens the links section, and coming back looks again once', async () => {
  const a = account();
  const { page, commands } = await kit.openPage(a.fill);
  await openAccount(page);
  await page.locator('[data-card="links"]').scrollIntoViewIfNeeded();
  await shot(page, 'account-links-not-linked');
  const linksLoads = () => commands.callsOf('me_get').filter((x) => x.path === '/v1/me/links').length;
  const before = linksLoads();
  await page.getByRole('button', { name: 'Connect Discord', exact: true }).click();
  await commands.waitForCalls('window.open');
  assert.match(commands.callsOf('window.open')[0].url, /^https:\/\/quarven\.net\/account#links$/);
  await page.getByText('Continue in your browser', { exact: true }).waitFor();
  a.state['/v1/me/links'] = LINKED;
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await page.locator('[data-card="links"] [data-linked]').waitFor();
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await page.waitForTimeout(300);
  assert.equal(linksLoads(), before + 1);
  await page.locator('[data-card="links"]').scrollIntoViewIfNeeded();
  await shot(page, 'account-links-linked');
  await page.close();
});

test('Delete backup asks, posts the delete and the card then says there is none', async () => {
  const a = account();
  const { page, commands } = await kit.openPage(a.fill);
  await openAccount(page);
  await page.locator('[data-card="backup"]').scrollIntoViewIfNeeded();
  await shot(page, 'account-backup');
  await page.getByRole('button', { name: 'Delete backup', exact: true }).click();
  const dialog = page.locator('[aria-modal="true"]');
  await dialog.getByText("Delete your cloud backup? Cloud Backup in game will make a new one if it's still on.").waitFor();
  await shot(page, 'account-backup-delete-dialog');
  await dialog.getByRole('button', { name: 'Delete backup', exact: true }).click();
  await page.locator('[data-card="backup"] [data-none]').waitFor();
  assert.deepEqual(posts(commands, '/v1/me/backup/delete').map((x) => x.body), [{}]);
  await page.locator('[data-card="backup"]').scrollIntoViewIfNeeded();
  await shot(page, 'account-backup-none');
  await page.close();
});

const ENGLISH = {
  'me.title': 'Quarven user settings',
  'me.subtitle': 'Everything from My Quarven on the website: your public profile, setup, achievements, credits and data.',
  'me.openWebsite': 'Open My Quarven on the website',
  'me.loadFailed': "Couldn't load your Quarven settings",
  'me.loggedInUntil': 'Logged in to My Quarven until {date}',
  'me.saveFailed': "Couldn't save",
  'me.setup.unsaved': 'Unsaved changes',
  'me.tab.overview': 'Overview',
  'me.tab.features': 'Features',
  'me.tab.profiles': 'Profiles',
  'me.tab.friends': 'Friends',
  'me.tab.fights': 'Fights',
  'me.tab.credits': 'Credits',
  'me.tab.achievements': 'Achievements',
  'me.tab.shares': 'Share links',
  'me.tab.gallery': 'Gallery',
  'me.tab.data': 'Your data',
  'me.profile.title': 'Public profile',
  'me.profile.view': 'View profile',
  'me.profile.public': 'Public',
  'me.profile.publicHint': "When it's off, nobody can see your profile.",
  'me.profile.setup': 'Show my setup',
  'me.profile.fights': 'Show my fights',
  'me.profile.friends': 'Show my friends',
  'me.profile.cosmetics': 'Show what I wear',
  'me.profile.board': 'Show me on the leaderboards',
  'me.profile.boardHint': 'Needs a public profile.',
  'me.profile.boardOn': 'You show on the leaderboards.',
  'me.profile.boardOff': "You're hidden from the leaderboards.",
  'me.profile.nowPublic': 'Your profile is public.',
  'me.profile.nowPrivate': 'Your profile is private.',
  'me.look.title': 'Look',
  'me.look.bioPlaceholder': 'One line about you (optional)',
  'me.look.ownColour': 'Your own colour',
  'me.look.save': 'Save look',
  'me.look.saved': 'Look saved.',
  'me.look.savedPending': "Look saved. Your bio shows once it's reviewed.",
  'me.look.refused': 'Not saved',
  'me.look.waiting': 'Waiting for review',
  'me.banner.nether': 'Nether',
  'me.banner.overworld': 'Overworld',
  'me.banner.end': 'The End',
  'me.banner.deep_dark': 'Deep Dark',
  'me.banner.cherry': 'Cherry Grove',
  'me.banner.ocean': 'Ocean',
  'me.setup.discard': 'Discard',
  'me.links.title': 'Linked accounts',
  'me.links.notConnected': 'not connected',
  'me.links.connect': 'Connect Discord',
  'me.links.notSetUp': "Discord linking isn't set up on the Quarven website yet.",
  'me.links.disconnected': 'Discord disconnected.',
  'me.links.show': 'Show on my profile',
  'me.links.shown': 'Your Discord shows on your profile.',
  'me.links.hidden': 'Your Discord is hidden.',
  'me.links.notify': 'Message me when Quarven updates',
  'me.links.notifyStop': 'Turn off',
  'me.links.notifyStart': 'Turn on',
  'me.links.notifyOff': 'No more update messages.',
  'me.links.browserTitle': 'Continue in your browser',
  'me.links.browserHint': "My Quarven opened in your browser. Log in there if it asks, then connect Discord. Come back here when you're done.",
  'me.backup.title': 'Cloud Backup',
  'me.backup.hint':
    'Your Quarven setup, profiles, friends and server presets, saved by Cloud Backup in game. Changes you make here reach the game within a few minutes (Cloud Backup must be on).',
  'me.backup.none':
    'No backup yet. Turn on Cloud Backup in Quarven (Utility tab) and it saves within a few minutes. Then you can edit everything here.',
  'me.backup.savedGame': 'last saved from the game',
  'me.backup.savedWebsite': 'last saved from the website',
  'me.backup.size': 'size',
  'me.backup.profiles': 'profiles',
  'me.backup.friends': 'friends',
  'me.backup.download': 'Download backup',
  'me.backup.downloaded': 'Saved as {file} in your Downloads folder.',
  'me.backup.delete': 'Delete backup',
  'me.backup.deleteConfirm': "Delete your cloud backup? Cloud Backup in game will make a new one if it's still on.",
  'me.backup.deleted': 'Backup deleted.',
  'me.setup.unsavedHint': 'You have unsaved changes',
  'me.setup.saved': 'Saved',
  'me.setup.savedHint': 'Your game picks it up within a few minutes.',
  'me.setup.saveFailed': "Couldn't save your setup",
  'common.none': 'None',
};

test('the English texts of the account page are word for word', async () => {
  const { page } = await kit.openPage(account().fill);
  const raw = await page.evaluate((keys) => Object.fromEntries(keys.map((k) => [k, window.__quarvenTest.tr(k)])), Object.keys(ENGLISH));
  assert.deepEqual(raw, ENGLISH);
  await page.close();
});
