import { beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, fail } from '../../lib/testing/fakeBackend';
import { settle } from '../../lib/testing/freshPage';
import { screen, signedInTests, type SignedInApp } from '../../lib/testing/signedInApp';

vi.mock('../../lib/transport', async () => (await import('../../lib/testing/fakeBackend')).transport);

const VERSIONS = {
  recommended: ['1.21.1'],
  versions: [{ mc: '1.21.1', installed: true }],
  instances: [{ id: '1.21.1@pvp', mc: '1.21.1', name: 'PvP', installed: true }],
};
const PVP = '1.21.1@pvp';
const SODIUM_ROW = { file: 'sodium.jar', name: 'Sodium', version: '0.5.8', managed: 'user', enabled: true, modId: 'sodium' };
const REPORT = '/home/alex/.config/QuarvenLauncher/instances/1.21.1@pvp/crash-reports/crash-1.txt';

const openPage = signedInTests();

async function crashed(record: Partial<NonNullable<SignedInApp['AppState']['crash']>> = {}) {
  const page = await openPage(VERSIONS);
  page.AppState.crash = {
    mc: PVP,
    summary: 'Mixin apply failed',
    details: ['java.lang.RuntimeException: boom', 'Suspected mods: Sodium (sodium)'],
    reportPath: REPORT,
    ...record,
  };
  await settle();
  await settle();
  return page;
}

const dialog = () => screen.dialog();
const hint = () => screen.one('[data-crash-suspect]');
const button = (label: string) => screen.button(label, dialog() ?? document);

beforeEach(() => {
  backend.answer('mods_list', [SODIUM_ROW]);
  backend.answer('get_instance', { optimizations: [] });
  backend.answer('mods_check', []);
});

