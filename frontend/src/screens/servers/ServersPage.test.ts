import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, deferred, fail } from '../../lib/testing/fakeBackend';
import { freshPage, settle, showScreen, toastsOf, $, $$, text } from '../../lib/testing/freshPage';

vi.mock('../../lib/transport', async () => (await import('../../lib/testing/fakeBackend')).transport);

const NOW = Date.parse('2026-03-06T12:00:00Z');
const GB = 1024 * 1024 * 1024;
const PAPER = {
  id: 'lobby',
  name: 'Lobby',
  loader: 'paper',
  mc: '1.21.4',
  ramMb: 4096,
  port: 25565,
  status: 'stopped',
  players: [] as string[],
  eulaAccepted: true,
  public: false,
};
const FABRIC = { ...PAPER, id: 'modded', name: 'Modded', loader: 'fabric', mc: '1.20.1', port: 25566, ramMb: 6144, status: 'running', players: ['Alex', 'Steve'], public: true };

let close: (() => void) | null = null;

async function load() {
  const page = await freshPage();
  return { ...page, ...(await import('../../lib/state/servers.svelte')), ...(await import('./slots')) };
}
type Loaded = Awaited<ReturnType<typeof load>>;

async function openPage(before?: (p: Loaded) => unknown) {
  const p = await load();
  await before?.(p);
  close?.();
  const { default: ServersPage } = await import('./ServersPage.svelte');
  close = await showScreen(ServersPage);
  await settle();
  return p;
}

const list = (...servers: object[]) => backend.answer('hosting_list', structuredClone(servers));
const card = (id: string) => $(`[data-server="${id}"]`)!;
const ids = () => $$('[data-server]').map((c) => c.dataset.server);
const act = (id: string, name: string) => $(`[data-act="${name}"]`, card(id)) as HTMLButtonElement | null;
const line = (id: string, which: string) => text($(`[data-line="${which}"]`, card(id)));
const badges = (id: string) => $$('[data-badge]', card(id)).map((b) => [b.dataset.badge, text(b)]);
async function click(el: HTMLElement | null) {
  el!.click();
  await settle();
  await settle();
}

beforeEach(() => {
  backend.reset();
  localStorage.clear();
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  backend.answer('playit_status', fail('Unknown command.'));
  backend.answer('list_versions', { recommended: [], versions: [], instances: [] });
  backend.answer('get_settings', {});
  backend.answer('system_info', { totalMemoryMb: 16384 });
  list(PAPER, FABRIC);
});
afterEach(() => {
  close?.();
  close = null;
  vi.clearAllTimers();
  vi.useRealTimers();
});

describe('loading', () => {
  it('shows two skeletons, then the cards; an unlisted selection goes back to the list', async () => {
    const answer = deferred();
    backend.answer('hosting_list', answer.promise);
    const p = await openPage((p) => {
      p.ServersView.selected = 'gone';
    });
    expect($$('[data-skeleton]')).toHaveLength(2);
    answer.resolve([structuredClone(PAPER)]);
    await settle();
    expect(p.ServersView.selected).toBeNull();
    expect(ids()).toEqual(['lobby']);
    expect($('[data-dashboard]')).toBeNull();
    // A failed tunnel status read leaves it null.
    expect(p.TunnelState.status).toBeNull();
  });

  it('keeps the old list under the error notice, and Try again loads again', async () => {
    await openPage();
    backend.answer('hosting_list', fail('The servers folder is unreadable.'));
    backend.emit('playit://state', { supported: true, linked: false, linking: false, agent: 'off' });
    await settle();
    const notice = $('[data-notice="error"]')!;
    expect(text(notice)).toBe("Couldn't load your servers The servers folder is unreadable. Try again");
    expect(ids()).toEqual(['lobby', 'modded']);
    list(PAPER);
    await click($('button', notice));
    expect($('[data-notice="error"]')).toBeNull();
    expect(ids()).toEqual(['lobby']);
  });

  it('a first load that fails shows the notice alone; an empty list the empty notice', async () => {
    backend.answer('hosting_list', fail('Nope.'));
    await openPage();
    expect($('[data-notice="error"]')).not.toBeNull();
    expect($('[data-notice="empty"]')).toBeNull();
    list();
    await click($('[data-notice="error"] button'));
    expect(text($('[data-notice="empty"]'))).toContain('No servers yet');
    // Without a creation dialog there is nothing to create with.
    expect($('[data-act="create"]')).toBeNull();
    expect($('[data-act="createEmpty"]')).toBeNull();
  });

  it('filled slots show: the create button opens the dialog, the tunnel card sits under the list', async () => {
    await openPage(async (p) => {
      const { default: Probe } = await import('../../lib/testing/SlotProbe.svelte');
      p.registerServerSlot('create', Probe);
      p.registerServerSlot('tunnelAccount', Probe);
    });
    expect($$('[data-slot-probe]').map((e) => e.dataset.props)).toEqual(['anyPublic,onreload,playit']);
    await click($('[data-act="create"]'));
    expect($$('[data-slot-probe]').map((e) => e.dataset.props)).toEqual(['anyPublic,onreload,playit', 'onclose,oncreated']);
  });
});

