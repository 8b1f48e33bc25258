import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, deferred, fail } from '../../lib/testing/fakeBackend';
import { freshPage, settle, showScreen, $, $$, text } from '../../lib/testing/freshPage';

vi.mock('../../lib/transport', async () => (await import('../../lib/testing/fakeBackend')).transport);

// Local times, so the clock texts read the same in every time zone.
const STARTED = new Date(2026, 2, 6, 14, 5).getTime();
const NOW = STARTED + 65 * 60_000;
const MB = 1_048_576;
const GB = 1024 * MB;
const LOBBY = {
  id: 'lobby',
  name: 'Lobby',
  loader: 'paper',
  mc: '1.21.4',
  ramMb: 4096,
  port: 25565,
  status: 'running',
  players: [] as string[],
  eulaAccepted: true,
  public: false,
};
const MODDED = { ...LOBBY, id: 'modded', name: 'Modded', loader: 'fabric', port: 25566 };
const BASE = { pid: 7, startedAt: STARTED, ramMaxMb: 4096, history: [] };

let close: (() => void) | null = null;

beforeEach(() => {
  backend.reset();
  localStorage.clear();
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  backend.answer('playit_status', fail('Unknown command.'));
  backend.answer('list_versions', { recommended: [], versions: [], instances: [] });
  backend.answer('get_settings', {});
  backend.answer('system_info', { totalMemoryMb: 16384 });
  backend.answer('hosting_console', []);
});
afterEach(() => {
  close?.();
  close = null;
  vi.clearAllTimers();
  vi.useRealTimers();
});

// What each card shows, by its name.
function cards() {
  return Object.fromEntries(
    $$('[data-res]').map((c) => {
      const bar = $('[data-bar]', c);
      const figure = $('[data-figure]', c)!;
      return [
        c.dataset.res,
        {
          figure: text(figure),
          line: text($('.hint:last-of-type', c)),
          ...(bar ? { bar: bar.style.width, hot: bar.classList.contains('hot') } : {}),
          ...(c.dataset.res === 'tps' ? { lag: figure.classList.contains('lag') } : {}),
          ...(c.dataset.res === 'uptime' ? { since: text($('[data-line]', c)) } : {}),
        },
      ];
    }),
  );
}
const chart = (name: string) => $(`svg[aria-label="${name}"] polyline`)?.getAttribute('points') ?? '';
const statsCalls = () => backend.callsOf('hosting_stats').map((a) => a.id);

