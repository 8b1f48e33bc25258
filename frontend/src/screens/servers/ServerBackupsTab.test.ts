import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, deferred, fail } from '../../lib/testing/fakeBackend';
import { freshPage, settle, showScreen, toastsOf, $, $$, text } from '../../lib/testing/freshPage';
import { hourLabel, madeBeforeRestore, scheduleFields } from './backups';

vi.mock('../../lib/transport', async () => (await import('../../lib/testing/fakeBackend')).transport);

const SERVER = {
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
// Local times, so the rows read the same in every time zone.
const MAY = new Date(2026, 4, 2, 9, 30).getTime();
const OLD = { file: 'backup-2026-05-01.zip', bytes: 1_572_864, created: MAY - 86_400_000 };
const AUTO = { file: 'before-restore-2026-05-02.zip', bytes: 2048, created: MAY };
const NEW = { file: 'backup-2026-05-03.zip', bytes: 3 * 1_048_576, created: MAY + 86_400_000 };

let close: (() => void) | null = null;

beforeEach(() => {
  backend.reset();
  localStorage.clear();
  vi.useFakeTimers();
  backend.answer('hosting_backups', [AUTO, OLD]);
  backend.route('hosting_set_schedule', (a) => ({ ...SERVER, schedule: a.schedule }));
});
afterEach(() => {
  close?.();
  close = null;
  vi.clearAllTimers();
  vi.useRealTimers();
});

async function show(server: object = {}, running = false) {
  const page = await freshPage();
  const { liveProps } = await import('../../lib/testing/liveProps.svelte');
  const changed: unknown[] = [];
  const props = liveProps({ server: { ...structuredClone(SERVER), ...server }, running, onchanged: (s: unknown) => changed.push(s) });
  const { default: ServerBackupsTab } = await import('./ServerBackupsTab.svelte');
  close = await showScreen(ServerBackupsTab, props);
  return { page, props, changed };
}

const field = (name: string) => $(`[data-field="${name}"]`) as HTMLSelectElement & HTMLInputElement;
async function choose(name: string, value: string) {
  field(name).value = value;
  field(name).dispatchEvent(new Event('change', { bubbles: true }));
  await settle();
}
const fields = () => ({
  backupHours: [field('backupHours').value, text(field('backupHours').selectedOptions[0])],
  keep: [field('keep').value, field('keep').disabled],
  restart: [field('restartHour').value, text(field('restartHour').selectedOptions[0])],
});
const schedules = () => backend.callsOf('hosting_set_schedule');
const rowButton = (file: string, act: string) => $(`[data-backup="${file}"] [data-act="${act}"]`) as HTMLButtonElement;
async function press(file: string, act: string) {
  rowButton(file, act).click();
  await settle();
}
const shownRows = () => $$('[data-backup]').map((r) => [text($('[data-when]', r)), text($('[data-size]', r))]);

describe('rules', () => {
  it.each([
    ['no schedule', {}, { backupHours: 0, keep: 5, restartHour: null }],
    ['keep 0', { schedule: { backupHours: 3, keep: 0, restartHour: 0 } }, { backupHours: 3, keep: 5, restartHour: 0 }],
    ['all set', { schedule: { backupHours: 24, keep: 9, restartHour: 23 } }, { backupHours: 24, keep: 9, restartHour: 23 }],
  ])('fields of %s', (_, server, expected) => {
    expect(scheduleFields(server as never)).toEqual(expected);
  });

  it('labels hours and notes backups made before a restore', () => {
    expect([0, 9, 10, 23].map(hourLabel)).toEqual(['00:00', '09:00', '10:00', '23:00']);
    expect([madeBeforeRestore('before-restore-1.zip'), madeBeforeRestore('backup-before-restore.zip')]).toEqual([true, false]);
  });
});

describe('schedule', () => {
  it('starts Off, Keep 5 disabled, restart Off; every 6 h saves at once and enables Keep', async () => {
    const { changed } = await show();
    expect(fields()).toEqual({ backupHours: ['0', 'Off'], keep: ['5', true], restart: ['', 'Off'] });
    expect($$('[data-field="backupHours"] option').map((o) => text(o))).toEqual(['Off', 'Every 1 h', 'Every 3 h', 'Every 6 h', 'Every 12 h', 'Every 24 h']);
    const hours = $$('[data-field="restartHour"] option').map((o) => text(o));
    expect([hours.length, hours[1], hours[10], hours[24]]).toEqual([25, '00:00', '09:00', '23:00']);
    await choose('backupHours', '6');
    expect(schedules()).toEqual([{ id: 'lobby', schedule: { backupHours: 6, keep: 5, restartHour: null } }]);
    expect(field('keep').disabled).toBe(false);
    expect(changed).toEqual([{ ...SERVER, schedule: { backupHours: 6, keep: 5, restartHour: null } }]);
  });

  it('saves all three with each change, keeps within 1 to 50', async () => {
    await show({ schedule: { backupHours: 12, keep: 3, restartHour: null } });
    await choose('restartHour', '4');
    await choose('keep', '80');
    await choose('restartHour', '');
    expect(schedules().map((a) => a.schedule)).toEqual([
      { backupHours: 12, keep: 3, restartHour: 4 },
      { backupHours: 12, keep: 50, restartHour: 4 },
      { backupHours: 12, keep: 50, restartHour: null },
    ]);
    expect(field('keep').value).toBe('50');
  });

  it('toasts a failure and keeps the fields; a later record changes nothing', async () => {
    backend.route('hosting_set_schedule', () => fail("That server isn't there anymore."));
    const { page, props, changed } = await show();
    await choose('backupHours', '3');
    expect(toastsOf(page)).toEqual([['error', null, "That server isn't there anymore."]]);
    expect(changed).toEqual([]);
    const later = { ...props.server, schedule: { backupHours: 24, keep: 2, restartHour: 5 } };
    props.server = later;
    await settle();
    expect(fields()).toEqual({ backupHours: ['3', 'Every 3 h'], keep: ['5', false], restart: ['', 'Off'] });
  });
});

describe('backups', () => {
  it('lists date and time, size and the note on backups made before a restore', async () => {
    await show();
    const day = (t: number) => new Intl.DateTimeFormat('en', { year: 'numeric', month: 'short', day: 'numeric' }).format(t);
    expect(shownRows()).toEqual([
      [`${day(AUTO.created)} 09:30 AM`, '2 KB · made before a restore'],
      [`${day(OLD.created)} 09:30 AM`, '1.5 MB'],
    ]);
    expect(rowButton(OLD.file, 'delete').getAttribute('aria-label')).toBe('Delete');
  });

  it('restores on a second press within 3 s; after 3 s the button reads Restore again', async () => {
    backend.answer('hosting_backup_restore', [NEW, AUTO, OLD]);
    const { page } = await show();
    await press(OLD.file, 'restore');
    expect([text(rowButton(OLD.file, 'restore')), rowButton(OLD.file, 'restore').classList.contains('danger')]).toEqual(['Replace the server?', true]);
    expect(backend.callsOf('hosting_backup_restore')).toEqual([]);
    await vi.advanceTimersByTimeAsync(3000);
    expect(text(rowButton(OLD.file, 'restore'))).toBe('Restore');
    await press(OLD.file, 'restore');
    await vi.advanceTimersByTimeAsync(2500);
    await press(OLD.file, 'restore');
    expect(backend.callsOf('hosting_backup_restore')).toEqual([{ id: 'lobby', file: OLD.file }]);
    expect($$('[data-backup]').map((r) => r.dataset.backup)).toEqual([NEW.file, AUTO.file, OLD.file]);
    expect(toastsOf(page)).toEqual([['ok', null, 'Server restored. A backup of how it was has been made first.']]);
  });

  it('arming delete on one backup disarms a restore armed on another; delete goes on the second press', async () => {
    backend.answer('hosting_backup_delete', [AUTO]);
    await show();
    await press(OLD.file, 'restore');
    await press(AUTO.file, 'delete');
    expect([text(rowButton(OLD.file, 'restore')), text(rowButton(AUTO.file, 'delete'))]).toEqual(['Restore', 'Remove?']);
    await press(OLD.file, 'delete');
    await press(OLD.file, 'delete');
    expect(backend.callsOf('hosting_backup_delete')).toEqual([{ id: 'lobby', file: OLD.file }]);
    expect(backend.callsOf('hosting_backup_restore')).toEqual([]);
    expect($$('[data-backup]').map((r) => r.dataset.backup)).toEqual([AUTO.file]);
  });

  it.each(['starting', 'running', 'stopping'])('%s: restore disabled and titled, delete allowed', async (status) => {
    await show({ status }, true);
    const restore = rowButton(OLD.file, 'restore');
    expect([restore.disabled, restore.title, rowButton(OLD.file, 'delete').disabled]).toEqual([true, 'Stop the server first.', false]);
  });

  it('Back up now: spinner while it runs, every control waits, the info toast for skipped files', async () => {
    const pending = deferred();
    backend.answer('hosting_backup_create', pending.promise, { backups: [NEW, AUTO, OLD], skipped: [] });
    const { page } = await show();
    const make = $('[data-act="backupNow"]') as HTMLButtonElement;
    expect(text(make)).toBe('Back up now');
    make.click();
    await settle();
    expect([text(make), make.disabled, !!$('[data-spinner]', make)]).toEqual(['Backing up', true, true]);
    expect($$('[data-backup] button').every((b) => (b as HTMLButtonElement).disabled)).toBe(true);
    pending.resolve({ backups: [NEW, AUTO, OLD], skipped: ['world/session.lock', 'logs/latest.log'] });
    await settle();
    expect([text(make), make.disabled, $$('[data-backup]').length]).toEqual(['Back up now', false, 3]);
    make.click();
    await settle();
    expect(toastsOf(page)).toEqual([
      ['info', 'Backup made.', '2 files were in use and left out, like world/session.lock. Stop the server for a complete backup.'],
      ['ok', null, 'Backup made.'],
    ]);
  });

  it('Back up now is off while the server installs', async () => {
    await show({ status: 'installing' });
    expect(($('[data-act="backupNow"]') as HTMLButtonElement).disabled).toBe(true);
  });

  it.each([
    ['make', 'hosting_backup_create', async () => ($('[data-act="backupNow"]') as HTMLButtonElement).click(), "Couldn't make the backup"],
    ['restore', 'hosting_backup_restore', async () => (await press(OLD.file, 'restore'), await press(OLD.file, 'restore')), "Couldn't restore that backup"],
    ['delete', 'hosting_backup_delete', async () => (await press(OLD.file, 'delete'), await press(OLD.file, 'delete')), null],
  ])('a failed %s toasts and keeps the list', async (_, cmd, run, title) => {
    backend.answer(cmd, fail('The disk is full.'));
    const { page } = await show();
    await run();
    await settle();
    expect(toastsOf(page)).toEqual([['error', title, 'The disk is full.']]);
    expect($$('[data-backup]').map((r) => r.dataset.backup)).toEqual([AUTO.file, OLD.file]);
    expect(rowButton(OLD.file, 'delete').disabled).toBe(false);
  });

  it('shows a skeleton, then the error with Try again, then no backups', async () => {
    const pending = deferred();
    backend.answer('hosting_backups', pending.promise, []);
    await show();
    expect($$('[data-skeleton]')).toHaveLength(3);
    pending.resolve(fail("Couldn't read the backups folder."));
    await settle();
    expect(text($('[data-load-error]'))).toBe("Couldn't read the backups folder. Try again");
    ($('[data-load-error] button') as HTMLButtonElement).click();
    await settle();
    expect(text($('[data-none]'))).toBe('No backups yet.');
  });
});

describe('texts', () => {
  it('has every key of the section in English', async () => {
    const { en } = await import('../../lib/texts/en');
    const table = en as Record<string, unknown>;
    const expected = {
      'srv.schedule.title': 'Schedule',
      'srv.schedule.text': 'Runs while the server is running, and the launcher has to be open.',
      'srv.schedule.backup': 'Back up',
      'srv.schedule.every': 'Every {hours} h',
      'srv.schedule.off': 'Off',
      'srv.schedule.keep': 'Keep',
      'srv.schedule.restart': 'Restart daily at',
      'srv.backups.title': 'Full server backups',
      'srv.backups.text': 'A copy of the whole server: world, plugins, mods and settings, kept in its backups folder. It also works while the server runs.',
      'srv.backups.make': 'Back up now',
      'srv.backups.making': 'Backing up',
      'srv.backups.none': 'No backups yet.',
      'srv.backups.automatic': 'made before a restore',
      'srv.backups.restore': 'Restore',
      'srv.backups.restoreConfirm': 'Replace the server?',
      'srv.backups.stopFirst': 'Stop the server first.',
      'srv.backups.made': 'Backup made.',
      'srv.backups.skippedText': '{count} files were in use and left out, like {file}. Stop the server for a complete backup.',
      'srv.backups.failed': "Couldn't make the backup",
      'srv.backups.restored': 'Server restored. A backup of how it was has been made first.',
      'srv.backups.restoreFailed': "Couldn't restore that backup",
      'skins.removeConfirm': 'Remove?',
      'common.delete': 'Delete',
      'common.tryAgain': 'Try again',
    };
    expect(Object.fromEntries(Object.keys(expected).map((k) => [k, table[k]]))).toEqual(expected);
  });
});