describe('events', () => {
  it('"hosting://state" is ignored before the list loads', async () => {
    const answer = deferred();
    backend.answer('hosting_list', answer.promise);
    await openPage();
    backend.emit('hosting://state', { id: 'new', status: 'running', players: [], error: null });
    await settle();
    expect(backend.callsOf('hosting_list')).toHaveLength(1);
    answer.resolve([structuredClone(PAPER)]);
    await settle();
    expect(ids()).toEqual(['lobby']);
  });

  it.each([
    ['deleted removes the server and leaves its dashboard', { id: 'lobby', status: 'deleted', players: [], error: null }, ['modded'], null, 1],
    ['an unknown server reloads the list', { id: 'other', status: 'running', players: [], error: null }, ['lobby', 'modded'], 'lobby', 2],
    ['else status, players and error change in place', { id: 'lobby', status: 'starting', players: ['Zoe'], error: 'Port in use.' }, ['lobby', 'modded'], 'lobby', 1],
  ])('%s', async (_name, event, after, selected, loads) => {
    const p = await openPage((p) => {
      p.ServersView.selected = 'lobby';
    });
    expect($('[data-dashboard="lobby"]')).not.toBeNull();
    backend.emit('hosting://state', event);
    await settle();
    expect(backend.callsOf('hosting_list')).toHaveLength(loads);
    expect(p.ServersView.selected).toBe(selected);
    if (selected === null) {
      expect(ids()).toEqual(after);
      return;
    }
    p.ServersView.selected = null;
    await settle();
    expect(ids()).toEqual(after);
    if (event.id === 'lobby') {
      expect(card('lobby').dataset.status).toBe('starting');
      expect(act('lobby', 'stop')).not.toBeNull();
    }
  });

  it('"playit://state" reloads the list and toasts how a link ended', async () => {
    const p = await openPage();
    const linking = { supported: true, linked: false, linking: true, claimUrl: 'https://playit.gg/claim/x', agent: 'off' };
    backend.emit('playit://state', linking);
    await settle();
    expect(p.TunnelState.status).toEqual(linking);
    expect(backend.callsOf('hosting_list')).toHaveLength(2);
    backend.emit('playit://state', { ...linking, linking: false, linked: true, agent: 'starting' });
    await settle();
    backend.emit('playit://state', linking);
    backend.emit('playit://state', { ...linking, linking: false, linkError: 'The claim expired.' });
    await settle();
    // A change that isn't the end of a link toasts nothing.
    backend.emit('playit://state', { ...linking, linking: false });
    await settle();
    expect(toastsOf(p)).toEqual([
      ['ok', null, 'playit.gg is linked.'],
      ['error', "Couldn't link playit.gg", 'The claim expired.'],
    ]);
  });
});

