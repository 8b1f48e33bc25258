// Creating a server with its progress (the hosting commands scripted), then a server's settings,
// server.properties and deletion through the real back end on files the test lays out.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pngPixels, startKit, emit, shot, answerSignedIn } from './support/kit.mjs';

const ALEX = { id: '069a79f444e94726a5befca90e38aaf5', name: 'Alex' };
const VERSIONS = { recommended: ['1.21.4'], versions: [{ mc: '1.21.4', installed: true }], instances: [] };
const TUNNEL = { supported: true, linked: false, linking: false, agent: 'off' };
const MC = { paper: ['1.21.4', '1.21.1'], fabric: ['1.21.4', '1.20.1'], vanilla: ['1.21.4'], purpur: ['1.21.4'], neoforge: ['1.21.1'] };
const PRACTICE = { id: 'practice', name: 'Practice Bot', version: '2.1', description: 'Fight a bot that learns.', mc: '1.21.4', loader: 'fabric', recommendedRamMb: 12_288, minRamMb: 12_288, size: 48_000_000 };
const CREATED = { id: 'survival', name: 'Survival', loader: 'fabric', mc: '1.21.4', ramMb: 4096, port: 25570, status: 'stopped', players: [], eulaAccepted: false, public: false };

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
}

async function openServers(page) {
  await page.locator('[data-screen="home"]').waitFor();
  await page.keyboard.press('Control+5');
  await page.locator('[data-screen="servers"]').waitFor();
}

test('creating a server: type, version, name, progress, then its console', async () => {
  let release;
  const held = new Promise((r) => (release = r));
  const { page, problems, commands } = await kit.openPage((c) => {
    signedIn(c);
    c.answer('hosting_list', { ok: [] });
    c.answer('system_info', { ok: { os: 'linux', totalMemoryMb: 16_000 } });
    c.answer('hosting_versions', { by: (a) => ({ ok: MC[a.loader] }) });
    c.answer('hosting_templates', { ok: [PRACTICE] });
    c.answer('hosting_free_port', { ok: 25570 });
    c.answer('hosting_create', { ok: CREATED, until: held });
  });
  await openServers(page);
  await page.getByRole('button', { name: 'Create server' }).first().click();
  const dialog = page.getByRole('dialog');
  await dialog.locator('[data-version]').waitFor();
  await commands.waitForAnswers('hosting_free_port');
  await dialog.locator('[data-software="fabric"]').click();
  await dialog.locator('[data-version] option', { hasText: '1.20.1' }).waitFor({ state: 'attached' });
  await dialog.locator('[data-version]').selectOption('1.21.4');
  await dialog.locator('[data-field="name"]').fill('Survival');
  await dialog.locator('[data-field="ram"]').fill('12288');
  await dialog.locator('[data-ram-warn]', { hasText: "this computer's 15.6 GB" }).waitFor();
  await page.waitForTimeout(400);
  await shot(page, 'servers-create-custom');
  await dialog.getByRole('tab', { name: 'From template' }).click();
  await dialog.locator('[data-template="practice"]').click();
  await dialog.locator('[data-ram-warn]').waitFor();
  await shot(page, 'servers-create-template');
  await dialog.getByRole('tab', { name: 'Server type' }).click();
  await dialog.locator('[data-field="ram"]').fill('4096');

  await dialog.getByRole('button', { name: 'Create', exact: true }).click();
  await commands.waitForCalls('hosting_create');
  assert.deepEqual(commands.callsOf('hosting_create'), [
    { req: { name: 'Survival', loader: 'fabric', mc: '1.21.4', ramMb: 4096, port: 25570, templateId: null, templateFile: null } },
  ]);
  await dialog.locator('[data-progress]', { hasText: 'Setting up the server…' }).waitFor();
  await emit(page, 'hosting://progress', { id: 'survival', message: 'Downloading Fabric', done: 42, total: 100 });
  await dialog.locator('[data-progress]', { hasText: 'Downloading Fabric 42%' }).waitFor();
  assert.equal(await dialog.locator('[data-footer="cancel"]').isDisabled(), true);
  await page.waitForTimeout(300);
  await shot(page, 'servers-create-progress');

  release();
  await page.locator('[data-dashboard="survival"]').waitFor();
  await dialog.waitFor({ state: 'detached' });
  assert.equal(await page.locator('[data-tab="console"]').getAttribute('aria-selected'), 'true');
  await page.waitForFunction(() => window.__quarvenTest.toasts.some((t) => t.text === 'Survival is ready. Start it when you are.'));
  assert.deepEqual(problems, []);
  await page.close();
});

