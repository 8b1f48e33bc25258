import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, deferred, fail } from '../../lib/testing/fakeBackend';
import { freshPage, settle, showScreen, toastsOf, $, $$, text } from '../../lib/testing/freshPage';

vi.mock('../../lib/transport', async () => (await import('../../lib/testing/fakeBackend')).transport);

const NOW = Date.parse('2026-03-06T12:00:00Z');
const HOUR = 3_600_000;
const VERSIONS = {
  recommended: ['1.21.4'],
  versions: [{ mc: '1.21.4', installed: true }],
  instances: [{ id: '1.21.4@pvp', mc: '1.21.4', name: 'PvP', quarven: true, installed: true }],
};

const file = (mc: string | null, name: string, extra: Record<string, unknown> = {}) => ({
  mc,
  file: name,
  size: 2048,
  modified: NOW - 2 * HOUR,
  path: mc ? `/data/instances/${mc}/logs/${name}` : `/data/logs/${name}`,
  ...extra,
});

const LAUNCHER = [file(null, 'launcher.log'), file(null, 'launcher.old.log')];
const GAME = (mc: string) => [file(mc, 'latest.log'), file(mc, '2026-03-01-1.log.gz'), file(mc, 'debug.log')];

const GAME_LOG = [
  '[12:00:00] [main/INFO]: Starting',
  '[12:00:01] [Render thread/WARN]: Low memory',
  '[12:00:02] [Render thread/ERROR]: Crash',
  'java.lang.IllegalStateException: boom',
  '\tat net.minecraft.Foo.bar(Foo.java:12)',
  'more context',
  '[12:00:03] [main/INFO]: Again (A+)',
  '[12:00:04] [main/WARN]: a+ and (x)',
  '',
].join('\n');

let close: (() => void) | null = null;

async function openTab(mc: string | null = '1.21.4@pvp') {
  const p = await freshPage();
  p.AppState.versions = structuredClone(VERSIONS) as never;
  const { liveProps } = await import('../../lib/testing/liveProps.svelte');
  const props = liveProps<{ mc: string | null }>({ mc });
  const { default: LogsTab } = await import('./LogsTab.svelte');
  close?.();
  close = await showScreen(LogsTab, props);
  await settle();
  return { ...p, props };
}

beforeEach(() => {
  backend.reset();
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  backend.route('logs_list', (a) => structuredClone([...LAUNCHER, ...(a.mc ? GAME(a.mc as string) : [])]));
  backend.answer('log_read', { text: GAME_LOG, truncated: false });
});
afterEach(() => {
  close?.();
  close = null;
  vi.clearAllTimers();
  vi.useRealTimers();
});

const rows = () => $$('[data-file]').map((r) => r.getAttribute('data-file'));
const selectedRow = () => $('[data-file][aria-current="true"]')?.getAttribute('data-file') ?? null;
const shownLines = () => $$('[data-n]').map((l) => text($('[data-text]', l)));
const levelsShown = () => $$('[data-n]').map((l) => ['err', 'warn', 'debug'].find((c) => l.classList.contains(c)) ?? '');
const marks = () => $$('[data-n] mark').map(text);

async function click(el: Element | null) {
  (el as HTMLElement).click();
  await settle();
  await settle();
}

async function searchFor(value: string) {
  const field = $('[data-search]') as HTMLInputElement;
  field.value = value;
  field.dispatchEvent(new Event('input', { bubbles: true }));
  await settle();
}

