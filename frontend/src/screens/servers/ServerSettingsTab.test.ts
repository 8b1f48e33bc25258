import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, deferred, fail } from '../../lib/testing/fakeBackend';
import { freshPage, settle, showScreen, toastsOf, $, $$, text } from '../../lib/testing/freshPage';
import { changedRows, filterRows, rowsOf } from './props';
import { readRules } from './rules';

vi.mock('../../lib/transport', async () => (await import('../../lib/testing/fakeBackend')).transport);

const SERVER = {
  id: 'lobby',
  name: 'Survival',
  loader: 'paper',
  mc: '1.21.4',
  ramMb: 4096,
  port: 25565,
  status: 'stopped',
  players: [] as string[],
  eulaAccepted: true,
  public: false,
};
const PROPS = [
  { key: 'server-port', value: '25565' },
  { key: 'motd', value: 'Hello' },
  { key: 'max-players', value: '12' },
  { key: 'pvp', value: 'false' },
  { key: 'spawn-protection', value: '16' },
];

const UNREADABLE_FILE = "server.properties can't be read, so its settings aren't shown.";
// As the page shows a back-end sentence: its first letter in upper case.
const UNREADABLE_FILE_SHOWN = "Server.properties can't be read, so its settings aren't shown.";

let close: (() => void) | null = null;

// Takes the shown screen away.
function closeScreen(): void {
  close?.();
  close = null;
}

async function openSection(tab: 'settings' | 'properties', server: object = {}, before?: (p: Awaited<ReturnType<typeof load>>) => unknown) {
  backend.answer('hosting_list', [{ ...structuredClone(SERVER), ...server }]);
  const p = await load();
  p.ServersView.selected = 'lobby';
  p.ServersView.tab = tab;
  p.registerServerSlot('settings', (await import('./ServerSettingsTab.svelte')).default);
  p.registerServerSlot('properties', (await import('./ServerPropertiesTab.svelte')).default);
  await before?.(p);
  close?.();
  const { default: ServersPage } = await import('./ServersPage.svelte');
  close = await showScreen(ServersPage);
  await settle();
  return p;
}
async function load() {
  const page = await freshPage();
  return { ...page, ...(await import('../../lib/state/servers.svelte')), ...(await import('./slots')) };
}

const field = (name: string, root: ParentNode = document) => $(`[data-field="${name}"]`, root) as HTMLInputElement;
const act = (name: string) => $(`[data-act="${name}"]`) as HTMLButtonElement;
const general = () => $('[data-card="general"]')!;
const rules = () => $('[data-card="rules"]')!;
async function click(el: HTMLElement | null) {
  el!.click();
  await settle();
  await settle();
}
async function type(el: HTMLInputElement | HTMLSelectElement, value: string) {
  el.value = value;
  el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
  await settle();
}

beforeEach(() => {
  backend.reset();
  localStorage.clear();
  vi.useFakeTimers();
  backend.answer('playit_status', fail('Unknown command.'));
  backend.answer('list_versions', { recommended: [], versions: [], instances: [] });
  backend.answer('get_settings', {});
  backend.answer('system_info', { totalMemoryMb: 16_000 });
  backend.answer('hosting_console', []);
  backend.answer('hosting_properties', structuredClone(PROPS));
});
afterEach(() => {
  closeScreen();
  vi.clearAllTimers();
  vi.useRealTimers();
});

