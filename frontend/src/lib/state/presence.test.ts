import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, fail } from '../testing/fakeBackend';
import { freshPage, settle, type Page } from '../testing/freshPage';

vi.mock('../transport', async () => (await import('../testing/fakeBackend')).transport);

const NOW = Date.parse('2026-12-16T12:00:00Z');
const friendsSent = () => backend.callsOf('friends_presence');
const discordSent = () => backend.callsOf('discord_presence').map((c) => c.presence);

let page: Page;

beforeEach(async () => {
  backend.reset();
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  page = await freshPage();
});
afterEach(() => {
  vi.clearAllTimers();
  vi.useRealTimers();
});

async function watching() {
  await page.watchPresence();
  await settle();
}

async function game(change: Partial<typeof page.GameState>) {
  Object.assign(page.GameState, change);
  await settle();
}

async function log(line: string) {
  backend.emit('launch://log', { line });
  await settle();
}

describe('detectServer', () => {
  it.each([
    ['[Render thread/INFO]: Connecting to play.example.net, 25565', 'play.example.net'],
    ['[Render thread/INFO]: Connecting to play.example.net, 25566', 'play.example.net:25566'],
    ['Connecting to [::1], 25565', '[::1]'],
    ['Connecting to my_server-2.example.net, 19132', 'my_server-2.example.net:19132'],
    ['Connecting to a b, 25565', undefined],
    ['Connecting to x, port', undefined],
    ['[Render thread/INFO]: lost connection: Timed out', null],
    ['DISCONNECTED FROM SERVER', null],
    ['Client disconnected with reason x', null],
    ['[Server thread/INFO]: Starting integrated minecraft server version 1.21.4', null],
    ['[Render thread/INFO]: Loaded 7 advancements', undefined],
  ])('%j gives %j', (line, expected) => {
    expect(page.detectServer(line)).toBe(expected);
  });
});

describe('presence while the game runs', () => {
  it('a run: the launch server, two servers from the log, a lost connection, stopping and idle', async () => {
    await watching();
    expect([friendsSent(), discordSent()]).toEqual([[], [{ mc: null }]]);

    // Lines before the game runs tell nothing.
    await game({ phase: 'preparing', mc: '1.21.4@pvp', server: 'lobby.example.net', startedAt: 1_000 });
    await log('Connecting to early.example.net, 25565');
    expect(page.PresenceState.detected).toBeUndefined();

    await game({ phase: 'running' });
    await log('[Render thread/INFO]: Connecting to play.example.net, 25566');
    await log('[Render thread/INFO]: Connecting to play.example.net, 25565');
    await log('[Render thread/INFO]: Loaded 7 advancements');
    await log('[Render thread/INFO]: Lost connection: Timed out');
    expect(friendsSent()).toEqual([
      { server: 'lobby.example.net', mc: '1.21.4' },
      { server: 'play.example.net:25566', mc: '1.21.4' },
      { server: 'play.example.net', mc: '1.21.4' },
      { server: '', mc: '1.21.4' },
    ]);
    const inGame = (server: string) => ({ mc: '1.21.4', server, startedAt: 1_000 });
    // After the disconnect Discord falls back to the launch's server, which it already shows.
    expect(discordSent()).toEqual([
      { mc: null },
      inGame('lobby.example.net'),
      inGame('play.example.net:25566'),
      inGame('play.example.net'),
      inGame('lobby.example.net'),
    ]);

    // Stopping ends the friends presence once; Discord keeps the game until idle.
    await log('Connecting to late.example.net, 25565');
    await game({ phase: 'stopping' });
    await log('Connecting to later.example.net, 25565');
    expect(page.PresenceState.detected).toBe('late.example.net');
    await game({ phase: 'idle' });
    expect(friendsSent().slice(4)).toEqual([{ server: 'late.example.net', mc: '1.21.4' }, { server: '', mc: '' }]);
    expect(discordSent().slice(5)).toEqual([inGame('late.example.net'), { mc: null }]);
    expect(page.PresenceState.detected).toBeUndefined();
    expect(page.PresenceState.friendsSent).toBe('');

    // Nothing more, not even the heartbeat.
    await vi.advanceTimersByTimeAsync(180_000);
    expect([friendsSent().length, discordSent().length]).toEqual([6, 7]);
  });

  it('a start that never runs sends no friends presence; a run without server sends "" and no empty one twice', async () => {
    await watching();
    await game({ phase: 'checking', mc: '1.20.1' });
    await game({ phase: 'preparing' });
    await game({ phase: 'idle' });
    expect(friendsSent()).toEqual([]);

    await game({ phase: 'running', server: null, startedAt: 0 });
    expect(friendsSent()).toEqual([{ server: '', mc: '1.20.1' }]);
    // No start time known: now.
    expect(discordSent().at(-1)).toEqual({ mc: '1.20.1', server: null, startedAt: NOW });
    await game({ phase: 'stopping' });
    await game({ phase: 'idle' });
    expect(friendsSent()).toEqual([{ server: '', mc: '1.20.1' }, { server: '', mc: '' }]);
  });

  it('the same pair is not sent again within 60 s except by the heartbeat, which a change restarts', async () => {
    await watching();
    await game({ phase: 'running', mc: '1.21.4@pvp', server: 'a.example.net', startedAt: 5 });
    await vi.advanceTimersByTimeAsync(59_999);
    expect(friendsSent()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(friendsSent()).toEqual([{ server: 'a.example.net', mc: '1.21.4' }, { server: 'a.example.net', mc: '1.21.4' }]);

    // Another installation of the same version: the same pair and the same Discord status.
    await vi.advanceTimersByTimeAsync(30_000);
    await game({ mc: '1.21.4' });
    expect([friendsSent().length, discordSent().length]).toEqual([2, 2]);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(friendsSent()).toHaveLength(3);

    // A change sends at once and the next beat is a full minute later.
    await vi.advanceTimersByTimeAsync(20_000);
    await log('Connecting to b.example.net, 25565');
    expect(friendsSent()).toHaveLength(4);
    await vi.advanceTimersByTimeAsync(59_999);
    expect(friendsSent()).toHaveLength(4);
    await vi.advanceTimersByTimeAsync(1);
    expect(friendsSent().slice(3)).toEqual([{ server: 'b.example.net', mc: '1.21.4' }, { server: 'b.example.net', mc: '1.21.4' }]);
  });

  it('failures are silent; a failed Discord send goes out again on the next change', async () => {
    backend.answer('friends_presence', fail('offline.'));
    backend.answer('discord_presence', null, fail('no Discord.'), null);
    await watching();
    await game({ phase: 'running', mc: '1.21.4@pvp', server: 'a.example.net', startedAt: 5 });
    expect(page.PresenceState.discordSent).toBe('');
    // The same status, but the last one never arrived.
    await game({ mc: '1.21.4@other' });
    expect(discordSent()).toEqual([{ mc: null }, ...Array(2).fill({ mc: '1.21.4', server: 'a.example.net', startedAt: 5 })]);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(friendsSent()).toHaveLength(2);
    expect(page.toasts).toEqual([]);
  });

  it('a second start adds no second log listener', async () => {
    await watching();
    await watching();
    expect(backend.callsOf('plugin:event|listen').filter((c) => c.event === 'launch://log')).toHaveLength(1);
    expect(discordSent()).toEqual([{ mc: null }]);
  });
});
