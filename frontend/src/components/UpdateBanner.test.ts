import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, fail } from '../lib/testing/fakeBackend';
import { $, freshPage, settle, showScreen, text } from '../lib/testing/freshPage';

vi.mock('../lib/transport', async () => (await import('../lib/testing/fakeBackend')).transport);

type Update = typeof import('../lib/state/update.svelte');

const FREE = { blocked: false, reasons: [], servers: 0 };
let up: Update;
let close: (() => void) | null = null;

beforeEach(async () => {
  backend.reset();
  vi.useFakeTimers();
  await freshPage();
  up = await import('../lib/state/update.svelte');
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  close?.();
  close = null;
  vi.clearAllTimers();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

// An offer of 0.7.33 as a check leaves it.
async function offered() {
  backend.answer('plugin:app|version', '0.7.32');
  backend.answer('update_supported', true);
  backend.answer('plugin:updater|check', { id: 4, version: '0.7.33', date: '', body: '' });
  backend.answer('update_blocked', FREE);
  await up.checkForUpdate();
  await settle();
}

async function show(which: 'UpdateBanner' | 'RequiredUpdateDialog') {
  const component = which === 'UpdateBanner' ? await import('./UpdateBanner.svelte') : await import('./RequiredUpdateDialog.svelte');
  close = await showScreen(component.default);
}

const banner = () => $('[data-update-banner]');
const installButton = () => $('[data-update-install]') as HTMLButtonElement | null;

describe('UpdateBanner', () => {
  it('ready: the block with its running list, or the install-on-close note, or waiting; Later hides it', async () => {
    await offered();
    await show('UpdateBanner');
    expect(text(banner())).toBe('Quarven Launcher 0.7.33 is ready Update and restart Later');
    expect(installButton()?.disabled).toBe(false);

    up.UpdateState.block = { blocked: true, reasons: ['game', 'servers'], servers: 2 };
    up.UpdateState.staged = '0.7.33';
    await settle();
    const reason = 'Close Minecraft and stop your servers to update.';
    expect(text($('[data-update-block]'))).toBe(`${reason} Running: Minecraft, 2 servers.`);
    expect($('[data-update-block]')?.title).toBe('Running: Minecraft, 2 servers.');
    expect([installButton()?.disabled, installButton()?.title]).toEqual([true, reason]);

    up.UpdateState.block = FREE;
    await settle();
    expect(text(banner())).toContain('Installs when you close the launcher.');

    up.UpdateState.waiting = true;
    await settle();
    expect([text($('[data-update-waiting]')), installButton()]).toEqual(['Downloaded. Installs once everything has stopped.', null]);

    up.UpdateState.waiting = false;
    await settle();
    ($('.later') as HTMLButtonElement).click();
    await vi.advanceTimersByTimeAsync(1_000);
    expect([up.UpdateState.dismissed, banner()]).toEqual([true, null]);
  });

  it('downloading with a size: the amount and a bar of at least 2 %; without one: 30 % indeterminate and the amount received', async () => {
    const { formatBytes } = await import('../lib/format');
    await offered();
    up.UpdateState.phase = 'downloading';
    up.UpdateState.total = 50 * 1024 * 1024;
    up.UpdateState.downloaded = 256 * 1024;
    await show('UpdateBanner');
    const bar = () => $('[role="progressbar"]');
    expect(bar()?.getAttribute('aria-label')).toBe('Update download');
    expect(text($('[data-update-amount]'))).toBe(`${formatBytes(256 * 1024)} of ${formatBytes(50 * 1024 * 1024)}`);
    expect([bar()?.getAttribute('aria-valuenow'), ($('.bar span') as HTMLElement).style.width]).toEqual(['1', '2%']);
    up.UpdateState.downloaded = 20 * 1024 * 1024;
    await settle();
    expect([bar()?.getAttribute('aria-valuenow'), ($('.bar span') as HTMLElement).style.width]).toEqual(['40', '40%']);
    expect(text(banner())).toContain('Downloading Quarven Launcher 0.7.33');

    up.UpdateState.total = 0;
    await settle();
    expect([bar()?.classList.contains('unknown'), ($('.bar span') as HTMLElement).style.width]).toEqual([true, '30%']);
    expect(bar()?.hasAttribute('aria-valuenow')).toBe(false);
    expect(text($('[data-update-amount]'))).toBe(formatBytes(20 * 1024 * 1024));

    up.UpdateState.phase = 'restarting';
    await settle();
    expect([text(banner()), !!$('.spinner', banner()!)]).toEqual(['Installing and restarting', true]);
  });

  it('hides while required and while dismissed and idle, but not while a dismissed offer downloads', async () => {
    await offered();
    await show('UpdateBanner');
    up.UpdateState.required = true;
    await vi.advanceTimersByTimeAsync(1_000);
    expect(banner()).toBeNull();
    up.UpdateState.required = false;
    up.dismissUpdate();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(banner()).toBeNull();
    up.UpdateState.phase = 'downloading';
    await settle();
    expect(banner()?.dataset.updateBanner).toBe('downloading');
  });

  it('"Update and restart" starts the download through the offer id', async () => {
    await offered();
    await show('UpdateBanner');
    installButton()!.click();
    await settle();
    expect(backend.callsOf('plugin:updater|download')).toMatchObject([{ rid: 4 }]);
  });

  it('a failed download says so and offers "Try again", which downloads again', async () => {
    await offered();
    await show('UpdateBanner');
    backend.answer('plugin:updater|download', fail("Couldn't download the launcher update: the server answered 503."));
    installButton()!.click();
    await settle();
    expect(up.UpdateState).toMatchObject({ failed: true, phase: 'idle', waiting: false });
    expect(text($('[data-update-failed]'))).toBe("Quarven Launcher 0.7.33 couldn't be installed. Nothing was changed.");
    expect([text(installButton()), installButton()?.disabled]).toEqual(['Try again', false]);

    backend.answer('plugin:updater|download', null);
    backend.answer('plugin:updater|install', null);
    backend.answer('plugin:process|restart', null);
    installButton()!.click();
    await settle();
    expect(backend.callsOf('plugin:updater|download')).toHaveLength(2);
    expect([up.UpdateState.failed, $('[data-update-failed]')]).toEqual([false, null]);
  });
});

describe('RequiredUpdateDialog', () => {
  const startButton = () => $('[data-update-start]') as HTMLButtonElement;

  it('finding the update: a spinner and the website, and neither Escape nor the backdrop close it', async () => {
    up.UpdateState.required = true;
    await show('RequiredUpdateDialog');
    expect(text($('[role="dialog"] h2'))).toBe('Update Quarven Launcher');
    expect([text(startButton()), startButton().disabled]).toEqual(['Finding the update', true]);
    $('[role="dialog"]')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    ($('.scrim') as HTMLButtonElement).click();
    await vi.advanceTimersByTimeAsync(1_000);
    expect([up.UpdateState.required, !!$('[data-required-update] [role="dialog"]')]).toEqual([true, true]);

    ($('[data-update-website]') as HTMLButtonElement).click();
    await settle();
    expect(backend.callsOf('plugin:opener|open_url')).toEqual([{ url: 'https://quarven.net/download' }]);
  });

  it('with an offer: "Update to" it, no website until a failure, disabled while blocked or waiting', async () => {
    await offered();
    up.UpdateState.required = true;
    await show('RequiredUpdateDialog');
    expect([text(startButton()), startButton().disabled, $('[data-update-website]')]).toEqual(['Update to 0.7.33', false, null]);
    up.UpdateState.failed = true;
    await settle();
    expect(text($('[data-update-website]'))).toBe('Download from the website');

    up.UpdateState.block = { blocked: true, reasons: ['modpack'], servers: 0 };
    await settle();
    expect(startButton().disabled).toBe(true);
    expect(text($('[data-update-block]'))).toBe('Wait for the modpack install to finish to update. Running: a modpack install.');
    up.UpdateState.block = FREE;
    up.UpdateState.waiting = true;
    await settle();
    expect([startButton().disabled, text($('[role="dialog"]'))]).toEqual([true, expect.stringContaining('Downloaded. Installs once everything has stopped.')]);
  });
});

describe('texts', () => {
  it('every key has its English', async () => {
    const { tr } = await import('../lib/i18n.svelte');
    const english: Record<string, string> = {
      'update.downloading': 'Downloading Quarven Launcher {version}',
      'update.progress': '{done} of {total}',
      'update.restarting': 'Installing and restarting',
      'update.ready': 'Quarven Launcher {version} is ready',
      'update.install': 'Update and restart',
      'update.later': 'Later',
      'update.downloadLabel': 'Update download',
      'update.onClose': 'Installs when you close the launcher.',
      'update.blockedGame': 'Close Minecraft to update.',
      'update.blockedServers': 'Stop your servers to update.',
      'update.blockedBoth': 'Close Minecraft and stop your servers to update.',
      'update.blockedModpack': 'Wait for the modpack install to finish to update.',
      'update.runningList': 'Running: {list}.',
      'update.runGame': 'Minecraft',
      'update.runPlayit': 'the playit.gg tunnel',
      'update.runModpack': 'a modpack install',
      'update.waiting': 'Downloaded. Installs once everything has stopped.',
      'update.failed': "Quarven Launcher {version} couldn't be installed. Nothing was changed.",
      'update.requiredTitle': 'Update Quarven Launcher',
      'update.requiredText': "This version of Quarven Launcher doesn't work anymore. Update to keep playing; it only takes a moment.",
      'update.requiredButton': 'Update to {version}',
      'update.requiredFinding': 'Finding the update',
      'update.requiredWebsite': 'Download from the website',
    };
    // Placeholders filled with themselves, so the table's own text shows.
    const params = { version: '{version}', done: '{done}', total: '{total}', list: '{list}' };
    expect(Object.fromEntries(Object.keys(english).map((k) => [k, tr(k, params)]))).toEqual(english);
    expect([tr('update.runServers', { count: 1 }), tr('update.runServers', { count: 3 })]).toEqual(['1 server', '3 servers']);
  });
});