describe('general card', () => {
  it.each([
    ['stopped', 'Saved.', false],
    ['running', 'Saved. Restart the server to use it.', true],
  ])('%s: blanks are no change; the saved record fills the fields; the toast says %s', async (status, toast, note) => {
    const p = await openSection('settings', { status });
    expect($('[data-next-start]', general()) !== null).toBe(note);
    await type(field('name', general()), '  Survival ');
    expect(act('saveGeneral').disabled).toBe(true);
    backend.answer('hosting_update', { ...SERVER, status, name: 'Survival 2', ramMb: 6144, port: 25570 });
    await type(field('name', general()), 'Survival 2!');
    await type(field('ram', general()), '6144');
    await click(act('saveGeneral'));
    expect(backend.callsOf('hosting_update')).toEqual([{ id: 'lobby', update: { name: 'Survival 2!', ramMb: 6144, port: 25565 } }]);
    expect([field('name', general()).value, field('ram', general()).value, field('port', general()).value]).toEqual(['Survival 2', '6144', '25570']);
    expect(act('saveGeneral').disabled).toBe(true);
    expect(text($('[data-name]'))).toBe('Survival 2');
    expect(toastsOf(p)).toEqual([['ok', null, toast]]);
  });

  it('Pick a free port counts its own port free; a failed save toasts the sentence and keeps the edit', async () => {
    backend.answer('hosting_free_port', 25566);
    backend.answer('hosting_update', fail('Pick a port from 1024 to 65535.'));
    const p = await openSection('settings');
    await click(act('freePort'));
    expect(backend.callsOf('hosting_free_port')).toEqual([{ except: 'lobby' }]);
    expect(field('port', general()).value).toBe('25566');
    await click(act('saveGeneral'));
    expect(toastsOf(p)).toEqual([['error', null, 'Pick a port from 1024 to 65535.']]);
    expect(field('port', general()).value).toBe('25566');
    // The memory warning above 70% of this computer's memory.
    await type(field('ram', general()), '11264');
    expect(text($('[data-ram-warn]', general()))).toContain('70%');
  });
});

