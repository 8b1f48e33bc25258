import { describe, expect, it, vi } from 'vitest';

vi.mock('../../lib/transport', async () => (await import('../../lib/testing/fakeBackend')).transport);

const BASE = {
  id: 'a',
  name: 'A',
  loader: 'paper',
  mc: '1.21.4',
  ramMb: 4096,
  port: 25565,
  status: 'running' as const,
  players: [] as string[],
  eulaAccepted: true,
  public: false,
};
const server = (over: object = {}) => ({ ...BASE, ...over }) as typeof BASE;

describe('mergeServer', () => {
  it.each([
    ['null removes the selected server', [server(), server({ id: 'b' })], 'a', null, ['b'], null, {}],
    ['"stopped" over "starting" keeps "starting"', [server({ status: 'starting' })], 'a', server({ status: 'stopped', name: 'New' }), ['a'], 'a', { status: 'starting', name: 'New' }],
    ['"stopped" over "running" keeps "running"', [server({ status: 'running' })], null, server({ status: 'stopped' }), ['a'], null, { status: 'running' }],
    ['"stopped" over "installing" replaces it', [server({ status: 'installing' })], null, server({ status: 'stopped' }), ['a'], null, { status: 'stopped' }],
    ['another status replaces', [server({ status: 'stopped' })], null, server({ status: 'starting' }), ['a'], null, { status: 'starting' }],
    ['listed players are kept', [server({ players: ['Alex'] })], null, server({ players: [] }), ['a'], null, { players: ['Alex'] }],
    ['no listed players take the answer', [server({ players: [] })], null, server({ players: ['Zoe'] }), ['a'], null, { players: ['Zoe'] }],
    ['an unknown server goes first', [server()], 'a', server({ id: 'n' }), ['n', 'a'], 'a', {}],
  ])('%s', async (_name, list, selected, s, ids, after, fields) => {
    const { mergeServer } = await import('./servers');
    const next = mergeServer(list, selected, s);
    expect(next.list.map((x) => x.id)).toEqual(ids);
    expect(next.selected).toBe(after);
    const merged = next.list.find((x) => x.id === 'a');
    for (const [k, v] of Object.entries(fields)) expect(merged?.[k]).toEqual(v);
  });
});

describe('rules', () => {
  it('console line classes, first match wins', async () => {
    const { classifyConsoleLine } = await import('./servers');
    expect(
      [
        '[Quarven] Exception while stopping',
        '> say [WARN]',
        '[Server thread/WARNING]: x',
        '[Server thread/FATAL]: x',
        '[ERROR] x',
        'java.lang.NullPointerException',
        'WARNING: plain word',
        'AWARN] glued',
      ].map(classifyConsoleLine),
    ).toEqual(['note', 'command', 'warn', 'error', 'error', 'error', 'plain', 'plain']);
  });

  it('history: one entry per command, newest first, at most 50; the arrows stay in range', async () => {
    const { pushHistory, historyKey } = await import('./servers');
    let h: string[] = [];
    for (let i = 0; i < 51; i++) h = pushHistory(h, `c${i}`);
    expect([h.length, h[0], h[49]]).toEqual([50, 'c50', 'c1']);
    h = pushHistory(h, 'c10');
    expect([h.length, h[0], h.filter((x) => x === 'c10').length]).toEqual([50, 'c10', 1]);
    expect(historyKey(['b', 'a'], 1, 'ArrowUp')).toEqual({ position: 1, input: 'a' });
    expect(historyKey(['b', 'a'], 0, 'ArrowDown')).toEqual({ position: -1, input: '' });
    expect(historyKey([], -1, 'ArrowUp')).toBeNull();
    expect(historyKey([], -1, 'ArrowDown')).toEqual({ position: -1, input: '' });
    expect(historyKey(['b'], -1, 'x')).toBeNull();
  });

  it('the console keeps the newest 2,000 lines, each line keeping its key', async () => {
    const { ConsoleModel } = await import('./console.svelte');
    const model = new ConsoleModel('a');
    model.replace(['x', 'y']);
    for (let i = 0; i < 2_001; i++) model.take({ id: 'a', line: `line ${i}` });
    model.take({ id: 'b', line: 'not ours' });
    expect([model.lines.length, model.lines[0], model.lines[1999]]).toEqual([2_000, 'line 1', 'line 2000']);
    // 'x', 'y' and 'line 0' are gone from the start: 'line 1' is the 4th line ever held.
    expect(model.dropped).toBe(3);
  });

  it('join choice: kept while offered, else the server version, the selection, the first', async () => {
    const { chooseJoin, joinMismatch } = await import('./servers');
    const c = ['1.21.4', '1.20.1', '1.20.1@pvp'].map((key) => ({ key, label: key }));
    expect([
      chooseJoin('1.20.1@pvp', c, '1.21.4', null),
      chooseJoin('gone', c, '1.21.4', '1.20.1'),
      chooseJoin(null, c, '1.19.2', '1.20.1'),
      chooseJoin(null, c, '1.19.2', 'gone'),
      chooseJoin(null, [], '1.21.4', '1.21.4'),
    ]).toEqual(['1.20.1@pvp', '1.21.4', '1.20.1', '1.21.4', null]);
    expect([joinMismatch('1.20.1@pvp', '1.21.4'), joinMismatch('1.21.4@pvp', '1.21.4'), joinMismatch(null, '1.21.4')]).toEqual([
      true,
      false,
      false,
    ]);
  });

  it('cpu and usage formats', async () => {
    const { cpuText, usageLine } = await import('./servers');
    expect([0.25, 3.5, 9.96, 10, 12.4].map(cpuText)).toEqual(['0.3%', '3.5%', '10.0%', '10%', '12%']);
    const row = { id: 'a', ramMaxMb: 3072, ramBytes: 512 * 1_048_576, cpu: 1 };
    expect(usageLine(server(), row)).toBe('RAM 0.5 GB / 3 GB · CPU 1.0%');
    expect(usageLine(server({ status: 'stopped' }), row)).toBeNull();
    expect(usageLine(server(), { ...row, ramBytes: undefined })).toBeNull();
    expect(usageLine(server(), undefined)).toBeNull();
  });

  it('an icon shows only as PNG data', async () => {
    const { iconSource, serverSoftwareName, tileLetter } = await import('./servers');
    expect(
      ['data:image/png;base64,iVBORw0KGgo=', 'data:image/svg+xml;base64,PHN2Zz4=', 'javascript:alert(1)', 'data:image/png;base64,a"b', null].map(
        iconSource,
      ),
    ).toEqual(['data:image/png;base64,iVBORw0KGgo=', null, null, null, null]);
    expect([serverSoftwareName('neoforge'), serverSoftwareName('spigot'), tileLetter('spigot'), tileLetter('vanilla')]).toEqual([
      'NeoForge',
      'spigot',
      'S',
      'V',
    ]);
  });
});

