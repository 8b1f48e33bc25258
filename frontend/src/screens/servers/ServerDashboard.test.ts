import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, deferred, fail } from '../../lib/testing/fakeBackend';
import { freshPage, settle, showScreen, toastsOf, $, $$, text } from '../../lib/testing/freshPage';

vi.mock('../../lib/transport', async () => (await import('../../lib/testing/fakeBackend')).transport);

const NOW = Date.parse('2026-03-06T12:00:00Z');
const SERVER = {
  id: 'lobby',
  name: 'Lobby',
  loader: 'paper',
  mc: '1.21.4',
  ramMb: 4096,
  port: 25565,
  status: 'running',
  players: ['Alex', 'Steve'],
  eulaAccepted: true,
  public: false,
};
const VERSIONS = {
  recommended: ['1.21.4'],
  versions: [
    { mc: '1.21.4', installed: true },
    { mc: '1.20.1', installed: true },
  ],
  instances: [{ id: '1.20.1@pvp', mc: '1.20.1', name: 'PvP', installed: true }],
};
const SECTIONS = ['players', 'content', 'backups', 'files', 'settings', 'properties'];
const OPENER = 'plugin:opener|open_url';

let close: (() => void) | null = null;

async function load() {
  const page = await freshPage();
  return { ...page, ...(await import('../../lib/state/servers.svelte')), ...(await import('./slots')) };
}
type Loaded = Awaited<ReturnType<typeof load>>;

async function openDashboard(server: object = {}, before?: (p: Loaded, probe: unknown) => unknown) {
  backend.answer('hosting_list', [{ ...structuredClone(SERVER), ...server }]);
  const p = await load();
  p.ServersView.selected = 'lobby';
  const { default: Probe } = await import('../../lib/testing/SlotProbe.svelte');
  await before?.(p, Probe);
  close?.();
  const { default: ServersPage } = await import('./ServersPage.svelte');
  close = await showScreen(ServersPage);
  await settle();
  return p;
}

// The state event the back end sends at a status change.
async function becomes(status: string, players: string[] = []) {
  backend.emit('hosting://state', { id: 'lobby', status, players, error: null });
  await settle();
}

const act = (name: string) => $(`[data-dashboard] [data-act="${name}"]`) as HTMLButtonElement | null;
const headActions = () => $$('.head .actions [data-act]').map((b) => b.dataset.act);
const tabs = () => $$('[role="tab"]').map((t) => [t.dataset.tab, text(t)]);
const lines = () => $$('[data-line-class]').map((l) => text(l));
const input = () => $('[data-command]') as HTMLInputElement;
async function click(el: HTMLElement | null) {
  el!.click();
  await settle();
  await settle();
}
async function type(value: string) {
  input().value = value;
  input().dispatchEvent(new Event('input', { bubbles: true }));
  await settle();
}
function press(key: string) {
  const e = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
  input().dispatchEvent(e);
  return e.defaultPrevented;
}

beforeEach(() => {
  backend.reset();
  localStorage.clear();
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  backend.answer('playit_status', fail('Unknown command.'));
  backend.answer('list_versions', structuredClone(VERSIONS));
  backend.answer('get_settings', { lastVersion: '1.21.4' });
  backend.answer('system_info', { totalMemoryMb: 16384 });
  backend.answer('hosting_console', []);
});
afterEach(() => {
  close?.();
  close = null;
  vi.clearAllTimers();
  vi.useRealTimers();
});

