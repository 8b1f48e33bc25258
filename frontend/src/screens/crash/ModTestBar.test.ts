import { beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, fail } from '../../lib/testing/fakeBackend';
import { settle } from '../../lib/testing/freshPage';
import { screen, signedInTests } from '../../lib/testing/signedInApp';

vi.mock('../../lib/transport', async () => (await import('../../lib/testing/fakeBackend')).transport);

const VERSIONS = {
  recommended: ['1.21.4'],
  versions: [
    { mc: '1.21.4', installed: true },
    { mc: '1.20.1', installed: true },
  ],
  instances: [{ id: '1.21.4@pvp', mc: '1.21.4', name: 'PvP', installed: true }],
};
const PVP = '1.21.4@pvp';
const FIND = { kind: 'find', suspects: 12, testsLeft: 3, result: null, culprits: [], round: 1 };

const openPage = signedInTests();

// Signed in with PvP selected, whose test `modtest_status` answers with `status`.
async function testing(status: unknown) {
  backend.route('modtest_status', ({ mc }) => (mc === PVP ? status : null));
  backend.answer('get_settings', { lastVersion: PVP });
  const page = await openPage(VERSIONS);
  await settle();
  return page;
}

const bar = () => screen.one('[data-modtest]');

// The round's game started and ended again.
async function played(p: Awaited<ReturnType<typeof testing>>) {
  backend.emit('launch://state', { state: 'running', mc: PVP, startedAt: 1 });
  await settle();
  await settle();
  p.GameState.phase = 'idle';
  await settle();
}
const buttons = () => [...(bar()?.querySelectorAll('button') ?? [])];

beforeEach(() => {
  backend.answer('get_instance', { optimizations: [] });
  backend.answer('mods_check', []);
  backend.answer('launch', null);
});