describe('CrashDialog', () => {
  it('shows the title, the summary and details as text, and the installation only when known', async () => {
    const p = await crashed({ summary: '<b>boom</b>' });
    expect(screen.text(dialog()?.querySelector('h2'))).toBe('Minecraft crashed');
    expect(screen.text(dialog()?.querySelector('.subtitle'))).toBe('While playing 1.21.1 · PvP.');
    expect(screen.text(screen.one('[data-crash-summary]'))).toBe('<b>boom</b>');
    expect(screen.one('[data-crash-details]')?.tagName).toBe('PRE');
    expect(screen.text(hint())).toBe('The crash report points at Sodium, a mod you added.');
    expect(backend.callsOf('mods_list')).toEqual([{ mc: PVP }]);

    p.AppState.crash = { mc: null, summary: 'Stopped', details: [], reportPath: null };
    await settle();
    await vi.advanceTimersByTimeAsync(500);
    expect(dialog()?.querySelector('.subtitle')).toBeNull();
    expect([screen.one('[data-crash-details]'), hint(), button('Safe mode'), button('Find the broken mod')]).toEqual([null, null, undefined, undefined]);
    expect(button('Close')).toBeDefined();
    expect(backend.callsOf('mods_list')).toHaveLength(1);
  });

  it.each([
    ['a launcher-managed mod only', [{ ...SODIUM_ROW, managed: 'optimization' }]],
    ['a disabled added mod', [{ ...SODIUM_ROW, file: 'sodium.jar.disabled', enabled: false }]],
    ['mods_list failing', fail("Couldn't read the mods folder.")],
  ])('%s: no hint and no disable button', async (_what, rows) => {
    backend.answer('mods_list', rows);
    await crashed();
    expect([hint(), button('Disable Sodium and try again')]).toEqual([null, undefined]);
    expect(button('Close')).toBeDefined();
  });

  // The footer's labels from Open crash report on.
  const footerLabels = () => [...(dialog()?.querySelectorAll('footer button') ?? [])].map((b) => screen.text(b));

  it.each([
    ['no test', null, null, ['Open crash report', 'Copy details', 'Safe mode', 'Find the broken mod', 'Disable Sodium and try again']],
    ['a finished search', { kind: 'find', suspects: 1, testsLeft: 0, result: 'found', culprits: ['Sodium'] }, null,
      ['Open crash report', 'Copy details', 'Safe mode', 'Find the broken mod', 'Disable Sodium and try again']],
    ['a search round', { kind: 'find', suspects: 6, testsLeft: 3, result: null }, 'find', ['Open crash report', 'Copy details', 'Close', 'It crashed']],
    ['safe mode', { kind: 'safe', suspects: 0, testsLeft: 0, result: null }, 'safe', ['Open crash report', 'Copy details', 'Close']],
  ])('during %s: offers a new test only when none runs, else says the round\'s result', async (_what, status, round, labels) => {
    backend.answer('modtest_status', status);
    await crashed();
    await settle();
    expect(footerLabels()).toEqual(labels);
    expect(screen.one('[data-crash-round]')?.getAttribute('data-crash-round') ?? null).toBe(round);
  });

  it.each([
    ['no mods', [], false],
    ["only the launcher's own", [{ ...SODIUM_ROW, managed: 'quarven' }, { ...SODIUM_ROW, file: 'fabric-api.jar', managed: 'required' }], false],
    ['added mods all off', [{ ...SODIUM_ROW, file: 'sodium.jar.disabled', enabled: false }], false],
    ['an optimization mod on', [{ ...SODIUM_ROW, managed: 'optimization' }], true],
    ['a list that cannot be read', fail("Couldn't read the mods folder."), true],
  ])('with %s: Safe mode and Find the broken mod only where they have mods to turn off', async (_what, rows, offered) => {
    backend.answer('mods_list', rows);
    await crashed({ details: [] });
    await settle();
    expect([button('Safe mode') !== undefined, button('Find the broken mod') !== undefined]).toEqual([offered, offered]);
    expect(button('Close')).toBeDefined();
  });

  it('a crash in a search round is counted as crashed from the dialog', async () => {
    backend.answer('modtest_status', { kind: 'find', suspects: 6, testsLeft: 3, result: null });
    const p = await crashed();
    await settle();
    expect(screen.text(screen.one('[data-crash-round]'))).toBe(
      'This crash came in a test round of the broken-mod search. Count it as crashed, and the search narrows the suspects down.',
    );
    backend.answer('modtest_answer', { kind: 'find', suspects: 3, testsLeft: 2, result: null });
    button('It crashed')!.click();
    await settle();
    expect([backend.callsOf('modtest_answer'), backend.callsOf('modtest_start'), p.AppState.crash]).toEqual([[{ mc: PVP, crashed: true }], [], null]);
  });

  it('disables the suspect and plays again', async () => {
    const p = await crashed();
    backend.answer('mods_toggle', [{ ...SODIUM_ROW, file: 'sodium.jar.disabled', enabled: false }]);
    button('Disable Sodium and try again')!.click();
    await settle();
    await settle();
    expect(backend.callsOf('mods_toggle')).toEqual([{ mc: PVP, file: 'sodium.jar', enabled: false }]);
    expect(p.toasts.map((t) => [t.kind, t.title, t.text])).toEqual([
      ['ok', 'Mod disabled', 'Sodium is turned off. Turn it back on any time in Mods.'],
    ]);
    expect(p.AppState.crash).toBeNull();
    expect(backend.callsOf('launch')).toEqual([{ mc: PVP, server: null }]);
  });

  it('a failed disable keeps the dialog and toasts under its title', async () => {
    const p = await crashed();
    backend.answer('mods_toggle', fail('Close the game first.'));
    button('Disable Sodium and try again')!.click();
    await settle();
    expect(p.toasts.map((t) => [t.kind, t.title, t.text])).toEqual([['error', "Couldn't disable Sodium", 'Close the game first.']]);
    expect([p.AppState.crash !== null, backend.callsOf('launch')]).toEqual([true, []]);
    expect(button('Disable Sodium and try again')!.disabled).toBe(false);
  });

  it('the disable button waits while the game is not idle', async () => {
    const p = await crashed();
    p.GameState.phase = 'preparing';
    await settle();
    expect(button('Disable Sodium and try again')!.disabled).toBe(true);
    button('Disable Sodium and try again')!.click();
    await settle();
    expect(backend.callsOf('mods_toggle')).toEqual([]);
    p.GameState.phase = 'idle';
    await settle();
    expect(button('Disable Sodium and try again')!.disabled).toBe(false);
  });

  it('opens the report by its path; none without a path; a failure toasts', async () => {
    const p = await crashed();
    backend.answer('open_path', null, fail('That file type is not opened.'));
    button('Open crash report')!.click();
    await settle();
    button('Open crash report')!.click();
    await settle();
    expect(backend.callsOf('open_path')).toEqual([{ path: REPORT }, { path: REPORT }]);
    expect(p.toasts.map((t) => [t.kind, t.title, t.text])).toEqual([['error', "Couldn't open the crash report", 'That file type is not opened.']]);
    p.AppState.crash = { mc: PVP, summary: 'x', details: [], reportPath: null };
    await vi.advanceTimersByTimeAsync(500);
    expect(button('Open crash report')).toBeUndefined();
  });

  it.each([
    [REPORT, `Mixin apply failed\n\njava.lang.RuntimeException: boom\nSuspected mods: Sodium (sodium)\n\n${REPORT}`],
    [null, 'Mixin apply failed\n\njava.lang.RuntimeException: boom\nSuspected mods: Sodium (sodium)'],
  ])('copies the details (report path %s) and says Copied for 1,800 ms', async (reportPath, text) => {
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    await crashed({ reportPath });
    button('Copy details')!.click();
    await settle();
    expect(writeText).toHaveBeenCalledWith(text);
    expect(button('Copied')).toBeDefined();
    await vi.advanceTimersByTimeAsync(1_799);
    expect(button('Copied')).toBeDefined();
    await vi.advanceTimersByTimeAsync(1);
    expect([button('Copied'), button('Copy details') !== undefined]).toEqual([undefined, true]);
  });

  it('a refused clipboard asks to copy by hand', async () => {
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: () => Promise.reject(new Error('denied')) }, configurable: true });
    const p = await crashed();
    button('Copy details')!.click();
    await settle();
    expect(p.toasts.map((t) => [t.kind, t.text])).toEqual([['error', "Couldn't copy. Select the text and copy it by hand."]]);
    expect(button('Copied')).toBeUndefined();
  });

  it.each([
    ['Safe mode', 'safe'],
    ['Find the broken mod', 'find'],
  ])('%s starts the tester with kind %s and closes', async (label, kind) => {
    const p = await crashed();
    backend.answer('modtest_start', { kind, suspects: 3, testsLeft: 2, result: null, culprits: [] });
    button(label)!.click();
    await settle();
    expect(backend.callsOf('modtest_start')).toEqual([{ mc: PVP, kind }]);
    expect([p.AppState.crash, p.ModTestState.mc, p.ModTestState.view?.kind]).toEqual([null, PVP, kind]);
  });

  it('every crash builds its own dialog', async () => {
    const p = await crashed();
    expect(hint()).not.toBeNull();
    p.AppState.crash = { mc: PVP, summary: 'Out of memory', details: ['no suspects here'], reportPath: null };
    await vi.advanceTimersByTimeAsync(500);
    expect([document.querySelectorAll('[role="dialog"]').length, hint()]).toEqual([1, null]);
    expect(screen.text(screen.one('[data-crash-summary]'))).toBe('Out of memory');
    button('Close')!.click();
    await settle();
    expect(p.AppState.crash).toBeNull();
  });
});
