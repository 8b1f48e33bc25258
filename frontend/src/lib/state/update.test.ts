import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, deferred, fail } from '../testing/fakeBackend';
import { freshPage, settle, type Page } from '../testing/freshPage';

vi.mock('../transport', async () => (await import('../testing/fakeBackend')).transport);

type Update = typeof import('./update.svelte');

const FREE = { blocked: false, reasons: [], servers: 0 };
const SERVERS = { blocked: true, reasons: ['servers'], servers: 1 };
const offerAnswer = (version: string, id = 1) => ({ id, version, date: '2026-12-01', body: 'Fixes' });

let page: Page;
let up: Update;

// The shell and back end of a launcher 0.7.32 that is offered 0.7.33, with nothing running.
function shell({ min = '0.7.0' as unknown, offer = offerAnswer('0.7.33') as unknown } = {}) {
  backend.answer('plugin:app|version', '0.7.32');
  backend.route('api_get', (a) => (a.path === '/v1/launcher/info' ? min : null));
  backend.answer('update_supported', true);
  backend.answer('plugin:updater|check', offer);
  backend.answer('update_blocked', FREE);
  backend.answer('update_stage', null);
}

// A download that reports its size (or none) and its chunks, then succeeds or fails.
function downloadReports(chunks: number[], size: number | null, result: unknown = null) {
  backend.route('plugin:updater|download', (a) => {
    const name = String(a.onEvent);
    backend.emit(name, { event: 'Started', data: size === null ? {} : { contentLength: size } });
    for (const c of chunks) backend.emit(name, { event: 'Progress', data: { chunkLength: c } });
    if (result === null) backend.emit(name, { event: 'Finished' });
    return result;
  });
}

const count = (cmd: string) => backend.callsOf(cmd).length;