const PROPERTIES = [
  '#Minecraft server properties',
  '#Written by the server',
  'server-port=25565',
  'motd=A Minecraft Server',
  'max-players=20',
  'gamemode=survival',
  '# the world',
  'difficulty=easy',
  'level-name=world',
  'view-distance=10',
  'pvp=true',
  'online-mode=true',
  'spawn-monsters=true',
];

function layOut(id, name, port) {
  const dir = join(kit.dataDir, 'hosted-servers', id);
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'quarven-server.json'), JSON.stringify({ id, name, loader: 'paper', mc: '1.21.4', ramMb: 2048, port, created: 1 }));
  writeFileSync(join(dir, 'server.properties'), PROPERTIES.join('\n') + '\n');
  return dir;
}

test('settings, server.properties and deletion on the real files', async () => {
  const dir = layOut('lobby', 'Lobby', 25565);
  layOut('creative', 'Creative', 25566);
  const propsFile = () => readFileSync(join(dir, 'server.properties'), 'utf8').trimEnd().split('\n');
  const { page, problems, commands } = await kit.openPage((c) => signedIn(c));
  await openServers(page);
  await page.getByRole('button', { name: 'Open Lobby' }).click();
  await page.locator('[data-tab="settings"]').click();
  const rules = page.locator('[data-card="rules"]');
  await rules.locator('[data-act="saveRules"]:not([disabled])').waitFor();
  await rules.locator('[data-field="motd"]').fill('Welcome, friends');
  await rules.locator('[data-field="maxPlayers"]').fill('30');
  // A number field is the page's plain field: hovered and focused it shows no engine spinners,
  // only its digits on the left and its own background to the right.
  const distance = rules.locator('[data-field="viewDistance"]');
  await distance.hover();
  await distance.focus();
  const { width, height, px } = await pngPixels(page, await distance.screenshot());
  const at = (x, y) => px.slice((y * width + x) * 4, (y * width + x) * 4 + 3);
  const inside = at(width - 6, Math.floor(height / 2));
  let marked = 0;
  for (let y = 4; y < height - 4; y++)
    for (let x = width - 30; x < width - 4; x++) if (at(x, y).some((c, i) => Math.abs(c - inside[i]) > 12)) marked++;
  assert.equal(marked, 0, 'nothing drawn at the right of the number field');
  await rules.locator('[data-act="saveRules"]').click();
  await commands.waitForAnswers('hosting_set_properties');
  await page.waitForFunction(() => window.__quarvenTest.toasts.some((t) => t.text === 'Saved.'));
  const afterRules = PROPERTIES.map((l) => (l.startsWith('motd=') ? 'motd=Welcome, friends' : l.startsWith('max-players=') ? 'max-players=30' : l));
  assert.deepEqual(propsFile(), afterRules);
  await page.waitForTimeout(300);
  await shot(page, 'servers-settings');

  await page.locator('[data-tab="properties"]').click();
  const view = page.getByRole('textbox', { name: 'Value of view-distance' });
  await view.fill('12');
  await page.getByRole('button', { name: 'Add', exact: true }).click();
  await page.locator('[data-prop-row="new"] [data-prop-key]').fill('spawn-protection');
  await page.locator('[data-prop-row="new"] [data-prop-value]').fill('0');
  await page.locator('[data-field="filter"]').fill('view');
  await shot(page, 'servers-properties-filtered');
  await page.locator('[data-act="saveProps"]').click();
  await commands.waitForAnswers('hosting_set_properties', 2);
  assert.deepEqual(commands.callsOf('hosting_set_properties')[1].props, [
    { key: 'view-distance', value: '12' },
    { key: 'spawn-protection', value: '0' },
  ]);
  assert.deepEqual(propsFile(), [...afterRules.map((l) => (l === 'view-distance=10' ? 'view-distance=12' : l)), 'spawn-protection=0']);

  await page.locator('[data-tab="settings"]').click();
  await page.locator('[data-card="danger"] [data-act="delete"]').click();
  const dialog = page.getByRole('dialog');
  await dialog.locator('[data-field="confirmName"]').fill('lobby');
  assert.equal(await dialog.locator('[data-footer="delete"]').isDisabled(), true);
  await dialog.locator('[data-field="confirmName"]').fill('Lobby');
  await page.waitForTimeout(300);
  await shot(page, 'servers-delete');
  await dialog.locator('[data-footer="delete"]').click();
  await commands.waitForAnswers('hosting_delete');
  await page.locator('[data-server="creative"]').waitFor();
  assert.equal(existsSync(dir), false);
  assert.equal(await page.locator('[data-server="lobby"]').count(), 0);
  await page.waitForFunction(() => window.__quarvenTest.toasts.some((t) => t.text === 'Lobby was deleted.'));
  assert.deepEqual(problems, []);
  await page.close();
});
