// The in-game settings editor in Chromium: features switched and slid then saved, a search across
// categories, a profile edited and copied, an in-game friend added then discarded; screenshots of
// each, and the English texts of the editor.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startKit, shot, answerSignedIn } from './support/kit.mjs';

const ALEX = { id: '069a79f444e94726a5befca90e38aaf5', name: 'Alex' };
const SAM = { uuid: '1f2e3d4c5b6a79881f2e3d4c5b6a7988', name: 'Sam' };
const HOUR = 3600_000;
const NOW = Date.now();

const SCHEMA = {
  modules: [
    {
      id: 'zoom',
      name: 'Zoom',
      category: 'Utility',
      description: 'Look closer with a key.',
      tags: ['camera'],
      default: false,
      settings: [
        { id: 'zoomLevel', type: 'int', min: 1, max: 10, default: 4, description: 'How far it zooms.' },
        { id: 'smooth', type: 'bool', default: true },
        { id: 'corner', type: 'enum', values: ['TOP_LEFT', 'BOTTOM_RIGHT'], default: 'TOP_LEFT' },
        { id: 'tint', type: 'color', default: '#80FF0000' },
        { id: 'blocks', type: 'words', default: ['diamond_ore', 'ancient_debris'] },
        { id: 'speed', type: 'float', min: 0, max: 2, step: 0.05, default: 1.25 },
        { id: 'shape', type: 'vector' },
        { id: 'reset', type: 'action' },
      ],
    },
    { id: 'fullbright', name: 'Fullbright', category: 'Utility', description: 'See in the dark.', tags: ['light'], default: true },
    { id: 'reach', name: 'Reach Display', category: 'Combat', risky: true, description: 'Shows your hit distance.', tags: ['pvp', 'distance'] },
  ],
};
const CONFIG = {
  modules: { zoom: { enabled: true, future: { kept: 1 } } },
  profiles: { PvP: '{"modules":{"reach":{"enabled":false}},"note":"mine"}', Build: '{"modules":{}}' },
  friends: { u1: 'Kai' },
  theme: 'Neon',
  hud: { x: [1, 2] },
};

let kit;
before(async () => {
  kit = await startKit();
});
after(async () => {
  await kit?.close();
});

function account() {
  const state = {
    '/v1/me': { name: 'Alex', uuid: ALEX.id, sessionExpires: NOW + 30 * 24 * HOUR, backup: { saved: NOW - HOUR, bytes: 900 }, profiles: [{}, {}] },
    '/v1/me/profile': { public: true, showSetup: true, showFights: true, showFriends: true, showCosmetics: true, bio: '', banner: null },
    '/v1/me/leaderboard': { on: true },
    '/v1/me/links': { links: [], available: { discord: false, notices: false } },
    '/v1/me/config': { config: JSON.stringify(CONFIG), schema: SCHEMA, saved: NOW - HOUR, source: 'game' },
    [`/v1/me/lookup-name?name=Sam`]: SAM,
  };
  return {
    state,
    fill(c) {
      answerSignedIn(c, ALEX);
      c.answer('list_versions', { ok: { recommended: ['1.21.4'], versions: [{ mc: '1.21.4', installed: true }], instances: [], quarvenVersion: '2.3.0' } });
      c.answer('servers_custom', { ok: [] });
      c.answer('server_status', { ok: { reachable: false } });
      c.answer('me_get', { by: ({ path }) => (path in state ? { ok: state[path] } : { error: 'Not found on the Quarven website.', code: 'not-found' }) });
      c.answer('me_post', { by: () => ({ ok: {} }) });
    },
  };
}

const configPosts = (commands) => commands.callsOf('me_post').filter((a) => a.path === '/v1/me/config').map((a) => JSON.parse(a.body.config));

async function openTab(page, name) {
  await page.locator('[data-screen="home"]').waitFor();
  await page.locator('[data-account-button]').click();
  await page.getByRole('menuitem', { name: 'Quarven user settings' }).click();
  await page.locator('[data-screen="account"] [data-who]').waitFor();
  await page.getByRole('tab', { name, exact: true }).click();
}

test('Features: a switch and a slider bring the save bar; Save keeps unknown keys; a tag finds the other category', async () => {
  const { page, commands } = await kit.openPage(account().fill);
  await openTab(page, 'Features');
  await page.getByRole('switch', { name: 'Turn Fullbright on or off' }).click();
  await page.locator('[data-savebar]').waitFor();
  await page.getByRole('button', { name: 'Settings of Zoom' }).click();
  await page.getByRole('slider', { name: 'Zoom level' }).fill('7');
  await page.locator('[data-card="features"]').scrollIntoViewIfNeeded();
  await shot(page, 'account-features-expanded');
  await shot(page, 'account-setup-savebar');
  await page.getByRole('button', { name: 'Save', exact: true }).click();
  await commands.waitForAnswers('me_post');
  await page.locator('[data-savebar]').waitFor({ state: 'detached' });
  assert.deepEqual(configPosts(commands), [
    { ...CONFIG, modules: { zoom: { enabled: true, future: { kept: 1 }, settings: { zoomLevel: 7 } }, fullbright: { enabled: false } } },
  ]);
  await page.getByPlaceholder('Search features…').fill('distance');
  await page.getByText('Reach Display', { exact: true }).waitFor();
  assert.equal(await page.locator('[data-category].on').count(), 0);
  await shot(page, 'account-features-search');
  await page.close();
});