beforeEach(async () => {
  backend.reset();
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-12-16T12:00:00Z'));
  page = await freshPage();
  up = await import('./update.svelte');
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  vi.clearAllTimers();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('versionLess', () => {
  it.each([
    ['0.7.32', '0.8', true],
    ['0.8', '0.7.32', false],
    ['0.7.32', '0.7.32', false],
    ['1.0', '0.99.9', false],
    ['0.99.9', '1.0', true],
    ['1.2', '1.2.0', false],
    ['1.2', '1.2.1', true],
    ['1.x.0', '1.5.0', false],
    ['1.5.0', '1.x.0', false],
    ['0.9.x', '1.0', true],
  ])('%s < %s is %s', (a, b, less) => {
    expect(up.versionLess(a, b)).toBe(less);
  });
});

describe('checks', () => {
  it('an unforced check while the game is preparing or running asks nothing; a forced one runs', async () => {
    shell();
    for (const phase of ['preparing', 'running'] as const) {
      page.GameState.phase = phase;
      expect(await up.checkForUpdate()).toBe('unknown');
    }
    expect(backend.calls).toEqual([]);
    expect(await up.checkForUpdate(true)).toBe('update');
    expect(up.UpdateState.available?.version).toBe('0.7.33');
    expect(count('api_get')).toBe(1);
  });

  it('a forced check of the same version brings a dismissed banner back; an unforced one and a newer offer while waiting do not', async () => {
    shell();
    await up.checkForUpdate();
    up.dismissUpdate();
    await up.checkForUpdate();
    expect(up.UpdateState.dismissed).toBe(true);
    expect(backend.callsOf('plugin:resources|close')).toEqual([{ rid: 1 }]);
    await up.checkForUpdate(true);
    expect(up.UpdateState.dismissed).toBe(false);

    up.UpdateState.waiting = true;
    backend.answer('plugin:updater|check', offerAnswer('0.7.34', 9));
    expect(await up.checkForUpdate(true)).toBe('update');
    expect(up.UpdateState.available?.version).toBe('0.7.33');
  });

  it('update_supported is asked once a page load; a failure counts as supported, false asks for no offer', async () => {
    shell();
    backend.answer('update_supported', fail('no such command'), false);
    expect(await up.checkForUpdate()).toBe('update');
    expect(await up.checkForUpdate(true)).toBe('update');
    expect(count('update_supported')).toBe(1);

    page = await freshPage();
    up = await import('./update.svelte');
    backend.reset();
    shell();
    backend.answer('update_supported', false);
    expect([await up.checkForUpdate(), await up.checkForUpdate()]).toEqual(['unknown', 'unknown']);
    expect([count('update_supported'), count('plugin:updater|check'), up.UpdateState.available]).toEqual([1, 0, null]);
  });

  it('an offer refreshes the block and stages it unless required; a failing stage leaves staged null', async () => {
    shell();
    backend.answer('update_blocked', SERVERS);
    backend.answer('update_stage', '0.7.33');
    await up.checkForUpdate();
    await settle();
    expect([up.UpdateState.block, up.UpdateState.staged]).toEqual([SERVERS, '0.7.33']);

    backend.answer('update_stage', fail('The launcher update is too large.'));
    await up.checkForUpdate(true);
    expect(up.UpdateState.staged).toBeNull();

    backend.route('api_get', () => ({ minVersion: '0.8' }));
    await up.checkForUpdate(true);
    expect([up.UpdateState.required, count('update_stage')]).toEqual([true, 2]);

    backend.answer('plugin:updater|check', null);
    expect(await up.checkForUpdate(true)).toBe('none');
    expect(count('update_blocked')).toBe(3);
  });

  it('a failing offer check answers unknown and the next check runs', async () => {
    shell();
    backend.answer('plugin:updater|check', fail("Couldn't check for launcher updates: timed out"), offerAnswer('0.7.33'));
    expect(await up.checkForUpdate()).toBe('unknown');
    expect(await up.checkForUpdate()).toBe('update');
  });

  it('checks at start, every 6 hours, on focus only after an hour; a check during a check answers from the state', async () => {
    shell();
    const offer = deferred();
    backend.answer('plugin:updater|check', offer.promise);
    up.startUpdateChecks();
    up.startUpdateChecks();
    await settle();
    expect(count('plugin:updater|check')).toBe(1);
    expect(await up.checkForUpdate(true)).toBe('unknown');
    offer.resolve(offerAnswer('0.7.33'));
    await settle();
    backend.answer('plugin:updater|check', offerAnswer('0.7.33'));

    await vi.advanceTimersByTimeAsync(30 * 60_000);
    window.dispatchEvent(new Event('focus'));
    await settle();
    expect(count('plugin:updater|check')).toBe(1);
    await vi.advanceTimersByTimeAsync(31 * 60_000);
    window.dispatchEvent(new Event('focus'));
    await settle();
    expect(count('plugin:updater|check')).toBe(2);
    // 6 hours after the first check the schedule checks again.
    await vi.advanceTimersByTimeAsync(6 * 3_600_000 - 61 * 60_000);
    expect(count('plugin:updater|check')).toBe(3);
  });

  it('minVersion 0.8 makes 0.7.32 required, 0.7.32 does not, and a failing info request leaves it', async () => {
    for (const [min, required] of [
      [{ minVersion: '0.8' }, true],
      [{ minVersion: '0.7.32' }, false],
      [{}, false],
    ] as const) {
      backend.reset();
      shell({ min });
      await up.checkRequiredVersion();
      expect(up.UpdateState.required).toBe(required);
    }
    up.UpdateState.required = true;
    backend.route('api_get', () => fail('The Quarven service is down.'));
    await up.checkRequiredVersion();
    expect(up.UpdateState.required).toBe(true);
  });
});

describe('block', () => {
  it('a running game blocks even when the back end reports nothing; a failing update_blocked falls back to the game state', async () => {
    shell();
    page.GameState.phase = 'running';
    expect(await up.refreshUpdateBlock()).toEqual({ blocked: true, reasons: ['game'], servers: 0 });
    backend.answer('update_blocked', { blocked: true, reasons: ['servers', 'modpack'], servers: 2 });
    expect(await up.refreshUpdateBlock()).toEqual({ blocked: true, reasons: ['game', 'servers', 'modpack'], servers: 2 });
    backend.answer('update_blocked', fail('gone'));
    expect(await up.refreshUpdateBlock()).toEqual({ blocked: true, reasons: ['game'], servers: 0 });
    page.GameState.phase = 'idle';
    expect(await up.refreshUpdateBlock()).toEqual(FREE);
  });

  it.each([
    [['game', 'servers', 'playit', 'modpack'], 2, 'Close Minecraft and stop your servers to update.', 'Running: Minecraft, 2 servers, the playit.gg tunnel, a modpack install.'],
    [['game'], 0, 'Close Minecraft to update.', 'Running: Minecraft.'],
    [['servers'], 1, 'Stop your servers to update.', 'Running: 1 server.'],
    [['playit'], 0, 'Stop your servers to update.', 'Running: the playit.gg tunnel.'],
    [['modpack'], 0, 'Wait for the modpack install to finish to update.', 'Running: a modpack install.'],
  ])('describes %j', (reasons, servers, reason, running) => {
    expect(up.describeUpdateBlock({ blocked: true, reasons: reasons as never, servers })).toEqual({ reason, running });
  });

  it('is null when not blocked', () => {
    expect(up.describeUpdateBlock(FREE)).toBeNull();
  });

  it('dismissed while the game runs: back within 3 s of the game closing; dismissed while free: stays hidden', async () => {
    shell();
    page.GameState.phase = 'running';
    await up.checkForUpdate(true);
    up.startUpdateChecks();
    await settle();
    up.dismissUpdate();
    page.GameState.phase = 'idle';
    await vi.advanceTimersByTimeAsync(3_000);
    expect([up.UpdateState.dismissed, up.UpdateState.block.blocked]).toEqual([false, false]);

    up.dismissUpdate();
    page.GameState.phase = 'running';
    await vi.advanceTimersByTimeAsync(3_000);
    page.GameState.phase = 'idle';
    await vi.advanceTimersByTimeAsync(6_000);
    expect([up.UpdateState.dismissed, up.UpdateState.block.blocked]).toEqual([true, false]);
    backend.answer('plugin:updater|check', offerAnswer('0.7.34', 2));
    await up.checkForUpdate();
    expect(up.UpdateState.dismissed).toBe(false);
  });
});

describe('install', () => {
  it('downloads while a server runs, waits, then installs and restarts within 3 s of the block clearing', async () => {
    shell();
    downloadReports([400, 600], 1000);
    await up.checkForUpdate();
    up.startUpdateChecks();
    backend.answer('update_blocked', SERVERS);
    await up.startUpdate();
    expect([up.UpdateState.phase, up.UpdateState.waiting, up.UpdateState.downloaded, up.UpdateState.total]).toEqual(['idle', true, 1000, 1000]);
    expect(backend.callsOf('plugin:updater|download')[0]).toMatchObject({ rid: 1 });
    expect(count('plugin:updater|install')).toBe(0);

    backend.answer('update_blocked', FREE);
    const restart = deferred();
    backend.answer('plugin:process|restart', restart.promise);
    await vi.advanceTimersByTimeAsync(3_000);
    expect(backend.callsOf('plugin:updater|install')).toEqual([{ rid: 1 }]);
    expect([up.UpdateState.phase, up.UpdateState.waiting, count('plugin:process|restart')]).toEqual(['restarting', false, 1]);
    const order = backend.calls.map((c) => c.cmd).filter((c) => c === 'plugin:updater|install' || c === 'plugin:process|restart');
    expect(order).toEqual(['plugin:updater|install', 'plugin:process|restart']);
  });

  it('downloads and installs in one call when the offer cannot install on its own', async () => {
    shell();
    backend.route('plugin:updater|download_and_install', (a) => {
      backend.emit(String(a.onEvent), { event: 'Started', data: {} });
      backend.emit(String(a.onEvent), { event: 'Progress', data: { chunkLength: 70 } });
      return null;
    });
    await up.checkForUpdate();
    up.UpdateState.available = { ...up.UpdateState.available!, download: undefined, install: undefined };
    await up.startUpdate();
    expect(backend.callsOf('plugin:updater|download_and_install')).toMatchObject([{ rid: 1 }]);
    expect([count('plugin:updater|download'), count('plugin:process|restart')]).toEqual([0, 1]);
    expect([up.UpdateState.phase, up.UpdateState.downloaded, up.UpdateState.total]).toEqual(['restarting', 70, 0]);

    // Blocked, such an offer doesn't even start.
    up.UpdateState.phase = 'idle';
    backend.answer('update_blocked', SERVERS);
    await up.startUpdate();
    expect(count('plugin:updater|download_and_install')).toBe(1);
  });

  it('two presses download once; two installWhenFree at once (the polling and the download end) install once', async () => {
    shell();
    downloadReports([10], 10);
    backend.answer('update_blocked', SERVERS);
    await up.checkForUpdate();
    await Promise.all([up.startUpdate(), up.startUpdate()]);
    expect([count('plugin:updater|download'), up.UpdateState.waiting]).toEqual([1, true]);

    backend.answer('update_blocked', FREE);
    const install = deferred();
    backend.answer('plugin:updater|install', install.promise);
    const both = Promise.all([up.installWhenFree(), up.installWhenFree()]);
    await settle();
    install.resolve(null);
    await both;
    expect([count('plugin:updater|install'), count('plugin:process|restart')]).toEqual([1, 1]);
  });

  it('a failed download or install sets failed, stops waiting and goes back to idle', async () => {
    for (const broken of ['download', 'install'] as const) {
      backend.reset();
      page = await freshPage();
      up = await import('./update.svelte');
      shell();
      downloadReports([5], 10, broken === 'download' ? fail('The update package failed its signature check.') : null);
      if (broken === 'install') backend.answer('plugin:updater|install', fail("Couldn't put the launcher update in place."));
      await up.checkForUpdate();
      await up.startUpdate();
      expect([up.UpdateState.failed, up.UpdateState.waiting, up.UpdateState.phase], broken).toEqual([true, false, 'idle']);
      expect(count('plugin:process|restart')).toBe(0);
    }
  });
});