describe('line levels', () => {
  it.each([
    ['[12:00:01] [Render thread/ERROR]: x', '', false, 'err'],
    ['[ERROR] x', '', false, 'err'],
    ['FATAL', '', false, 'err'],
    ['SEVERE', '', false, 'err'],
    ['[main/WARN]', '', false, 'warn'],
    ['[WARN]', '', false, 'warn'],
    ['WARNING', '', false, 'warn'],
    ['[main/DEBUG]', '', false, 'debug'],
    ['[TRACE]', '', false, 'debug'],
    ['\tat net.minecraft.Foo.bar(Foo.java:12)', '', false, 'err'],
    ['Caused by: x', '', false, 'err'],
    ['\t... 5 more', '', false, 'err'],
    ['java.lang.IllegalStateException: boom', '', false, 'err'],
    ['plain words', 'err', false, 'err'],
    ['plain words', 'warn', false, ''],
    ['plain words', '', false, ''],
    ['   ', 'err', false, ''],
    ['[12:00:03] [main/INFO]: ok', 'err', false, ''],
    ['failed', '', false, ''],
    ['failed', '', true, 'warn'],
    ["Couldn't load", '', false, ''],
    ["Couldn't load", '', true, 'warn'],
    ['FAILED', '', false, ''],
    ['FAILED', '', true, 'warn'],
    ['unfailedness', '', true, ''],
    ['error in lower case', '', false, ''],
  ])('%j after %j (launcher log %s) is %j', async (line, previous, launcher, level) => {
    const { classifyLogLine } = await import('./logs');
    expect(classifyLogLine(line, previous as never, launcher)).toBe(level);
  });

  it('splits at line feeds, keeps blank lines and drops only the piece after a final feed', async () => {
    const { logLines } = await import('./logs');
    expect(logLines('a\n\nb', false).map((l) => [l.n, l.text])).toEqual([
      [1, 'a'],
      [2, ''],
      [3, 'b'],
    ]);
    expect(logLines('a\nb\n', false)).toHaveLength(2);
    expect(logLines('', false)).toEqual([]);
    expect(logLines('[x/ERROR]: a\n  b\n\n  c', false).map((l) => l.level)).toEqual(['err', 'err', '', '']);
  });

  it.each([
    ['latest.log', 'Latest'],
    ['launcher.log', 'Launcher'],
    ['launcher.old.log', 'Launcher (older)'],
    ['2026-03-01-1.log.gz', '2026-03-01-1'],
    ['debug.log', 'debug'],
    ['crash.txt.gz', 'crash.txt.gz'],
  ])('the display name of %s is %s', async (name, shown) => {
    await freshPage();
    const { displayName } = await import('./logs');
    expect(displayName(name)).toBe(shown);
  });

  it('marks every occurrence as plain text, whatever its case', async () => {
    const { markMatches } = await import('./logs');
    expect(markMatches('A+ a+ (a+)', ' a+ ')).toEqual([
      { text: 'A+', mark: true },
      { text: ' ', mark: false },
      { text: 'a+', mark: true },
      { text: ' (', mark: false },
      { text: 'a+', mark: true },
      { text: ')', mark: false },
    ]);
    expect(markMatches('x', '')).toEqual([{ text: 'x', mark: false }]);
    expect(markMatches('İstanbul is', 'is')).toEqual([
      { text: 'İstanbul ', mark: false },
      { text: 'is', mark: true },
    ]);
  });
});