describe('ModTestBar', () => {
  it.each([
    [
      'safe',
      { kind: 'safe', suspects: 0, testsLeft: 0, result: null },
      'Safe mode Your added mods are off for 1.21.4 · PvP.',
      [['Play', 'launch', { mc: PVP, server: null }], ['Back to normal', 'modtest_stop', { mc: PVP, keepOff: false }]],
    ],
    [
      'found',
      { kind: 'find', suspects: 1, testsLeft: 0, result: 'found', culprits: ['Sodium', '<i>Iris</i>'] },
      'This caused the crash: Sodium, <i>Iris</i>',
      [['Keep it off', 'modtest_stop', { mc: PVP, keepOff: true }], ['Turn all back on', 'modtest_stop', { mc: PVP, keepOff: false }]],
    ],
    [
      'notMods',
      { kind: 'find', suspects: 0, testsLeft: 0, result: 'notMods' },
      "Your added mods aren't the cause It also crashed without them.",
      [['Turn all back on', 'modtest_stop', { mc: PVP, keepOff: false }]],
    ],
    [
      'find',
      FIND,
      'Finding the broken mod 12 suspects, up to 3 tests left. Play, then say how it went.',
      [
        ['Play this test', 'launch', { mc: PVP, server: null }],
        ['It worked', 'modtest_answer', { mc: PVP, crashed: false }],
        ['It crashed', 'modtest_answer', { mc: PVP, crashed: true }],
        ['Cancel', 'modtest_stop', { mc: PVP, keepOff: false }],
      ],
    ],
  ] as const)('the %s view: its words and buttons', async (shape, view, words, actions) => {
    const p = await testing(view);
    expect(bar()?.getAttribute('data-modtest')).toBe(shape);
    expect(screen.text(bar()?.querySelector('.words'))).toBe(words);
    expect(buttons().map((b) => screen.text(b))).toEqual(actions.map(([label]) => label));
    for (const [label, cmd, args] of actions) {
      if (cmd === 'modtest_answer') await played(p);
      backend.answer(cmd, cmd === 'modtest_answer' ? FIND : null);
      const before = backend.callsOf(cmd).length;
      screen.button(label, bar()!)?.click();
      await settle();
      await settle();
      expect(backend.callsOf(cmd).slice(before)).toEqual([args]);
      // Back where the test stood, for the next button.
      p.GameState.phase = 'idle';
      await p.refreshModTest(PVP);
      await settle();
    }
  });

  it.each([
    [2, 1, 'en', '2 suspects, up to 1 test left. Play, then say how it went.'],
    [1, 2, 'en', '1 suspect, up to 2 tests left. Play, then say how it went.'],
    [5, 3, 'ru', '5 подозреваемых модов, осталось не больше 3 проверок. Сыграйте и скажите, как прошло.'],
  ])('%i suspects and %i tests left read in %s by each number\'s own plural', async (suspects, testsLeft, language, words) => {
    await testing({ ...FIND, suspects, testsLeft });
    const { setLanguage } = await import('../../lib/i18n.svelte');
    await setLanguage(language);
    await settle();
    expect(screen.text(bar()?.querySelector('.words span'))).toBe(words);
    await setLanguage('en');
  });

  it('every button waits while a tester command runs or the game is not idle', async () => {
    const p = await testing(FIND);
    await played(p);
    expect(buttons().every((b) => !b.disabled)).toBe(true);
    backend.answer('modtest_answer', new Promise(() => {}));
    screen.button('It worked', bar()!)!.click();
    await settle();
    expect(buttons().every((b) => b.disabled)).toBe(true);
    p.ModTestState.busy = false;
    for (const phase of ['checking', 'preparing', 'running', 'stopping'] as const) {
      p.GameState.phase = phase;
      await settle();
      expect(buttons().every((b) => b.disabled)).toBe(true);
    }
    p.GameState.phase = 'idle';
    await settle();
    expect(buttons().every((b) => !b.disabled)).toBe(true);
  });

  it('a round is answered only once its game started, also after the page was opened again', async () => {
    const FIRST = { ...FIND, testsLeft: 4, round: 0 };
    let p = await testing(FIRST);
    expect(screen.text(bar()?.querySelector('.words span'))).toBe(
      'The first test runs with every mod you added turned off. 12 suspects, up to 4 tests left. Play, then say how it went.',
    );
    const answers = () => ['It worked', 'It crashed'].map((label) => screen.button(label, bar()!)!);
    expect(answers().map((b) => [b.disabled, b.title])).toEqual([
      [true, 'Play this test first, then say how it went.'],
      [true, 'Play this test first, then say how it went.'],
    ]);
    // Another installation's game plays no round of this one.
    backend.emit('launch://state', { state: 'running', mc: '1.20.1', startedAt: 1 });
    await settle();
    p.GameState.phase = 'idle';
    await settle();
    expect(answers().every((b) => b.disabled)).toBe(true);

    await played(p);
    expect(answers().map((b) => [b.disabled, b.title])).toEqual([
      [false, ''],
      [false, ''],
    ]);
    p = await testing(FIRST);
    expect(answers().every((b) => !b.disabled)).toBe(true);

    // The answer starts the next round, which waits for its own game.
    backend.answer('modtest_answer', FIND);
    screen.button('It worked', bar()!)!.click();
    await settle();
    expect(screen.text(bar()?.querySelector('.words span'))).toBe('12 suspects, up to 3 tests left. Play, then say how it went.');
    expect(answers().every((b) => b.disabled)).toBe(true);
  });

  it('during a round, Play this test plays it as it stands, whatever the mod check finds', async () => {
    backend.answer('mods_check', [{ kind: 'missing', file: 'tweaks.jar', name: 'Tweaks', other: 'cloth-config' }]);
    const p = await testing(FIND);
    screen.button('Play this test', bar()!)!.click();
    await settle();
    await settle();
    expect([p.AppState.modCheck, backend.callsOf('launch')]).toEqual([null, [{ mc: PVP, server: null }]]);

    // Without a round the check still stops the start.
    backend.route('modtest_status', () => null);
    p.GameState.phase = 'idle';
    await p.refreshModTest(PVP);
    void p.play(PVP);
    await settle();
    await settle();
    expect([p.AppState.modCheck?.issues.length, backend.callsOf('launch').length]).toEqual([1, 1]);
  });

  it('follows the selection: another key without a test hides it, back shows the stored state', async () => {
    const p = await testing(FIND);
    expect(bar()).not.toBeNull();
    p.AppState.selected = '1.20.1';
    await settle();
    expect(bar()).toBeNull();
    p.AppState.selected = PVP;
    await settle();
    expect(bar()?.getAttribute('data-modtest')).toBe('find');
    expect(backend.callsOf('modtest_status').map((a) => a.mc)).toEqual([PVP, '1.20.1', PVP]);
  });

  it('a failing status hides it; a failing runner keeps the view and toasts the sentence', async () => {
    let p = await testing(fail('Broken.'));
    expect(bar()).toBeNull();
    backend.reset();
    p = await testing(FIND);
    await played(p);
    backend.answer('modtest_answer', fail('No test is running.'));
    screen.button('It crashed', bar()!)!.click();
    await settle();
    expect(screen.text(bar()?.querySelector('.words'))).toContain('12 suspects');
    expect(p.toasts.map((t) => [t.kind, t.text])).toEqual([['error', 'No test is running.']]);
  });
});

describe('FindModTool', () => {
  it.each([
    [PVP, false, 3, false],
    [PVP, true, 3, true],
    [PVP, false, 0, true],
    [PVP, false, null, true],
    [null, false, 3, true],
  ])('for %s, locked %s, %s rows: disabled %s', async (mc, locked, count, disabled) => {
    const { mount, unmount } = await import('svelte');
    const { default: FindModTool } = await import('./FindModTool.svelte');
    const { ModTestState } = await import('../../lib/state/modTest.svelte');
    backend.answer('modtest_start', FIND);
    const target = document.body.appendChild(document.createElement('div'));
    const shown = mount(FindModTool, { target, props: { mc, locked, count } });
    const tool = target.querySelector('button')!;
    expect([tool.getAttribute('aria-label'), tool.disabled]).toEqual(['Find the broken mod', disabled]);
    tool.click();
    await settle();
    expect(backend.callsOf('modtest_start')).toEqual(disabled ? [] : [{ mc: PVP, kind: 'find' }]);
    if (!disabled) expect([ModTestState.mc, ModTestState.view]).toEqual([PVP, FIND]);
    unmount(shown);
    target.remove();
  });
});