describe('rules card', () => {
  it.each([
    ['missing keys give the defaults', [], { motd: 'A Minecraft Server', maxPlayers: 20, gamemode: 'survival', difficulty: 'easy', viewDistance: 10, pvp: true }],
    [
      'unreadable values give the defaults',
      [
        { key: 'max-players', value: 'abc' },
        { key: 'view-distance', value: '0' },
        { key: 'gamemode', value: 'hardcore' },
        { key: 'difficulty', value: '' },
        { key: 'pvp', value: 'False' },
      ],
      { motd: 'A Minecraft Server', maxPlayers: 20, gamemode: 'survival', difficulty: 'easy', viewDistance: 10, pvp: true },
    ],
    [
      'read values',
      [
        { key: 'max-players', value: '0' },
        { key: 'motd', value: '' },
        { key: 'view-distance', value: '16' },
        { key: 'gamemode', value: 'creative' },
        { key: 'difficulty', value: 'hard' },
        { key: 'pvp', value: 'false' },
      ],
      { motd: '', maxPlayers: 20, gamemode: 'creative', difficulty: 'hard', viewDistance: 16, pvp: false },
    ],
  ])('readRules: %s', (_n, props, expected) => {
    expect(readRules(props)).toEqual(expected);
  });

  it('Save sends exactly its six entries, in order, then loads again; a failed load shows why and keeps Save off', async () => {
    backend.answer('hosting_properties', fail(UNREADABLE_FILE), structuredClone(PROPS));
    backend.answer('hosting_set_properties', { ...SERVER });
    await openSection('settings');
    expect(act('saveRules').disabled).toBe(true);
    expect(text($('[data-props-error]', rules()))).toBe(UNREADABLE_FILE_SHOWN);
    await click($('[data-tab="console"]'));
    await click($('[data-tab="settings"]'));
    expect($('[data-props-error]')).toBeNull();
    expect([field('motd', rules()).value, field('maxPlayers', rules()).value]).toEqual(['Hello', '12']);
    expect($('[data-switch="pvp"]')!.getAttribute('aria-checked')).toBe('false');
    await type(field('motd', rules()), 'Welcome');
    await type($('[data-field="gamemode"]') as HTMLSelectElement, 'adventure');
    await click($('[data-switch="pvp"]'));
    await click(act('saveRules'));
    expect(backend.callsOf('hosting_set_properties')).toEqual([
      {
        id: 'lobby',
        props: [
          { key: 'motd', value: 'Welcome' },
          { key: 'max-players', value: '12' },
          { key: 'gamemode', value: 'adventure' },
          { key: 'difficulty', value: 'easy' },
          { key: 'view-distance', value: '10' },
          { key: 'pvp', value: 'true' },
        ],
      },
    ]);
    expect(backend.callsOf('hosting_properties')).toHaveLength(3);
  });

  it('a port saved in the general card is not set back by the next rules save', async () => {
    backend.answer('hosting_update', { ...SERVER, port: 25570 });
    backend.answer('hosting_set_properties', { ...SERVER, port: 25570 });
    await openSection('settings');
    await type(field('port', general()), '25570');
    await click(act('saveGeneral'));
    await type(field('motd', rules()), 'New');
    await click(act('saveRules'));
    const sent = backend.callsOf('hosting_set_properties').flatMap((c) => c.props as { key: string }[]);
    expect(sent.map((e) => e.key)).not.toContain('server-port');
    expect(sent).toContainEqual({ key: 'motd', value: 'New' });
  });

  it('icon: no choice does nothing; a failure toasts under its title; a change toasts saved', async () => {
    backend.answer('plugin:dialog|open', null, '/home/a/icon.png');
    backend.answer('hosting_set_icon', fail('The picture must be 64 by 64.'), { ...SERVER, icon: 'data:image/png;base64,AA==' });
    const p = await openSection('settings');
    await click(act('icon'));
    expect(backend.callsOf('hosting_set_icon')).toEqual([]);
    await click(act('icon'));
    await click(act('icon'));
    expect(backend.callsOf('plugin:dialog|open')[0]).toMatchObject({ options: { filters: [{ name: 'Server icon', extensions: ['png'] }] } });
    expect(backend.callsOf('hosting_set_icon')).toEqual([{ id: 'lobby', path: '/home/a/icon.png' }, { id: 'lobby', path: '/home/a/icon.png' }]);
    expect(toastsOf(p)).toEqual([
      ['error', "Couldn't change the icon", 'The picture must be 64 by 64.'],
      ['ok', null, 'Saved.'],
    ]);
  });

  it('the slot for making the server public sits before the danger zone, empty when unfilled', async () => {
    await openSection('settings', { status: 'running' }, async (p) => {
      p.registerServerSlot('makePublic', (await import('../../lib/testing/SlotProbe.svelte')).default as never);
    });
    const cards = $$('[data-settings] > *').map((e) => e.dataset.card ?? (e.hasAttribute('data-slot-probe') ? 'probe' : '?'));
    expect(cards).toEqual(['general', 'rules', 'probe', 'danger']);
    expect($('[data-slot-probe]')!.dataset.props).toBe('active,onchanged,onlink,playit,server');
    closeScreen();
    await openSection('settings');
    expect($('[data-slot-probe]')).toBeNull();
  });
});