describe('sections', () => {
  it.each([
    ['vanilla', null],
    ['paper', 'Plugins'],
    ['purpur', 'Plugins'],
    ['fabric', 'Mods'],
    ['neoforge', 'Mods'],
  ])('%s: content as %s', async (loader, content) => {
    const p = await openDashboard({ loader }, (p, Probe) => {
      for (const id of SECTIONS) p.registerServerSlot(id, Probe as never);
      p.ServersView.tab = 'content';
    });
    const expected = [
      ['console', 'Console'],
      ['players', 'Players'],
      ...(content ? [['content', content]] : []),
      ['backups', 'Backups'],
      ['files', 'Files'],
      ['settings', 'Settings'],
      ['properties', 'server.properties'],
    ];
    expect(tabs()).toEqual(expected);
    // A stored section the server doesn't have shows the console.
    expect(p.ServersView.tab).toBe(content ? 'content' : 'console');
    expect($('[data-shown]')?.dataset.shown).toBe(content ? 'content' : 'console');
  });

  it('only built sections show; a section gets the server, its state and the memory', async () => {
    const p = await openDashboard({}, (p, Probe) => {
      p.registerServerSlot('backups', Probe as never);
      p.ServersView.tab = 'files';
    });
    expect(tabs().map(([id]) => id)).toEqual(['console', 'backups']);
    expect(p.ServersView.tab).toBe('console');
    await click($('[data-tab="backups"]'));
    const probe = $('[data-slot-probe]')!;
    expect(probe.dataset.props).toBe('onchanged,onlink,playit,running,server,totalMemoryMb');
    expect([probe.dataset.server, probe.dataset.running, probe.dataset.memory]).toEqual(['lobby', 'true', '16384']);
  });
});

describe('header', () => {
  it.each([
    ['stopped', ['start', 'folder']],
    ['starting', ['restart', 'stop', 'folder']],
    ['running', ['restart', 'stop', 'folder']],
    ['stopping', ['forceStop', 'folder']],
    ['installing', ['folder']],
  ])('%s: %j', async (status, actions) => {
    await openDashboard({ status, error: 'The port is taken.' });
    expect(headActions()).toEqual(actions);
    expect($('[data-notice="serverError"]') !== null).toBe(status === 'stopped');
    expect($('[data-badge="status"] [data-spinner]') !== null).toBe(status === 'starting' || status === 'stopping');
  });

  it('controls call their commands; failures toast', async () => {
    const p = await openDashboard({ template: { id: 'bot', name: 'Practice Bot', version: '1.2' }, public: true });
    expect($$('.head [data-badge]').map((b) => text(b))).toEqual(['Running', 'Paper 1.21.4', 'Practice Bot 1.2', 'Public']);
    backend.answer('hosting_restart', fail('Restarting failed.'));
    backend.answer('hosting_open_folder', fail('No file manager.'));
    await click(act('restart'));
    await click(act('stop'));
    await click(act('folder'));
    expect([backend.callsOf('hosting_restart'), backend.callsOf('hosting_stop'), backend.callsOf('hosting_open_folder')]).toEqual([
      [{ id: 'lobby' }],
      [{ id: 'lobby' }],
      [{ id: 'lobby' }],
    ]);
    expect(toastsOf(p)).toEqual([
      ['error', null, 'Restarting failed.'],
      ['error', "Couldn't open the folder", 'No file manager.'],
    ]);
    await click($('[data-back]'));
    expect(p.ServersView.selected).toBeNull();
    expect($('[data-server="lobby"]')).not.toBeNull();
  });

  it('Force stop asks for a second press within 3 s', async () => {
    await openDashboard({ status: 'stopping' });
    await click(act('forceStop'));
    expect(backend.callsOf('hosting_kill')).toEqual([]);
    expect(text(act('forceStop'))).toBe('Press again to force stop');
    await vi.advanceTimersByTimeAsync(3_000);
    expect(text(act('forceStop'))).toBe('Force stop');
    await click(act('forceStop'));
    await vi.advanceTimersByTimeAsync(2_999);
    await click(act('forceStop'));
    expect(backend.callsOf('hosting_kill')).toEqual([{ id: 'lobby' }]);
    expect(text(act('forceStop'))).toBe('Force stop');
  });

  it('Start: a spinner while it runs, the answer merged, a failure toasted', async () => {
    const p = await openDashboard({ status: 'stopped' });
    const answer = deferred();
    backend.answer('hosting_start', answer.promise, fail('Java is missing.'));
    await click(act('start'));
    expect(act('start')!.disabled).toBe(true);
    answer.resolve({ ...SERVER, status: 'starting', name: 'Lobby!' });
    await settle();
    expect(text($('.head [data-name]'))).toBe('Lobby!');
    expect(headActions()).toEqual(['restart', 'stop', 'folder']);
    await becomes('stopped');
    await click(act('start'));
    expect(act('start')!.disabled).toBe(false);
    expect(toastsOf(p)).toEqual([['error', "Couldn't start the server", 'Java is missing.']]);
  });
});

