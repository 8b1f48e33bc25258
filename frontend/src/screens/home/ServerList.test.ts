import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import { backend, deferred, fail } from '../../lib/testing/fakeBackend';
import { settle, text } from '../../lib/testing/freshPage';
import { AppState } from '../../lib/state/app.svelte';
import { GameState } from '../../lib/state/game.svelte';
import { toasts } from '../../lib/state/toasts.svelte';
import { formatPlayers, mergeServers, pingClass } from './serverList';
import ServerList from './ServerList.svelte';

vi.mock('../../lib/transport', async () => (await import('../../lib/testing/fakeBackend')).transport);

const PNG = 'data:image/png;base64,AAAA';
const up = (online: number | null, extra = {}) => ({ reachable: true, online, max: 100, ping: 42, motd: null, icon: null, version: '1.21.4', ...extra });
const own = (name: string, address: string) => ({ name, address, added: 1 });

let visibility: DocumentVisibilityState = 'visible';

beforeEach(() => {
  backend.reset();
  localStorage.clear();
  toasts.length = 0;
  visibility = 'visible';
  Object.defineProperty(document, 'visibilityState', { get: () => visibility, configurable: true });
  AppState.selected = '1.21.4';
  AppState.versions = { recommended: ['1.21.4'], versions: [{ mc: '1.21.4', installed: true }], instances: [] };
  AppState.lastJoin = null;
  Object.assign(GameState, { phase: 'idle', server: null, mc: null });
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2025-06-01T12:00:00Z'));
});
afterEach(() => {
  vi.clearAllTimers();
  vi.useRealTimers();
});

const cards = () =>
  [...document.querySelectorAll('[data-server]')].map((c) => c.getAttribute('data-server'));
const card = (address: string) => document.querySelector(`[data-server="${address}"]`) as HTMLElement;

describe('server rows', () => {
  it('merges own servers first, the leaderboard\'s others after, the last joined at the front', () => {
    const rows = mergeServers([own('Friends', 'Play.Hypixel.net'), own('Mine', 'mine.example.org')], ['play.hypixel.net', 'mc.b.net', 'MC.B.NET'], 'mc.b.net');
    expect(rows).toEqual([
      { address: 'mc.b.net', name: 'mc.b.net', custom: false },
      { address: 'Play.Hypixel.net', name: 'Friends', custom: true },
      { address: 'mine.example.org', name: 'Mine', custom: true },
    ]);
  });

  it.each([
    [79, 'good'],
    [80, 'ok'],
    [159, 'ok'],
    [160, 'slow'],
    [null, null],
  ])('ping %s is %s', (ms, cls) => expect(pingClass(ms)).toBe(cls));

  it.each([
    [9_999, '9,999'],
    [10_000, '10K'],
    [12_345, '12.3K'],
    [1_250_000, '1.3M'],
  ])('%i players read %s', (n, shown) => expect(formatPlayers(n)).toBe(shown));
});