describe('properties section', () => {
  const keys = () => $$('[data-prop-key]').map((e) => (e as HTMLInputElement).value);

  it('rows: the filter keeps the full list places; only new or changed rows with a key are sent', () => {
    const rows = rowsOf(PROPS);
    expect(filterRows(rows, ' MOTD ').map((r) => r.key)).toEqual(['motd']);
    rows[2].value = '30';
    rows.push({ key: '  ', value: 'x', loaded: null, uid: -1 }, { key: 'new-key', value: ' ', loaded: null, uid: -2 });
    expect(changedRows(rows)).toEqual([
      { key: 'max-players', value: '30' },
      { key: 'new-key', value: ' ' },
    ]);
  });

  it('loads once per dashboard and keeps edits across sections; saves only changes; then loads again', async () => {
    const answer = deferred();
    backend.answer('hosting_properties', answer.promise, structuredClone(PROPS));
    backend.answer('hosting_set_properties', { ...SERVER, status: 'running' });
    const p = await openSection('properties', { status: 'running' });
    expect($$('[data-skeleton]').length).toBeGreaterThan(0);
    expect(act('addProp').disabled).toBe(true);
    answer.resolve(structuredClone(PROPS));
    await settle();
    expect(keys()).toEqual(PROPS.map((e) => e.key));
    expect($$('[data-prop-row="loaded"] [data-act="removeProp"]')).toEqual([]);
    await type(field('filter'), 'MOTD');
    expect(keys()).toEqual(['motd']);
    expect($('[data-prop-value]')!.getAttribute('aria-label')).toBe('Value of motd');
    await type($('[data-prop-value]') as HTMLInputElement, 'Changed');
    await type(field('filter'), '');
    await click(act('addProp'));
    await type($$('[data-prop-key]').at(-1) as HTMLInputElement, 'spawn-monsters');
    await type($$('[data-prop-value]').at(-1) as HTMLInputElement, 'false');
    await click(act('addProp'));

    await click($('[data-tab="console"]'));
    await click($('[data-tab="properties"]'));
    expect(backend.callsOf('hosting_properties')).toHaveLength(1);
    expect(keys()).toEqual([...PROPS.map((e) => e.key), 'spawn-monsters', '']);
    await click(act('saveProps'));
    expect(backend.callsOf('hosting_set_properties')).toEqual([
      {
        id: 'lobby',
        props: [
          { key: 'motd', value: 'Changed' },
          { key: 'spawn-monsters', value: 'false' },
        ],
      },
    ]);
    expect(backend.callsOf('hosting_properties')).toHaveLength(2);
    expect(act('saveProps').disabled).toBe(true);
    expect(toastsOf(p)).toEqual([['ok', null, 'Saved. Restart the server to use it.']]);
  });

  it('removing new rows only sends nothing; a failure keeps the edits; an empty file shows its text', async () => {
    backend.answer('hosting_set_properties', fail('"bad key!" can\'t be saved.'), { ...SERVER });
    const p = await openSection('properties');
    await click(act('addProp'));
    await type($$('[data-prop-key]').at(-1) as HTMLInputElement, 'bad key!');
    await click(act('saveProps'));
    expect(toastsOf(p)).toEqual([['error', null, '"bad key!" can\'t be saved.']]);
    expect(keys().at(-1)).toBe('bad key!');
    await click($('[data-act="removeProp"]'));
    expect(keys()).toEqual(PROPS.map((e) => e.key));
    await click(act('saveProps'));
    expect(backend.callsOf('hosting_set_properties').at(-1)).toEqual({ id: 'lobby', props: [] });

    close?.();
    backend.answer('hosting_properties', []);
    await openSection('properties');
    expect(text($('[data-props-empty]'))).toBe('No settings yet. The server writes them the first time it starts.');
    expect(act('addProp').disabled).toBe(false);
  });
});