describe('EULA', () => {
  it('Start opens the prompt; agreeing accepts and starts in one go', async () => {
    const p = await openDashboard({ status: 'stopped', eulaAccepted: false });
    backend.answer('hosting_accept_eula', { ...SERVER, status: 'stopped', eulaAccepted: true });
    backend.answer('hosting_start', { ...SERVER, status: 'starting', eulaAccepted: true });
    await click(act('start'));
    expect(backend.callsOf('hosting_start')).toEqual([]);
    const dialog = $('[role="dialog"]')!;
    expect(text($('h2', dialog))).toBe('Minecraft EULA');
    await click($('[data-act="readEula"]'));
    expect(backend.callsOf(OPENER)).toEqual([{ url: 'https://aka.ms/MinecraftEULA' }]);
    await click($('[data-act="agree"]'));
    await vi.advanceTimersByTimeAsync(400);
    expect(backend.callsOf('hosting_accept_eula')).toEqual([{ id: 'lobby' }]);
    expect(backend.callsOf('hosting_start')).toEqual([{ id: 'lobby' }]);
    expect($('[role="dialog"]')).toBeNull();
    // Both answers were merged: the record says accepted and starting.
    expect(headActions()).toEqual(['restart', 'stop', 'folder']);
    p.ServersView.selected = null;
    await settle();
    expect($('[data-server="lobby"]')?.dataset.status).toBe('starting');
    expect(toastsOf(p)).toEqual([]);
  });

  it.each([
    ['accepting', fail('Disk full.'), { ...SERVER, status: 'starting' }, 'Disk full.', 0],
    ['starting', { ...SERVER, status: 'stopped', eulaAccepted: true }, fail('Port in use.'), 'Port in use.', 1],
  ])('%s fails: toasted under the start title', async (_name, accept, start, sentence, starts) => {
    const p = await openDashboard({ status: 'stopped', eulaAccepted: false });
    backend.answer('hosting_accept_eula', accept);
    backend.answer('hosting_start', start);
    await click(act('start'));
    await click($('[data-act="agree"]'));
    expect(backend.callsOf('hosting_start')).toHaveLength(starts);
    expect(toastsOf(p)).toEqual([['error', "Couldn't start the server", sentence]]);
    expect(act('start')?.disabled ?? false).toBe(false);
  });

  it('agreeing hands both answers to onchanged, in order', async () => {
    await load();
    const onchanged = vi.fn();
    backend.answer('hosting_accept_eula', { ...SERVER, status: 'stopped', eulaAccepted: true });
    backend.answer('hosting_start', { ...SERVER, status: 'starting', eulaAccepted: true });
    const { default: ServerDashboard } = await import('./ServerDashboard.svelte');
    close = await showScreen(ServerDashboard, {
      server: { ...SERVER, status: 'stopped', eulaAccepted: false },
      playit: null,
      onback: () => {},
      onchanged,
    });
    await click(act('start'));
    await click($('[data-act="agree"]'));
    expect(onchanged.mock.calls.map(([s]) => [s.status, s.eulaAccepted])).toEqual([
      ['stopped', true],
      ['starting', true],
    ]);
  });

  it('Cancel closes the prompt and starts nothing', async () => {
    await openDashboard({ status: 'stopped', eulaAccepted: false });
    await click(act('start'));
    await click($('[data-act="cancelEula"]'));
    await vi.advanceTimersByTimeAsync(400);
    expect($('[role="dialog"]')).toBeNull();
    expect(backend.callsOf('hosting_accept_eula')).toEqual([]);
  });
});