describe('cards', () => {
  async function show(stats: object | null, server: object = LOBBY) {
    backend.answer('hosting_stats', stats && { id: 'lobby', ...stats });
    await freshPage();
    const { default: ServerResources } = await import('./ServerResources.svelte');
    close = await showScreen(ServerResources, { server });
  }

  it.each([
    [
      'none yet after a start',
      null,
      LOBBY,
      {
        ram: { figure: '—', bar: '0%', hot: false },
        cpu: { figure: '—', bar: '0%' },
        uptime: { figure: '—', since: '' },
        world: { figure: '—', line: 'Checked every 30 seconds' },
        tps: { figure: '—', lag: false, line: 'Run tps in the console to measure it.' },
      },
    ],
    [
      'memory and CPU not read yet',
      {},
      MODDED,
      {
        ram: { figure: '—', bar: '0%', hot: false },
        cpu: { figure: '—', bar: '0%' },
        world: { figure: '—', line: 'Measuring…' },
        tps: { figure: '—', line: 'Run tick query in the console to measure it.' },
      },
    ],
    ['memory 1.5 GB', { ramBytes: 1.5 * GB }, LOBBY, { ram: { figure: '1.5 GB / 4 GB', bar: '37.5%', hot: false } }],
    ['memory at 0.9', { ramBytes: 0.9 * 4096 * MB }, LOBBY, { ram: { figure: '3.6 GB / 4 GB', bar: '90%', hot: false } }],
    ['memory at 0.95', { ramBytes: 0.95 * 4096 * MB }, LOBBY, { ram: { bar: '95%', hot: true } }],
    ['memory over the limit', { ramBytes: 4.4 * GB }, LOBBY, { ram: { bar: '100%', hot: true } }],
    ['CPU below 10', { cpu: 3.5 }, LOBBY, { cpu: { figure: '3.5%', bar: '3.5%' } }],
    ['CPU from 10', { cpu: 12 }, LOBBY, { cpu: { figure: '12%', bar: '12%' } }],
    ['CPU over one core', { cpu: 140 }, LOBBY, { cpu: { figure: '140%', bar: '100%' } }],
    ['uptime', {}, LOBBY, { uptime: { figure: '1h 5m', since: 'Since 02:05 PM' } }],
    ['world measured', { worldBytes: 1.5 * GB }, LOBBY, { world: { figure: '1.50 GB', line: 'Checked every 30 seconds' } }],
    [
      'TPS measured',
      { tps: 19.96, mspt: 12.5, perfAt: NOW - 2 * 60_000 },
      LOBBY,
      { tps: { figure: '20.0', lag: false, line: '12.5 ms per tick · Measured 2 minutes ago' } },
    ],
    ['TPS lagging', { tps: 17.9 }, MODDED, { tps: { figure: '17.9', lag: true, line: 'Measured just now' } }],
  ])('%s', async (_, stats, server, expected) => {
    await show(stats && { ...BASE, ...stats }, server);
    expect(cards()).toMatchObject(expected);
    expect(Object.keys(cards())).toEqual(['ram', 'cpu', 'uptime', 'world', 'tps']);
  });

  it('charts memory against the limit and CPU against at least 25', async () => {
    const history = [
      { t: NOW - 2000, ramBytes: 1 * GB, cpu: 5 },
      { t: NOW, ramBytes: 2 * GB, cpu: 10 },
    ];
    await show({ ...BASE, ramBytes: 2 * GB, cpu: 10, history });
    expect(chart('Memory used, last 5 minutes')).toBe('198.7,29.5 200.0,20.0');
    expect(chart('CPU, last 5 minutes')).toBe('198.7,31.4 200.0,23.8');
  });

  // The axis reads the scale the line is drawn on: the limit, or a higher value once one is.
  it.each([
    ['within the limits', 1, 10, ['4 GB', '2 GB', '0 GB'], ['25%', '12.5%', '0%']],
    ['over them', 5, 60, ['5 GB', '2.5 GB', '0 GB'], ['60%', '30%', '0%']],
  ])('the charts carry their scale and time span: %s', async (_, gb, cpu, ram, cpus) => {
    const history = [
      { t: NOW - 2000, ramBytes: 1 * GB, cpu: 5 },
      { t: NOW, ramBytes: gb * GB, cpu },
    ];
    await show({ ...BASE, ramBytes: gb * GB, cpu, history });
    const axis = (res: string) => {
      const values = $$(`[data-res="${res}"] [data-axis="values"] span`).map(text);
      // Each value sits on its grid line, at the height the line's values use.
      const lines = $$(`[data-res="${res}"] svg line.grid`).map((l) => l.getAttribute('y1'));
      return { values, lines, time: $$(`[data-res="${res}"] [data-axis="time"] span`).map(text) };
    };
    const time = ['5m ago', 'now'];
    expect([axis('ram'), axis('cpu')]).toEqual([
      { values: ram, lines: ['1', '20', '39'], time },
      { values: cpus, lines: ['1', '20', '39'], time },
    ]);
  });

  it('draws no chart without stats', async () => {
    await show(null);
    expect($$('svg[role="img"]').map((s) => [s.getAttribute('aria-label'), s.querySelectorAll('polyline').length])).toEqual([
      ['Memory used, last 5 minutes', 0],
      ['CPU, last 5 minutes', 0],
    ]);
  });
});