describe('a file the server can\'t read', () => {
  const UNREADABLE = "The server can't read server.properties: line 7 (level-name) has a \\u that isn't followed by four hexadecimal digits. Change that value and save.";

  it('names its line in the rules card and above the properties; a save sends only what changed', async () => {
    const broken = [...structuredClone(PROPS), { key: 'level-name', value: 'w\\u12', unreadableLine: 7 }];
    backend.answer('hosting_properties', broken);
    backend.answer('hosting_set_properties', { ...SERVER });
    await openSection('settings');
    expect(text($('[data-props-unreadable]', rules()))).toBe(UNREADABLE);
    closeScreen();
    await openSection('properties');
    expect(text($('[data-props-unreadable]'))).toBe(UNREADABLE);
    await type($$('[data-prop-value]')[1] as HTMLInputElement, 'Changed');
    await click(act('saveProps'));
    expect(backend.callsOf('hosting_set_properties')).toEqual([{ id: 'lobby', props: [{ key: 'motd', value: 'Changed' }] }]);

    closeScreen();
    backend.answer('hosting_properties', structuredClone(PROPS));
    await openSection('settings');
    expect($('[data-props-unreadable]')).toBeNull();
  });

  it('the notice goes once the line is fixed and saved', async () => {
    const broken = [...structuredClone(PROPS), { key: 'level-name', value: 'w\\u12', unreadableLine: 7 }];
    backend.answer('hosting_properties', broken, [...structuredClone(PROPS), { key: 'level-name', value: 'world' }]);
    backend.answer('hosting_set_properties', { ...SERVER });
    await openSection('properties');
    expect(text($('[data-props-unreadable]'))).toBe(UNREADABLE);
    await type($$('[data-prop-value]').at(-1) as HTMLInputElement, 'world');
    await click(act('saveProps'));
    expect(backend.callsOf('hosting_set_properties')).toEqual([{ id: 'lobby', props: [{ key: 'level-name', value: 'world' }] }]);
    expect(backend.callsOf('hosting_properties')).toHaveLength(2);
    expect($('[data-props-unreadable]')).toBeNull();
  });

  it('a file that can\'t be read at all is said so, with nothing to edit or save', async () => {
    backend.answer('hosting_properties', fail(UNREADABLE_FILE));
    await openSection('properties');
    expect(text($('[data-props-error]'))).toBe(UNREADABLE_FILE_SHOWN);
    expect([$$('[data-prop-row]').length, act('saveProps').disabled, act('addProp').disabled]).toEqual([0, true, true]);
  });
});

describe('deleting', () => {
  it.each([
    ['running', true],
    ['installing', true],
    ['stopped', false],
  ])('%s: Delete disabled %s', async (status, disabled) => {
    await openSection('settings', { status });
    expect(act('delete').disabled).toBe(disabled);
  });

  it('needs the exact name; a failure keeps the dialog; success toasts and returns to the list', async () => {
    const first = deferred();
    const second = deferred();
    backend.answer('hosting_delete', first.promise, second.promise);
    const p = await openSection('settings');
    await click(act('delete'));
    const dialog = $('[role="dialog"]')!;
    expect(text($('h2', dialog))).toBe('Delete Survival?');
    expect(text($('label', dialog))).toBe('Type Survival to confirm.');
    const del = $('[data-footer="delete"]') as HTMLButtonElement;
    await type(field('confirmName'), 'survival');
    expect(del.disabled).toBe(true);
    await type(field('confirmName'), ' Survival ');
    expect(del.disabled).toBe(false);
    await click(del);
    expect(backend.callsOf('hosting_delete')).toEqual([{ id: 'lobby' }]);
    expect(($('[data-footer="cancel"]') as HTMLButtonElement).disabled).toBe(true);
    await click($('.scrim'));
    expect($('[role="dialog"]')).not.toBeNull();
    first.resolve(fail('The server folder is in use.'));
    await settle();
    expect($('[role="dialog"]')).not.toBeNull();
    await click(del);
    // The back end's state event can come before its answer.
    backend.emit('hosting://state', { id: 'lobby', status: 'deleted', players: [], error: null });
    await settle();
    second.resolve(null);
    await vi.advanceTimersByTimeAsync(500);
    expect($('[role="dialog"]')).toBeNull();
    expect(p.ServersView.selected).toBeNull();
    expect($('[data-dashboard]')).toBeNull();
    expect(toastsOf(p)).toEqual([
      ['error', null, 'The server folder is in use.'],
      ['ok', null, 'Survival was deleted.'],
    ]);
  });
});