describe('the viewer', () => {
  it('opens the game latest.log, shows levels, counts and the footer', async () => {
    await openTab();
    expect(backend.callsOf('logs_list')).toEqual([{ mc: '1.21.4@pvp' }]);
    expect(backend.callsOf('log_read')).toEqual([{ mc: '1.21.4@pvp', file: 'latest.log' }]);
    expect(selectedRow()).toBe('1.21.4@pvp/latest.log');
    expect(levelsShown()).toEqual(['', 'warn', 'err', 'err', 'err', 'err', '', 'warn']);
    expect(text($('[data-level="warn"]'))).toBe('Warnings 6');
    expect(text($('[data-level="err"]'))).toBe('Errors 4');
    expect($('[role="group"]')!.getAttribute('aria-label')).toBe('Level');
    expect(text($('[data-file-line]'))).toBe('Minecraft 1.21.4 · PvP · latest.log');
    expect(text($('[data-totals]'))).toBe('8 lines · 4 errors · 2 warnings');

    await click($('[data-level="err"]'));
    expect(shownLines()).toHaveLength(4);
    await click($('[data-level="warn"]'));
    expect(shownLines()).toHaveLength(6);
    expect(text($('[data-totals]'))).toBe('8 lines · 4 errors · 2 warnings');
  });

  it('searches "(" and "A+" as typed, marking every occurrence; no match differs from an empty log', async () => {
    await openTab();
    await searchFor('A+');
    expect(shownLines()).toEqual(['[12:00:03] [main/INFO]: Again (A+)', '[12:00:04] [main/WARN]: a+ and (x)']);
    expect(marks()).toEqual(['A+', 'a+']);
    await searchFor('(');
    expect(shownLines()).toHaveLength(3);
    expect(marks()).toEqual(['(', '(', '(']);
    await searchFor('nothing like it');
    expect(text($('[data-nothing]'))).toBe('No lines match.');
    backend.answer('log_read', { text: '', truncated: false });
    await click($('[data-file="/launcher.log"]'));
    expect(text($('[data-nothing]'))).toBe('This log is empty.');
    expect(text($('[data-totals]'))).toBe('0 lines · 0 errors · 0 warnings');
    expect(text($('[data-file-line]'))).toBe('launcher.log');
    expect(($('[data-act="support"]') as HTMLButtonElement).disabled).toBe(true);
  });

  it.each([
    ['6,000 kept lines show the last 5,000', 6000, false, 5000, { shown: 5000, total: '6,000' }],
    ['a truncated short text still has the note', 10, true, 10, { shown: 10, total: '10+' }],
    ['a short whole text has none', 10, false, 10, null],
  ])('%s', async (_name, count, truncated, shown, note) => {
    await freshPage();
    const { keptLines, logLines, shownPart } = await import('./logs');
    const lines = logLines(Array.from({ length: count }, (_, i) => `line ${i + 1}`).join('\n'), false);
    const part = shownPart(keptLines(lines, 'all', ''), truncated);
    expect([part.shown.length, part.shown[0].text, part.shown.at(-1)!.text]).toEqual([shown, `line ${count - shown + 1}`, `line ${count}`]);
    expect(part.note).toEqual(note);
  });

  it('the note reads with the counts', async () => {
    backend.answer('log_read', { text: 'a\nb\n', truncated: true });
    await openTab();
    expect(shownLines()).toEqual(['a', 'b']);
    expect(text($('[data-note]'))).toBe('Showing the end of a long log (2 of 2+ lines).');
  });

  it('a read overtaken by a newer one is dropped; the spinner shows while reading; a failed read says why', async () => {
    const first = deferred();
    const second = deferred();
    backend.answer('log_read', first.promise, second.promise, fail('The log is gone.'));
    await openTab();
    expect($('[data-reading]')).not.toBeNull();
    await click($('[data-file="/launcher.log"]'));
    second.resolve({ text: 'launcher words\n', truncated: false });
    await settle();
    first.resolve({ text: 'game words\n', truncated: false });
    await settle();
    expect(shownLines()).toEqual(['launcher words']);
    expect($('[data-reading]')).toBeNull();
    expect(selectedRow()).toBe('/launcher.log');
    await click($('[data-file="/launcher.old.log"]'));
    expect(text($('[data-read-error]'))).toBe('The log is gone.');
  });
});