describe('console', () => {
  it('the first answer replaces early lines; events of this server append', async () => {
    const answer = deferred();
    backend.answer('hosting_console', answer.promise);
    await openDashboard();
    backend.emit('hosting://console', { id: 'lobby', line: 'early' });
    await settle();
    expect(lines()).toEqual(['early']);
    answer.resolve(['one', 'two']);
    await settle();
    expect(lines()).toEqual(['one', 'two']);
    backend.emit('hosting://console', { id: 'other', line: 'not ours' });
    backend.emit('hosting://console', { id: 'lobby', line: 'three' });
    await settle();
    expect(lines()).toEqual(['one', 'two', 'three']);
  });

  it('styles each line by its kind', async () => {
    const sample = [
      ['[Quarven] Stopping the server', 'note'],
      ['> list', 'command'],
      ['[12:00:00] [Server thread/WARN]: Ticking slowly', 'warn'],
      ['[WARN] Old config', 'warn'],
      ['[12:00:00] [Server thread/ERROR]: Failed', 'error'],
      ['Exception in thread "main"', 'error'],
      ['[12:00:00] [Server thread/INFO]: Done (3.2s)!', 'plain'],
    ];
    backend.answer('hosting_console', sample.map(([l]) => l));
    await openDashboard();
    expect($$('[data-line-class]').map((l) => [text(l), l.dataset.lineClass])).toEqual(sample);
  });

  it.each([
    ['running', 'Waiting for the server…', 'Type a command, like list or op YourName', false],
    ['stopped', "The console shows the server's output once it starts.", 'Start the server to send commands', true],
  ])('%s: empty text and input', async (status, empty, placeholder, disabled) => {
    await openDashboard({ status });
    expect(text($('[data-console-empty]'))).toBe(empty);
    expect([input().placeholder, input().disabled]).toEqual([placeholder, disabled]);
  });

  it('follows new lines until scrolled up 40 pixels; sending follows again', async () => {
    await openDashboard();
    const view = $('[data-lines]')!;
    let top = 0;
    Object.defineProperty(view, 'scrollHeight', { configurable: true, get: () => 1_000 });
    Object.defineProperty(view, 'clientHeight', { configurable: true, get: () => 300 });
    Object.defineProperty(view, 'scrollTop', { configurable: true, get: () => top, set: (v: number) => (top = v) });
    const scrollTo = async (at: number) => {
      top = at;
      view.dispatchEvent(new Event('scroll'));
      await settle();
    };
    const line = async () => {
      backend.emit('hosting://console', { id: 'lobby', line: 'x' });
      await settle();
    };
    await line();
    expect(top).toBe(1_000);
    await scrollTo(661);
    await line();
    expect(top).toBe(1_000);
    await scrollTo(660);
    await line();
    expect(top).toBe(660);
    await type('list');
    await click(act('send'));
    expect(backend.callsOf('hosting_command')).toEqual([{ id: 'lobby', command: 'list' }]);
    await line();
    expect(top).toBe(1_000);
  });
});

describe('command history', () => {
  it('sends trimmed commands, keeps one entry per command, and walks it with the arrows', async () => {
    const p = await openDashboard();
    await type('   ');
    expect(act('send')!.disabled).toBe(true);
    expect(press('Enter')).toBe(true);
    await settle();
    expect(backend.callsOf('hosting_command')).toEqual([]);
    // Without a history ArrowUp keeps its default.
    expect(press('ArrowUp')).toBe(false);
    for (const c of ['  list ', 'say hi', 'list']) {
      await type(c);
      expect(press('Enter')).toBe(true);
      await settle();
    }
    expect(input().value).toBe('');
    expect(backend.callsOf('hosting_command').map((a) => a.command)).toEqual(['list', 'say hi', 'list']);
    const walk: [string, string][] = [];
    for (const key of ['ArrowUp', 'ArrowUp', 'ArrowUp', 'ArrowDown', 'ArrowDown', 'ArrowDown']) {
      expect(press(key)).toBe(true);
      await settle();
      walk.push([key, input().value]);
    }
    expect(walk).toEqual([
      ['ArrowUp', 'list'],
      ['ArrowUp', 'say hi'],
      ['ArrowUp', 'say hi'],
      ['ArrowDown', 'list'],
      ['ArrowDown', ''],
      ['ArrowDown', ''],
    ]);
    backend.answer('hosting_command', fail("That command can't be sent."));
    await type('op Alex');
    await click(act('send'));
    expect(toastsOf(p)).toEqual([['error', null, "That command can't be sent."]]);
  });
});