it('every text of the page and the dashboard in English, verbatim', async () => {
  const { en } = await import('../../lib/texts/en');
  const expected: Record<string, unknown> = {
    'hosting.title': 'Servers',
    'hosting.createButton': 'Create server',
    'hosting.loadError': "Couldn't load your servers",
    'hosting.emptyTitle': 'No servers yet',
    'hosting.emptyText': 'Create a Vanilla, Paper, Purpur, Fabric or NeoForge server, or start from a template like the Quarven Practice Bot.',
    'hosting.openDashboard': 'Open {name}',
    'hosting.public.badge': 'Public',
    'hosting.playersOnline': { one: '{count} player online', other: '{count} players online' },
    'hosting.portShort': 'port {port}',
    'hosting.res.cardLine': 'RAM {ram} · CPU {cpu}',
    'hosting.created': '{name} is ready. Start it when you are.',
    'hosting.status.stopped': 'Stopped',
    'hosting.status.starting': 'Starting',
    'hosting.status.running': 'Running',
    'hosting.status.stopping': 'Stopping',
    'hosting.status.installing': 'Setting up',
    'common.tryAgain': 'Try again',
    'hosting.back': 'All servers',
    'hosting.start': 'Start',
    'hosting.stop': 'Stop',
    'hosting.restart': 'Restart',
    'hosting.forceStop': 'Force stop',
    'hosting.forceStopAgain': 'Press again to force stop',
    'hosting.startFailed': "Couldn't start the server",
    'common.openFolder': 'Open folder',
    'common.couldntOpenFolder': "Couldn't open the folder",
    'hosting.players': 'Players online',
    'hosting.localAddress': 'Address on this PC',
    'hosting.localHint': "Friends on the same network use your PC's local IP instead.",
    'hosting.publicAddress': 'Public address',
    'common.copy': 'Copy',
    'hosting.copied': 'Copied {address}',
    'hosting.copyFailed': "Couldn't copy the address. Your clipboard may be blocked.",
    'hosting.join': 'Play on it',
    'hosting.joinWith': 'Game version to join with',
    'hosting.joinMismatch': 'The server runs Minecraft {mc}. Joining with another version may not work.',
    'hosting.joinNoGame': 'Install a Minecraft version on the Versions page to join.',
    'hosting.section': 'Server sections',
    'hosting.tab.console': 'Console',
    'srv.tab.players': 'Players',
    'srv.content.plugins': 'Plugins',
    'srv.content.mods': 'Mods',
    'srv.tab.backups': 'Backups',
    'srv.tab.files': 'Files',
    'hosting.tab.settings': 'Settings',
    'hosting.tab.properties': 'server.properties',
    'hosting.console.waiting': 'Waiting for the server…',
    'hosting.console.empty': "The console shows the server's output once it starts.",
    'hosting.console.placeholder': 'Type a command, like list or op YourName',
    'hosting.console.offline': 'Start the server to send commands',
    'hosting.console.send': 'Send',
    'hosting.eula.title': 'Minecraft EULA',
    'hosting.eula.subtitle': "Needed once before the server's first start",
    'hosting.eula.text': "Running a Minecraft server means agreeing to Mojang's End User License Agreement. Read it, then agree to start the server.",
    'hosting.eula.read': 'Read the EULA',
    'hosting.eula.agree': 'I agree, start',
    'common.cancel': 'Cancel',
  };
  const table = en as Record<string, unknown>;
  expect(Object.fromEntries(Object.keys(expected).map((k) => [k, table[k]]))).toEqual(expected);
  // The texts written here name the tunnel service.
  for (const k of ['hosting.desc', 'hosting.playit.linkedToast', 'hosting.playit.linkFailed']) expect(table[k]).toMatch(/playit\.gg/);
});