describe('cards', () => {
  it.each([
    ['stopped', 'start', false],
    ['starting', 'stop', false],
    ['running', 'stop', true],
    ['stopping', null, false],
    ['installing', null, false],
  ])('%s: action %s', async (status, action, runningLine) => {
    list({ ...FABRIC, status });
    await openPage();
    expect(act('modded', 'start') !== null).toBe(action === 'start');
    expect(act('modded', 'stop') !== null).toBe(action === 'stop');
    expect($('[data-spinner]', card('modded')) !== null).toBe(action === null);
    expect(line('modded', 'running')).toBe(runningLine ? '2 players online · 6 GB · port 25566' : '');
  });

  it('badges, the letter tile and only a PNG data icon as a picture', async () => {
    const png = 'data:image/png;base64,iVBORw0KGgo=';
    list({ ...PAPER, icon: png }, { ...FABRIC, icon: 'https://example.com/x.png' });
    await openPage();
    expect(badges('lobby')).toEqual([
      ['status', 'Stopped'],
      ['software', 'Paper 1.21.4'],
    ]);
    expect(badges('modded')).toEqual([
      ['status', 'Running'],
      ['software', 'Fabric 1.20.1'],
      ['public', 'Public'],
    ]);
    expect($('[data-icon]', card('lobby'))?.getAttribute('src')).toBe(png);
    expect($('[data-icon]', card('modded'))).toBeNull();
    expect(text($('[data-tile]', card('modded')))).toBe('F');
    expect($('button.open', card('lobby'))?.getAttribute('aria-label')).toBe('Open Lobby');
  });

  it('Start: a spinner while it runs, the answer merged, "stopped" not undoing a started event', async () => {
    const p = await openPage();
    const answer = deferred();
    backend.answer('hosting_start', answer.promise);
    await click(act('lobby', 'start'));
    expect(backend.callsOf('hosting_start')).toEqual([{ id: 'lobby' }]);
    expect(act('lobby', 'start')!.disabled).toBe(true);
    expect($('[data-spinner]', act('lobby', 'start')!)).not.toBeNull();
    backend.emit('hosting://state', { id: 'lobby', status: 'starting', players: [], error: null });
    answer.resolve({ ...PAPER, name: 'Lobby 2', status: 'stopped' });
    await settle();
    expect(card('lobby').dataset.status).toBe('starting');
    expect(text($('[data-name]', card('lobby')))).toBe('Lobby 2');
    expect(toastsOf(p)).toEqual([]);
  });

  it('Start without the EULA opens the dashboard on the console; failures toast', async () => {
    list({ ...PAPER, eulaAccepted: false }, FABRIC);
    const p = await openPage((p) => {
      p.ServersView.tab = 'backups';
    });
    await click(act('lobby', 'start'));
    expect(backend.callsOf('hosting_start')).toEqual([]);
    expect([p.ServersView.selected, p.ServersView.tab]).toEqual(['lobby', 'console']);
    expect($('[role="dialog"]')).toBeNull();

    p.ServersView.selected = null;
    await settle();
    list(PAPER, FABRIC);
    backend.emit('playit://state', { supported: true, linked: false, linking: false, agent: 'off' });
    await settle();
    backend.answer('hosting_start', fail('The port is taken.'));
    backend.answer('hosting_stop', fail("The server isn't running."));
    await click(act('lobby', 'start'));
    await click(act('modded', 'stop'));
    expect(backend.callsOf('hosting_stop')).toEqual([{ id: 'modded' }]);
    expect(act('lobby', 'start')!.disabled).toBe(false);
    expect(toastsOf(p)).toEqual([
      ['error', "Couldn't start the server", 'The port is taken.'],
      ['error', null, "The server isn't running."],
    ]);
  });
});

describe('stats polling', () => {
  const ROW = { id: 'modded', pid: 1, ramMaxMb: 4096, ramBytes: 1.5 * GB, cpu: 3.5 };

  it('polls nothing while every server is stopped', async () => {
    list(PAPER);
    await openPage();
    await vi.advanceTimersByTimeAsync(6_000);
    expect(backend.callsOf('hosting_stats_all')).toEqual([]);
  });

  it('polls at once and every 2 s while one is active, with the usage line', async () => {
    backend.answer('hosting_stats_all', [ROW, { ...ROW, id: 'lobby' }], [{ ...ROW, cpu: 12 }], [{ ...ROW, cpu: undefined }]);
    await openPage();
    expect(backend.callsOf('hosting_stats_all')).toHaveLength(1);
    expect(line('modded', 'usage')).toBe('RAM 1.5 GB / 4 GB · CPU 3.5%');
    // A stopped server shows no usage even with a row.
    expect(line('lobby', 'usage')).toBe('');
    await vi.advanceTimersByTimeAsync(1_999);
    expect(backend.callsOf('hosting_stats_all')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(line('modded', 'usage')).toBe('RAM 1.5 GB / 4 GB · CPU 12%');
    await vi.advanceTimersByTimeAsync(2_000);
    expect(backend.callsOf('hosting_stats_all')).toHaveLength(3);
    expect(line('modded', 'usage')).toBe('');
  });

  it('stops once a dashboard opens and drops a late answer', async () => {
    const late = deferred();
    backend.answer('hosting_stats_all', [ROW], late.promise, deferred().promise);
    const p = await openPage();
    await vi.advanceTimersByTimeAsync(2_000);
    expect(backend.callsOf('hosting_stats_all')).toHaveLength(2);
    p.ServersView.selected = 'lobby';
    await settle();
    late.resolve([{ ...ROW, cpu: 50 }]);
    await vi.advanceTimersByTimeAsync(6_000);
    expect(backend.callsOf('hosting_stats_all')).toHaveLength(2);
    p.ServersView.selected = null;
    await settle();
    // Back on the list the stats start over, without the dropped answer.
    expect(backend.callsOf('hosting_stats_all')).toHaveLength(3);
    expect(line('modded', 'usage')).not.toContain('50%');
  });
});