test('Profiles: Edit shows its features; a toggle there changes only that profile; Duplicate adds a copy', async () => {
  const { page, commands } = await kit.openPage(account().fill);
  await openTab(page, 'Profiles');
  await page.locator('[data-profile="PvP"] [data-edit]').click();
  await page.getByText('Editing the profile PvP', { exact: true }).waitFor();
  await shot(page, 'account-features-editing-profile');
  await page.getByRole('tab', { name: 'Combat 0/1' }).click();
  await page.getByRole('switch', { name: 'Turn Reach Display on or off' }).click();
  await page.getByRole('button', { name: 'Save', exact: true }).click();
  await commands.waitForAnswers('me_post');
  const [sent] = configPosts(commands);
  assert.deepEqual(JSON.parse(sent.profiles.PvP), { modules: { reach: { enabled: true } }, note: 'mine' });
  assert.deepEqual({ ...sent, profiles: { ...sent.profiles, PvP: CONFIG.profiles.PvP } }, CONFIG);
  await page.getByRole('tab', { name: 'Profiles', exact: true }).click();
  await page.locator('[data-profile="PvP"] [data-duplicate]').click();
  await page.locator('[data-profile="PvP copy"]').waitFor();
  await page.locator('[data-profile="Build"] [data-rename]').click();
  await page.getByRole('textbox', { name: 'New name for Build' }).fill('Build 2');
  await shot(page, 'account-profiles-renaming');
  await page.close();
});

test('In-game Friends: adding Sam asks the lookup and lists him; Discard drops him', async () => {
  const { page, commands } = await kit.openPage(account().fill);
  await openTab(page, 'Friends');
  await page.getByPlaceholder('Minecraft name').fill('Sam');
  await page.getByRole('button', { name: 'Add friend', exact: true }).click();
  await page.locator('[data-friend] [data-name]', { hasText: 'Sam' }).waitFor();
  assert.ok(commands.callsOf('me_get').some((a) => a.path === '/v1/me/lookup-name?name=Sam'));
  await shot(page, 'account-game-friends');
  await page.getByRole('button', { name: 'Discard', exact: true }).click();
  await page.locator('[data-friend] [data-name]', { hasText: 'Sam' }).waitFor({ state: 'detached' });
  assert.deepEqual(await page.locator('[data-friend] [data-name]').allTextContents(), ['Kai']);
  await page.close();
});

const ENGLISH = {
  'me.features.title': 'Features',
  'me.features.editingTitle': 'Features of {name}',
  'me.features.search': 'Search features…',
  'me.features.editingProfile': 'Editing the profile {name}',
  'me.features.backToSetup': 'Back to your current setup',
  'me.features.noSchema':
    "Your game hasn't sent its feature list yet. Open Minecraft with Quarven 1.11.0 or newer and Cloud Backup on, then come back.",
  'me.features.noMatch': 'No feature matches.',
  'me.features.risky': '(may not be allowed)',
  'me.features.riskyHint': 'Some servers may not allow this.',
  'me.features.settingsOf': 'Settings of {name}',
  'me.features.toggle': 'Turn {name} on or off',
  'me.features.opacity': 'Opacity',
  'me.features.onePerLine': 'One per line',
  'me.features.inGame': 'Change this one in game',
  'me.profiles.title': 'Profiles',
  'me.profiles.none': 'No profiles yet. Make one in game: Right Shift, then Profiles.',
  'me.profiles.loadsNext': 'Loads on next sync',
  'me.profiles.edit': 'Edit',
  'me.profiles.load': 'Load in game',
  'me.profiles.loadHint': 'Save, and your game switches to {name}.',
  'me.profiles.rename': 'Rename',
  'me.profiles.newName': 'New name for {name}',
  'me.profiles.taken': 'That name is taken.',
  'me.profiles.duplicate': 'Duplicate',
  'me.profiles.copyName': '{name} copy',
  'me.profiles.delete': 'Delete {name}',
  'me.profiles.deleteConfirm': "Delete the profile {name}? It's gone once you save.",
  'me.profiles.unreadable': "That profile can't be read.",
  'me.profiles.shareNote': 'To share a profile as a link, use Copy code in game or My Quarven on the website.',
  'me.friends.title': 'Friends in game',
  'me.friends.hint': 'Friends get a green name and are never treated as enemies. Save to send the list to your game.',
  'me.friends.quarvenFriends': 'Quarven friends and requests',
  'me.friends.placeholder': 'Minecraft name',
  'me.friends.add': 'Add friend',
  'me.friends.added': '{name} added. Save to keep it.',
  'me.friends.unknown': 'No Minecraft player called {name}.',
  'me.friends.badName': "That isn't a Minecraft name.",
  'me.friends.none': 'No friends yet.',
};

test('the English texts of the setup editor are word for word', async () => {
  const { page } = await kit.openPage(account().fill);
  const raw = await page.evaluate((keys) => Object.fromEntries(keys.map((k) => [k, window.__quarvenTest.tr(k)])), Object.keys(ENGLISH));
  assert.deepEqual(raw, ENGLISH);
  await page.close();
});