describe('the file list', () => {
  it('groups rows, names them, tags gz on game rows only, and a game group without files says so', async () => {
    backend.route('logs_list', (a) =>
      a.mc === '1.20.1' ? [...LAUNCHER, file(null, 'x.log.gz')] : [...LAUNCHER, ...GAME(a.mc as string)],
    );
    const p = await openTab();
    expect(text($('[data-group="launcher"] .eyebrow'))).toBe('Launcher');
    expect(text($('[data-group="game"] .eyebrow'))).toBe('Minecraft 1.21.4 · PvP');
    expect($$('[data-file] [data-name]').map(text)).toEqual(['Launcher', 'Launcher (older)', 'Latest', '2026-03-01-1', 'debug']);
    expect($$('[data-gz]').map((t) => t.closest('[data-file]')!.getAttribute('data-file'))).toEqual(['1.21.4@pvp/2026-03-01-1.log.gz']);
    expect(text($('[data-line]'))).toBe('2 hours ago · 2 KB');
    p.props.mc = '1.20.1';
    await settle();
    await settle();
    expect(text($('[data-none]'))).toBe('No game logs yet. They appear after the first start.');
    expect($$('[data-gz]')).toEqual([]);
  });

  it('another key keeps a selected launcher log without reading it again; else its latest.log', async () => {
    const p = await openTab();
    await click($('[data-file="/launcher.old.log"]'));
    expect(backend.callsOf('log_read')).toHaveLength(2);
    p.props.mc = '1.21.4';
    await settle();
    await settle();
    expect(backend.callsOf('logs_list').at(-1)).toEqual({ mc: '1.21.4' });
    expect(backend.callsOf('log_read')).toHaveLength(2);
    expect(selectedRow()).toBe('/launcher.old.log');

    await click($('[data-file="1.21.4/debug.log"]'));
    p.props.mc = '1.21.4@pvp';
    await settle();
    await settle();
    expect(backend.callsOf('log_read').at(-1)).toEqual({ mc: '1.21.4@pvp', file: 'latest.log' });
  });

  it.each([
    ['no latest.log takes the first row', [file('1.21.4@pvp', 'old.log.gz'), ...LAUNCHER], '1.21.4@pvp/old.log.gz'],
    ['only launcher logs take the first', [...LAUNCHER], '/launcher.log'],
  ])('%s', async (_name, list, picked) => {
    backend.route('logs_list', () => structuredClone(list));
    await openTab();
    expect(selectedRow()).toBe(picked);
  });

  it('an empty list clears selection and text; a list error offers to try again', async () => {
    backend.route('logs_list', (a) => (a.mc === '1.20.1' ? [] : a.mc === 'bad' ? fail('No logs folder.') : [...LAUNCHER]));
    const p = await openTab(null);
    expect(selectedRow()).toBe('/launcher.log');
    expect($('[data-group="game"]')).toBeNull();
    p.props.mc = '1.20.1';
    await settle();
    await settle();
    expect(text($('[data-pick]'))).toBe('Pick a log on the left.');
    expect($('[data-footer]')).toBeNull();
    expect(($('[data-act="show"]') as HTMLButtonElement).disabled).toBe(true);
    p.props.mc = 'bad';
    await settle();
    await settle();
    expect(text($('[data-notice="listError"]'))).toBe('No logs folder. Try again');
    backend.route('logs_list', () => [...LAUNCHER]);
    await click($('[data-notice="listError"] button'));
    expect(rows()).toEqual(['/launcher.log', '/launcher.old.log']);
  });

  it('a list answer for a key no longer chosen is dropped', async () => {
    const held = deferred();
    backend.route('logs_list', (a) => (a.mc === '1.21.4' ? held.promise : [...LAUNCHER, ...GAME(a.mc as string)]));
    const p = await openTab('1.21.4');
    p.props.mc = '1.21.4@pvp';
    await settle();
    await settle();
    held.resolve([...LAUNCHER, ...GAME('1.21.4')]);
    await settle();
    expect(rows().filter((r) => r!.startsWith('1.21.4/'))).toEqual([]);
    expect(backend.callsOf('log_read')).toEqual([{ mc: '1.21.4@pvp', file: 'latest.log' }]);
  });
});