describe('information cards', () => {
  it.each([
    ['running', '2', ['Alex', 'Steve']],
    ['stopped', '—', []],
  ])('%s: players %s', async (status, count, names) => {
    await openDashboard({ status, players: status === 'running' ? ['Alex', 'Steve'] : [] });
    expect(text($('[data-players-count]'))).toBe(count);
    expect($$('[data-player]').map((b) => text(b))).toEqual(names);
  });

  it('copies the local address, or says the clipboard refused', async () => {
    const writeText = vi.fn().mockResolvedValueOnce(undefined).mockRejectedValueOnce(new Error('denied'));
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText } });
    const p = await openDashboard();
    expect(text($('[data-address]'))).toBe('localhost:25565');
    await click(act('copyLocal'));
    await click(act('copyLocal'));
    expect(writeText.mock.calls).toEqual([['localhost:25565'], ['localhost:25565']]);
    expect(toastsOf(p)).toEqual([
      ['ok', null, 'Copied localhost:25565'],
      ['error', null, "Couldn't copy the address. Your clipboard may be blocked."],
    ]);
  });

  it('filled card slots show, the resources only while active', async () => {
    await openDashboard({ status: 'stopped' }, (p, Probe) => {
      p.registerServerSlot('publicAddress', Probe as never);
      p.registerServerSlot('resources', Probe as never);
    });
    expect($$('[data-slot-probe]').map((e) => e.dataset.props)).toEqual(['onchanged,onsettings,playit,running,server']);
    await becomes('starting');
    expect($$('[data-slot-probe]').map((e) => e.dataset.props)).toEqual(['onchanged,onsettings,playit,running,server', 'server']);
  });
});

describe('join', () => {
  const choice = () => $('[data-join-choice]') as HTMLSelectElement;
  const options = () => [...choice().options].map((o) => [o.value, text(o)]);

  it('offers versions then instances, picks the server version, and joins on the local address', async () => {
    backend.answer('get_instance', { optimizations: [] });
    backend.answer('mods_check', []);
    await openDashboard();
    expect(options()).toEqual([
      ['1.21.4', '1.21.4'],
      ['1.20.1', '1.20.1'],
      ['1.20.1@pvp', '1.20.1 · PvP'],
    ]);
    expect(choice().value).toBe('1.21.4');
    expect($('[data-mismatch]')).toBeNull();
    choice().value = '1.20.1@pvp';
    choice().dispatchEvent(new Event('change', { bubbles: true }));
    await settle();
    expect(text($('[data-mismatch]'))).toBe('The server runs Minecraft 1.21.4. Joining with another version may not work.');
    expect(act('join')!.disabled).toBe(false);
    await click(act('join'));
    await settle();
    expect(backend.callsOf('launch')).toEqual([{ mc: '1.20.1@pvp', server: 'localhost:25565' }]);
    // The game is on its way: no second join.
    expect(act('join')!.disabled).toBe(true);
  });

  it.each([
    ['a server version not offered takes the selected one', { mc: '1.19.2' }, '1.21.4', false],
    ['stopped', { status: 'stopped' }, '1.21.4', true],
    ['starting', { status: 'starting' }, '1.21.4', true],
  ])('%s', async (_name, server, chosen, disabled) => {
    await openDashboard(server);
    expect(choice().value).toBe(chosen);
    expect(act('join')!.disabled).toBe(disabled);
  });

  it('without any choice says how to get one', async () => {
    backend.answer('list_versions', { recommended: [], versions: [], instances: [] });
    await openDashboard();
    expect(text($('[data-join-none]'))).toBe('Install a Minecraft version on the Versions page to join.');
    expect(act('join')).toBeNull();
  });
});