describe('polling', () => {
  async function openDashboard(servers = [LOBBY]) {
    backend.answer('hosting_list', structuredClone(servers));
    const p = { ...(await freshPage()), ...(await import('../../lib/state/servers.svelte')) };
    const { registerServerSlot } = await import('./slots');
    const { default: ServerResources } = await import('./ServerResources.svelte');
    registerServerSlot('resources', ServerResources);
    p.ServersView.selected = 'lobby';
    const { default: ServersPage } = await import('./ServersPage.svelte');
    close = await showScreen(ServersPage);
    await settle();
    return p;
  }
  const uptime = () => text($('[data-res="uptime"] [data-figure]'));

  it('asks at once and every 2 s, ticks the clock every second, and stops when the server stops', async () => {
    backend.answer('hosting_stats', fail('No process.'), { id: 'lobby', ...BASE, cpu: 4 });
    await openDashboard();
    // The first answer failed: nothing shown, nothing said.
    expect(statsCalls()).toEqual(['lobby']);
    expect(uptime()).toBe('—');
    await vi.advanceTimersByTimeAsync(1999);
    expect(statsCalls()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(statsCalls()).toHaveLength(2);
    expect([uptime(), text($('[data-res="cpu"] [data-figure]'))]).toEqual(['1h 5m', '4.0%']);
    // The clock moves the uptime between answers.
    await vi.advanceTimersByTimeAsync(60_000);
    expect(uptime()).toBe('1h 6m');
    expect(statsCalls()).toHaveLength(32);

    backend.emit('hosting://state', { id: 'lobby', status: 'stopped', players: [], error: null });
    await settle();
    expect($('[data-resources]')).toBeNull();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(statsCalls()).toHaveLength(32);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('another server starts afresh', async () => {
    backend.answer('hosting_stats', { id: 'modded', ...BASE, tps: 17 });
    const p = await openDashboard([LOBBY, MODDED]);
    p.ServersView.selected = 'modded';
    await settle();
    expect(statsCalls()).toEqual(['lobby', 'modded']);
    await vi.advanceTimersByTimeAsync(2000);
    expect(statsCalls()).toEqual(['lobby', 'modded', 'modded']);
  });

  it('a new server drops the answer under way and shows nothing until its own; unmounting stops it all', async () => {
    const lobbyLate = deferred();
    const moddedFirst = deferred();
    const answers: Record<string, unknown[]> = {
      lobby: [{ id: 'lobby', ...BASE, tps: 20 }, lobbyLate.promise],
      modded: [moddedFirst.promise],
    };
    backend.route('hosting_stats', (args) => answers[args.id as string].shift());
    await freshPage();
    const { render } = await import('@testing-library/svelte');
    const { default: ServerResources } = await import('./ServerResources.svelte');
    const shown = render(ServerResources, { server: LOBBY });
    await settle();
    const tps = () => text($('[data-res="tps"] [data-figure]'));
    expect(tps()).toBe('20.0');
    await vi.advanceTimersByTimeAsync(2000);

    await shown.rerender({ server: MODDED });
    await settle();
    expect(statsCalls()).toEqual(['lobby', 'lobby', 'modded']);
    expect(tps()).toBe('—');
    lobbyLate.resolve({ id: 'lobby', ...BASE, tps: 19 });
    await settle();
    expect(tps()).toBe('—');
    moddedFirst.resolve({ id: 'modded', ...BASE, tps: 16 });
    await settle();
    expect(tps()).toBe('16.0');

    shown.unmount();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(statsCalls()).toHaveLength(3);
  });
});

describe('texts', () => {
  it('has every resource text in English', async () => {
    const { en } = await import('../../lib/texts/en');
    const expected = {
      'hosting.res.ram': 'Memory used',
      'hosting.res.ramOf': '{used} / {max}',
      'hosting.res.ramChart': 'Memory used, last 5 minutes',
      'hosting.res.ramHint': "Java's own use can go a little over the limit.",
      'hosting.res.cpu': 'CPU',
      'hosting.res.cpuChart': 'CPU, last 5 minutes',
      'hosting.res.cpuHint': 'Share of all CPU cores',
      'hosting.res.uptime': 'Uptime',
      'hosting.res.since': 'Since {time}',
      'hosting.res.world': 'World size',
      'hosting.res.measuring': 'Measuring…',
      'hosting.res.worldHint': 'Checked every 30 seconds',
      'hosting.res.tps': 'TPS',
      'hosting.res.mspt': '{ms} ms per tick',
      'hosting.res.measured': 'Measured {when}',
      'hosting.res.tpsHint': 'Run {command} in the console to measure it.',
    };
    expect(Object.fromEntries(Object.keys(expected).map((k) => [k, en[k]]))).toEqual(expected);
  });
});