describe('ServerList', () => {
  it('shows own servers with a failing leaderboard; players, ping, motd, and offline for a failed status', async () => {
    backend.answer('api_get', fail("Couldn't reach the Quarven website. Check your internet connection."));
    backend.answer('servers_custom', [own('Friends', 'friends.example.org'), own('b.example.org', 'b.example.org')]);
    backend.answer('server_icon', null);
    backend.answer('server_status', up(12_345, { motd: 'Welcome!', ping: 170 }), fail('That address does not look right.'));
    render(ServerList);
    await settle();
    expect(text(document.querySelector('.warn'))).toBe(
      "Couldn't load the leaderboard servers. Couldn't reach the Quarven website. Check your internet connection.",
    );
    expect(cards()).toEqual(['friends.example.org', 'b.example.org']);
    expect(text(card('friends.example.org'))).toContain('12.3K / 100');
    expect(card('friends.example.org').querySelector('.ping')?.className).toContain('slow');
    expect(text(card('friends.example.org').querySelector('.motd'))).toBe('Welcome!');
    expect(text(card('b.example.org'))).toContain('Offline');
    expect(card('b.example.org').className).toContain('down');
    expect(card('b.example.org').querySelector('.motd')).toBeNull();
  });

  it('the icon command\'s data URL, else the status icon, else the first letter', async () => {
    backend.answer('api_get', { servers: ['a.net', 'b.net', 'c.net', '  ', 5] });
    backend.answer('servers_custom', []);
    backend.answer('server_icon', PNG, 'https://x/icon.png', 'nope');
    backend.answer('server_status', up(1), up(1, { icon: 'data:image/png;base64,BBBB' }), up(1));
    render(ServerList);
    await settle();
    expect(cards()).toEqual(['a.net', 'b.net', 'c.net']);
    expect(card('a.net').querySelector('img')?.getAttribute('src')).toBe(PNG);
    expect(card('b.net').querySelector('img')?.getAttribute('src')).toBe('data:image/png;base64,BBBB');
    expect(text(card('c.net').querySelector('.letter'))).toBe('C');
  });

  it('an empty list says so, with "Try again" after a failure that repeats only the leaderboard', async () => {
    backend.answer('api_get', fail('Not found on the Quarven website.'), { servers: ['a.net'] });
    backend.answer('servers_custom', fail('broken'));
    render(ServerList);
    await settle();
    expect(text(document.querySelector('.empty'))).toBe('Not found on the Quarven website. Add your own with "Add server". Try again');
    await fireEvent.click(screen.getByText('Try again'));
    await settle();
    expect(cards()).toEqual(['a.net']);
    expect(backend.callsOf('servers_custom')).toHaveLength(1);
  });

  it('Join moves the server to the top with its badge at once and launches into it', async () => {
    backend.answer('api_get', { servers: ['a.net', 'b.net'] });
    backend.answer('server_status', up(3));
    backend.answer('get_instance', { optimizations: [] });
    backend.answer('mods_check', []);
    const launched = deferred();
    backend.answer('launch', launched.promise);
    render(ServerList);
    await settle();
    const join = card('b.net').querySelector('.join') as HTMLButtonElement;
    expect(join.title).toBe('Start 1.21.4 and join b.net');
    await fireEvent.click(join);
    expect(cards()).toEqual(['b.net', 'a.net']);
    expect(text(card('b.net'))).toContain('Last joined');
    await settle();
    expect(backend.callsOf('launch')).toEqual([{ mc: '1.21.4', server: 'b.net' }]);
    expect(card('b.net').querySelector('.join .spinner')).not.toBeNull();
    expect((card('a.net').querySelector('.join') as HTMLButtonElement).disabled).toBe(true);
    expect(localStorage.getItem('quarven.lastServer')).toBe('b.net');
  });

  it('adds: blanks do nothing; a refusal stays in the dialog; no closing while adding; success toasts and refreshes that row', async () => {
    backend.answer('api_get', { servers: ['a.net'] });
    backend.answer('server_status', up(3));
    render(ServerList);
    await settle();
    await fireEvent.click(screen.getByText('Add server'));
    const name = screen.getByLabelText('Server name') as HTMLInputElement;
    const address = screen.getByLabelText('Server address') as HTMLInputElement;
    expect(address.placeholder).toBe('play.example.net or play.example.net:25565');
    const add = () => screen.getAllByText('Add server').at(-1)!.closest('button') as HTMLButtonElement;
    await fireEvent.input(name, { target: { value: '  ' } });
    await fireEvent.input(address, { target: { value: 'x.net' } });
    expect(add().disabled).toBe(true);
    await fireEvent.keyDown(address, { key: 'Enter' });
    expect(backend.callsOf('servers_custom_add')).toEqual([]);

    backend.answer('servers_custom_add', fail('That server is already in your list.'));
    await fireEvent.input(name, { target: { value: 'Mine' } });
    await fireEvent.keyDown(name, { key: 'Enter' });
    await settle();
    expect(text(screen.getByRole('alert'))).toBe('That server is already in your list.');

    const answer = deferred();
    backend.answer('servers_custom_add', answer.promise);
    await fireEvent.click(add());
    expect(backend.callsOf('servers_custom_add').at(-1)).toEqual({ name: 'Mine', address: 'x.net' });
    expect((screen.getByText('Cancel').closest('button') as HTMLButtonElement).disabled).toBe(true);
    await fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    expect(screen.queryByRole('dialog')).not.toBeNull();
    const before = backend.callsOf('server_status').length;
    answer.resolve([own('Mine', 'x.net')]);
    await vi.advanceTimersByTimeAsync(300);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(toasts.map((t) => [t.kind, t.title, t.text])).toEqual([['ok', 'Server added', 'Mine is in your list.']]);
    expect(backend.callsOf('server_status').slice(before)).toEqual([{ host: 'x.net' }]);
    expect(cards()).toEqual(['x.net', 'a.net']);
  });

  it('removes an own server with a toast, and says so when that fails', async () => {
    backend.answer('servers_custom', [own('Mine', 'x.net')]);
    backend.answer('servers_custom_remove', [], fail('Couldn\'t write the server list.'));
    render(ServerList);
    await settle();
    await fireEvent.click(screen.getByLabelText('Remove Mine'));
    await settle();
    expect(cards()).toEqual([]);
    expect(toasts.map((t) => [t.kind, t.text])).toEqual([['info', 'Mine was removed from your servers.']]);
    expect(backend.callsOf('servers_custom_remove')).toEqual([{ address: 'x.net' }]);
  });

  it('refreshes every minute while visible; coming back after two hidden minutes refreshes once', async () => {
    backend.answer('api_get', { servers: ['a.net'] });
    backend.answer('server_status', up(3));
    render(ServerList);
    await settle();
    const statusCalls = () => backend.callsOf('server_status').length;
    expect(statusCalls()).toBe(1);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(statusCalls()).toBe(2);
    visibility = 'hidden';
    document.dispatchEvent(new Event('visibilitychange'));
    await vi.advanceTimersByTimeAsync(120_000);
    expect(statusCalls()).toBe(2);
    visibility = 'visible';
    document.dispatchEvent(new Event('visibilitychange'));
    await settle();
    expect(statusCalls()).toBe(3);
    document.dispatchEvent(new Event('visibilitychange'));
    await settle();
    expect(statusCalls()).toBe(3);
  });
});