describe('texts', () => {
  it('has every text of the creation dialog and the settings in English', async () => {
    const { en } = await import('../../lib/texts/en');
    const expected = {
      'hosting.create.title': 'Create a server',
      'hosting.create.subtitle': "It runs on this PC with the launcher's Java.",
      'hosting.create.mode': 'How to create it',
      'hosting.create.custom': 'Server type',
      'hosting.create.fromTemplate': 'From template',
      'hosting.create.type': 'Type',
      'hosting.loader.vanilla': 'The plain game from Mojang',
      'hosting.loader.paper': 'Fast, with plugins',
      'hosting.loader.purpur': 'Paper with more options',
      'hosting.loader.fabric': 'Fabric mods',
      'hosting.loader.neoforge': 'NeoForge mods',
      'hosting.create.version': 'Minecraft version',
      'hosting.create.templates': 'Templates',
      'hosting.create.fromFile': 'Install from file…',
      'hosting.create.noTemplates': 'No templates on the Quarven website yet. You can still install one from a file.',
      'net.templates': "Server templates need the internet and Quarven's website. You can still start from a file or a plain server.",
      'hosting.create.name': 'Name',
      'hosting.create.namePlaceholder': 'Survival with friends',
      'hosting.ram': 'Memory',
      'hosting.ramWarn': "That's more than 70% of this PC's {total}. The game and Windows need some too.",
      'hosting.ramWarn.mac': "That's more than 70% of this Mac's {total}. The game and macOS need some too.",
      'hosting.ramWarn.linux': "That's more than 70% of this computer's {total}. The game and your system need some too.",
      'hosting.ramBelowMin': 'The template needs at least {min}.',
      'hosting.port': 'Port',
      'hosting.pickFreePort': 'Pick a free port',
      'hosting.create.working': 'Setting up the server…',
      'hosting.create.button': 'Create',
      'api.pickerFailed': "Couldn't open the file picker: {error}",
      'api.pickerBrowser': 'Picking a file only works in Quarven Launcher itself.',
      'common.cancel': 'Cancel',
      'common.tryAgain': 'Try again',
      'hosting.settings.general': 'General',
      'hosting.nextStart': 'Changes apply the next time the server starts.',
      'hosting.savedNextStart': 'Saved. Restart the server to use it.',
      'common.saved': 'Saved.',
      'common.save': 'Save',
      'srv.quick.title': 'Server rules',
      'srv.quick.motd': 'Message in the server list',
      'srv.quick.maxPlayers': 'Max players',
      'srv.quick.viewDistance': 'View distance',
      'srv.quick.gamemode': 'Game mode',
      'srv.quick.survival': 'Survival',
      'srv.quick.creative': 'Creative',
      'srv.quick.adventure': 'Adventure',
      'srv.quick.spectator': 'Spectator',
      'srv.quick.difficulty': 'Difficulty',
      'srv.quick.peaceful': 'Peaceful',
      'srv.quick.easy': 'Easy',
      'srv.quick.normal': 'Normal',
      'srv.quick.hard': 'Hard',
      'srv.quick.pvp': 'Players can hurt each other',
      'srv.quick.icon': 'Change icon',
      'srv.quick.iconFailed': "Couldn't change the icon",
      'hosting.props.filter': 'Filter settings',
      'hosting.props.add': 'Add',
      'hosting.props.key': 'Setting name',
      'hosting.props.value': 'Value of {key}',
      'hosting.props.empty': 'No settings yet. The server writes them the first time it starts.',
      'hosting.props.hint': 'Changes apply the next time the server starts.',
      'common.remove': 'Remove',
      'hosting.delete.title': 'Delete server',
      'hosting.delete.text': 'Removes the server folder with its worlds, plugins and settings.',
      'hosting.delete.button': 'Delete',
      'hosting.delete.confirmTitle': 'Delete {name}?',
      'hosting.delete.confirmSubtitle': "This can't be undone. Copy the world folder first if you want to keep it.",
      'hosting.delete.typeName': 'Type {name} to confirm.',
      'hosting.deleted': '{name} was deleted.',
    };
    expect(Object.fromEntries(Object.keys(expected).map((k) => [k, en[k]]))).toEqual(expected);
  });
});