describe('actions', () => {
  let writeText: ReturnType<typeof vi.fn>;
  beforeEach(() => {
    writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
  });

  it('copies the cleaned log under its header with the names hidden, and says so for Linux', async () => {
    const p = await openTab();
    p.AppState.auth = { configured: true, loggedIn: true, profile: { id: 'u1', name: 'Alex' } };
    p.AppState.accounts = { active: 'u1', accounts: [{ id: 'u1', name: 'Alex' }, { id: 'u2', name: '' }, { id: 'u3', name: 'Steve' }] };
    (await import('../../lib/i18n.svelte')).setPlatform('linux');
    await settle();
    expect($('[data-act="support"]')!.title).toBe('Copies the log without your name, UUIDs, access tokens or Linux home folder');
    const cleaned = deferred();
    backend.answer('log_support', cleaned.promise);
    await click($('[data-act="support"]'));
    expect(($('[data-act="support"]') as HTMLButtonElement).disabled).toBe(true);
    expect($('[data-act="support"] .spinner')).not.toBeNull();
    expect(backend.callsOf('log_support')).toEqual([{ mc: '1.21.4@pvp', file: 'latest.log', names: ['Alex', 'Alex', 'Steve'] }]);
    cleaned.resolve('[12:00:00] <player> joined\n');
    await settle();
    expect(writeText).toHaveBeenCalledWith('Quarven Launcher log: Minecraft 1.21.4@pvp, latest.log\n\n[12:00:00] <player> joined\n');
    expect(toastsOf(p)).toEqual([
      [
        'ok',
        'Copied for support',
        'Your name, UUIDs, tokens and Linux home folder were taken out. Paste it in your support message.',
      ],
    ]);

    backend.answer('log_support', fail('The log is gone.'));
    backend.answer('log_read', { text: 'x\n', truncated: false });
    await click($('[data-file="/launcher.log"]'));
    await click($('[data-act="support"]'));
    expect(backend.callsOf('log_support').at(-1)).toEqual({ mc: null, file: 'launcher.log', names: ['Alex', 'Alex', 'Steve'] });
    expect(toastsOf(p).at(-1)).toEqual(['error', "Couldn't copy the log", 'The log is gone.']);
    backend.answer('log_support', 'x\n');
    await click($('[data-act="support"]'));
    expect(writeText).toHaveBeenLastCalledWith('Quarven Launcher log: launcher.log\n\nx\n');
  });

  it('show in folder reveals the file; a failure comes under its title', async () => {
    backend.answer('reveal_path', fail('No file manager.'));
    const p = await openTab();
    await click($('[data-act="show"]'));
    expect(backend.callsOf('reveal_path')).toEqual([{ path: '/data/instances/1.21.4@pvp/logs/latest.log' }]);
    expect(toastsOf(p)).toEqual([['error', "Couldn't show the log", 'No file manager.']]);
  });
});

describe('texts', () => {
  it('every key is in the English table as written', async () => {
    const { en } = await import('../../lib/texts/en');
    expect(en).toMatchObject({
      'logs.groupLauncher': 'Launcher',
      'logs.file.latest': 'Latest',
      'logs.file.launcher': 'Launcher',
      'logs.file.launcherOld': 'Launcher (older)',
      'logs.noGameLogs': 'No game logs yet. They appear after the first start.',
      'logs.search': 'Search the log',
      'logs.level': 'Level',
      'logs.filter.all': 'All',
      'logs.filter.warnings': 'Warnings',
      'logs.filter.errors': 'Errors',
      'logs.showInFolder': 'Show in folder',
      'logs.copySupport': 'Copy for support',
      'logs.copySupportHint': 'Copies the log without your name, UUIDs, access tokens or Windows user folder',
      'logs.copySupportHint.mac': 'Copies the log without your name, UUIDs, access tokens or macOS user folder',
      'logs.copySupportHint.linux': 'Copies the log without your name, UUIDs, access tokens or Linux home folder',
      'logs.pick': 'Pick a log on the left.',
      'logs.emptyLog': 'This log is empty.',
      'logs.noMatch': 'No lines match.',
      'logs.truncated': 'Showing the end of a long log ({shown} of {total} lines).',
      'logs.lines': { one: '{n} line', other: '{n} lines' },
      'logs.errors': { one: '{count} error', other: '{count} errors' },
      'logs.warnings': { one: '{count} warning', other: '{count} warnings' },
      'logs.toast.copied': 'Your name, UUIDs, tokens and Windows user folder were taken out. Paste it in your support message.',
      'logs.toast.copied.mac': 'Your name, UUIDs, tokens and macOS user folder were taken out. Paste it in your support message.',
      'logs.toast.copied.linux': 'Your name, UUIDs, tokens and Linux home folder were taken out. Paste it in your support message.',
      'logs.toast.copiedTitle': 'Copied for support',
      'logs.toast.cantCopy': "Couldn't copy the log",
      'logs.toast.cantShow': "Couldn't show the log",
      'common.tryAgain': 'Try again',
    });
  });
});
