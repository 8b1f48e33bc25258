import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, deferred, fail } from '../testing/fakeBackend';
import { freshPage, settle, toastsOf } from '../testing/freshPage';

vi.mock('../transport', async () => (await import('../testing/fakeBackend')).transport);

const REPAIR_VERSIONS = {
  recommended: ['1.21.1'],
  versions: [
    { mc: '1.21.1', installed: true },
    { mc: '1.20.1', installed: true },
  ],
  instances: [{ id: '1.21.1@pvp', mc: '1.21.1', name: 'PvP', installed: true }],
};
const ALEX = { id: '069a79f444e94726a5befca90e38aaf5', name: 'Alex' };

async function repairPage() {
  const page = await freshPage();
  page.AppState.versions = structuredClone(REPAIR_VERSIONS);
  return {
    ...page,
    ...(await import('./repair.svelte')),
    ...(await import('../i18n.svelte')),
  };
}
type RepairPage = Awaited<ReturnType<typeof repairPage>>;

let p: RepairPage;

const stateOf = () => {
  const { mc, running, progress, result, error, open } = p.RepairState;
  return { mc, running, progress, result, error, open };
};
const progress = (mc: string, stage: string, done: number, total: number, message?: string) => ({ mc, stage, done, total, message });

// Opens the dialog on mc and starts its repair, whose answer the test settles.
async function repairing(mc: string) {
  const answer = deferred();
  backend.answer('repair', answer.promise);
  p.openRepair(mc);
  const run = p.startRepair();
  await settle();
  return { answer, run };
}

beforeEach(async () => {
  backend.reset();
  localStorage.clear();
  vi.useFakeTimers();
  p = await repairPage();
  await p.watchRepairAndTray();
});
afterEach(() => {
  vi.clearAllTimers();
  vi.useRealTimers();
});

describe('repairFraction', () => {
  it.each([
    ['no progress', null, 0, 0],
    ['libraries 50/200', progress('1.21.1', 'libraries', 50, 200), 0.45, 45],
    ['a stage outside the stages counts as the first', progress('1.21.1', 'natives', 1, 2), 0.1, 10],
    ['total 0 counts the stage alone', progress('1.21.1', 'assets', 5, 0), 0.6, 60],
    ['done above total is capped', progress('1.21.1', 'java', 300, 200), 0.2, 20],
    ['mods 10/10', progress('1.21.1', 'mods', 10, 10), 1, 100],
    ['mods beyond its total', progress('1.21.1', 'mods', 12, 10), 1, 100],
  ])('%s', (_name, given, fraction, percent) => {
    expect(p.repairFraction(given)).toBeCloseTo(fraction, 10);
    expect(p.repairPercent(given)).toBe(percent);
  });

  it('the five stages in order with their labels', () => {
    expect(p.repairStages.map((s) => `${s.id}:${p.tr(s.label)}`)).toEqual([
      'java:Java runtime',
      'game:Game jar',
      'libraries:Libraries',
      'assets:Assets',
      'mods:Mods',
    ]);
  });
});

describe('opening and starting', () => {
  it('opening another installation while one is repaired shows the running one and says so', async () => {
    const { answer, run } = await repairing('1.21.1');
    backend.emit('repair://progress', progress('1.21.1', 'libraries', 50, 200));
    p.closeRepair();
    p.openRepair('1.20.1');
    expect(toastsOf(p)).toEqual([['info', null, "Minecraft 1.21.1 is being repaired. Wait until it's done."]]);
    expect(stateOf()).toEqual({
      mc: '1.21.1',
      running: true,
      progress: progress('1.21.1', 'libraries', 50, 200),
      result: null,
      error: null,
      open: true,
    });
    // A second start while it runs asks nothing more.
    await p.startRepair();
    expect(backend.callsOf('repair')).toEqual([{ mc: '1.21.1' }]);
    answer.resolve({ checked: 10, fixed: 0 });
    await run;
  });

  it('the same installation reopened while it runs keeps its progress', async () => {
    const { answer, run } = await repairing('1.21.1@pvp');
    backend.emit('repair://progress', progress('1.21.1@pvp', 'game', 1, 1));
    p.closeRepair();
    p.openRepair('1.21.1@pvp');
    expect([toastsOf(p), p.RepairState.progress?.stage, p.RepairState.open]).toEqual([[], 'game', true]);
    answer.resolve({ checked: 1, fixed: 0 });
    await run;
  });

  it.each([
    ['running', 'Close Minecraft 1.21.1 · PvP first, then repair it.'],
    ['stopping', 'Close Minecraft 1.21.1 · PvP first, then repair it.'],
    ['preparing', 'Minecraft 1.21.1 · PvP is being installed or started. Wait until it\'s done.'],
    ['checking', 'Minecraft 1.21.1 · PvP is being installed or started. Wait until it\'s done.'],
  ] as const)('the game %s this installation refuses without asking the back end', async (phase, sentence) => {
    Object.assign(p.GameState, { phase, mc: '1.21.1@pvp' });
    p.openRepair('1.21.1@pvp');
    await p.startRepair();
    expect([p.RepairState.error, p.RepairState.running, backend.callsOf('repair')]).toEqual([sentence, false, []]);
  });

  it('a game of another installation does not block; the answer fills the result, absent figures as 0', async () => {
    Object.assign(p.GameState, { phase: 'running', mc: '1.21.1@pvp' });
    backend.answer('repair', { checked: 2400 });
    p.openRepair('1.21.1');
    await p.startRepair();
    expect(backend.callsOf('repair')).toEqual([{ mc: '1.21.1' }]);
    expect(stateOf()).toEqual({ mc: '1.21.1', running: false, progress: null, result: { checked: 2400, fixed: 0 }, error: null, open: true });
  });

  it("a refusal of the back end becomes the error, and opening another installation clears what's there", async () => {
    backend.answer('repair', fail("minecraft 1.21.1 isn't installed yet. Install it first."));
    p.openRepair('1.21.1');
    await p.startRepair();
    expect([p.RepairState.error, p.RepairState.running, toastsOf(p)]).toEqual([
      "Minecraft 1.21.1 isn't installed yet. Install it first.",
      false,
      [],
    ]);
    p.openRepair('1.20.1');
    expect(stateOf()).toEqual({ mc: '1.20.1', running: false, progress: null, result: null, error: null, open: true });
  });
});

describe('progress events', () => {
  it('only the running repair of the shown installation moves the progress', async () => {
    backend.emit('repair://progress', progress('1.21.1', 'java', 1, 2));
    expect(p.RepairState.progress).toBeNull();
    const { answer, run } = await repairing('1.21.1');
    backend.emit('repair://progress', progress('1.20.1', 'assets', 3, 4));
    expect(p.RepairState.progress).toBeNull();
    backend.emit('repair://progress', progress('1.21.1', 'assets', 3, 4, 'Checking assets'));
    expect(p.RepairState.progress).toEqual(progress('1.21.1', 'assets', 3, 4, 'Checking assets'));
    answer.resolve({ checked: 4, fixed: 0 });
    await run;
    backend.emit('repair://progress', progress('1.21.1', 'mods', 1, 1));
    expect(p.RepairState.progress?.stage).toBe('assets');
  });

  it('a second watch adds no listeners', async () => {
    await p.watchRepairAndTray();
    const listens = backend.callsOf('plugin:event|listen').map((a) => a.event);
    expect(listens).toEqual(['repair://progress', 'tray://play']);
  });
});

describe('the outcome of a hidden dialog', () => {
  it.each([
    ['3 fixed', { checked: 3400, fixed: 3 }, ['ok', 'Repair done', 'Fixed 3 files in Minecraft 1.21.1.']],
    ['1 fixed', { checked: 3400, fixed: 1 }, ['ok', 'Repair done', 'Fixed 1 file in Minecraft 1.21.1.']],
    ['nothing fixed', { checked: 3400, fixed: 0 }, ['ok', 'Repair done', 'Every file of Minecraft 1.21.1 is fine.']],
    ['a failure', fail('Repair of 1.21.1 failed: disk full'), ['error', 'Repair failed', 'Repair of 1.21.1 failed: disk full']],
  ])('%s toasts; reopening shows it once, then the dialog starts afresh', async (_name, outcome, shown) => {
    const { answer, run } = await repairing('1.21.1');
    p.closeRepair();
    answer.resolve(outcome);
    await run;
    expect(toastsOf(p)).toEqual([shown]);
    const kept = { result: p.RepairState.result, error: p.RepairState.error };
    expect(kept.result ?? kept.error).not.toBeNull();
    p.openRepair('1.21.1');
    expect({ result: p.RepairState.result, error: p.RepairState.error, open: p.RepairState.open }).toEqual({ ...kept, open: true });
    p.closeRepair();
    p.openRepair('1.21.1');
    expect([p.RepairState.result, p.RepairState.error]).toEqual([null, null]);
  });

  it('with the dialog shown nothing is toasted', async () => {
    const { answer, run } = await repairing('1.21.1');
    answer.resolve({ checked: 3400, fixed: 3 });
    await run;
    const failed = await repairing('1.20.1');
    failed.answer.resolve(fail('Repair of 1.20.1 failed: disk full'));
    await failed.run;
    expect(toastsOf(p)).toEqual([]);
  });

  it('an outcome for one installation is not shown when another is opened', async () => {
    const { answer, run } = await repairing('1.21.1');
    p.closeRepair();
    answer.resolve({ checked: 5, fixed: 1 });
    await run;
    p.openRepair('1.20.1');
    expect(stateOf()).toEqual({ mc: '1.20.1', running: false, progress: null, result: null, error: null, open: true });
  });
});

describe('tray play', () => {
  const signedIn = { configured: true, loggedIn: true, profile: ALEX };
  it.each([
    ['no key', {}, 'idle', signedIn, false],
    ['an empty key', { mc: '' }, 'idle', signedIn, false],
    ['a game running', { mc: '1.21.1@pvp' }, 'running', signedIn, false],
    ['a game preparing', { mc: '1.21.1@pvp' }, 'preparing', signedIn, false],
    ['the sign-in state not known yet', { mc: '1.21.1@pvp' }, 'idle', null, false],
    ['nobody signed in', { mc: '1.21.1@pvp' }, 'idle', { configured: true, loggedIn: false, profile: null }, false],
    ['signed in and idle', { mc: '1.21.1@pvp' }, 'idle', signedIn, true],
  ] as const)('%s', async (_name, payload, phase, auth, plays) => {
    backend.answer('get_settings', { lastVersion: '1.21.1', memoryMb: 4096 });
    backend.answer('get_instance', { optimizations: [] });
    backend.answer('mods_check', []);
    p.GameState.phase = phase;
    p.AppState.auth = auth;
    p.AppState.selected = '1.21.1';
    backend.emit('tray://play', payload);
    await settle();
    await settle();
    if (plays) {
      expect(p.AppState.selected).toBe('1.21.1@pvp');
      expect(backend.callsOf('set_settings')).toEqual([{ settings: { lastVersion: '1.21.1@pvp', memoryMb: 4096 } }]);
      expect(backend.callsOf('launch')).toEqual([{ mc: '1.21.1@pvp', server: null }]);
    } else {
      expect([p.AppState.selected, backend.callsOf('set_settings'), backend.callsOf('launch')]).toEqual(['1.21.1', [], []]);
    }
  });
});

describe('texts', () => {
  it('every text of the repair dialog, its toasts and its stages, word for word', async () => {
    const { en } = await import('../texts/en');
    const KEYS = {
      'repair.title': 'Repair {version}',
      'repair.subtitle':
        'Checks every file this version uses and downloads the broken or missing ones again. Your worlds, settings and mods you added stay as they are.',
      'repair.repaired': 'Repaired',
      'repair.allGood': 'All good',
      'repair.filesChecked': { one: '{n} file checked.', other: '{n} files checked.' },
      'repair.fixedText': {
        one: '{n} was broken or missing and has been downloaded again.',
        other: '{n} were broken or missing and have been downloaded again.',
      },
      'repair.nothingFixed': 'Nothing needed fixing.',
      'repair.checked': 'Checked',
      'repair.fixed': 'Fixed',
      'repair.stepsAria': 'Repair steps',
      'repair.repairing': 'Repairing {version}',
      'repair.gettingStarted': 'Getting started',
      'repair.canClose': "You can close this window; the repair keeps going and tells you when it's done.",
      'repair.whatJava': 'Java runtime files',
      'repair.whatGame': 'The game jar, libraries and natives',
      'repair.whatAssets': 'Every asset (sounds, textures, languages), by checksum',
      'repair.whatMods': 'Quarven and the mods the launcher installed',
      'repair.whenToUse':
        'Checking every asset takes a minute or two. Use it when the game crashes on start, textures look wrong or sounds are missing.',
      'repair.error': "Couldn't finish the repair",
      'repair.hide': 'Hide',
      'repair.start': 'Start repair',
      'game.repairBusy': "Minecraft {mc} is being repaired. Wait until it's done.",
      'game.closeFirst': 'Close Minecraft {mc} first, then repair it.',
      'game.launchBusy': "Minecraft {mc} is being installed or started. Wait until it's done.",
      'game.fixed': { one: 'Fixed {count} file in Minecraft {mc}.', other: 'Fixed {count} files in Minecraft {mc}.' },
      'game.allFine': 'Every file of Minecraft {mc} is fine.',
      'game.repairDone': 'Repair done',
      'game.repairFailed': 'Repair failed',
      'versions.closeGameFirst': 'Close the game first',
      'game.stage.java': 'Java runtime',
      'game.stage.game': 'Game jar',
      'game.stage.libraries': 'Libraries',
      'game.stage.assets': 'Assets',
      'game.stage.mods': 'Mods',
      'common.done': 'Done',
      'common.cancel': 'Cancel',
      'common.tryAgain': 'Try again',
    };
    expect(Object.fromEntries(Object.keys(KEYS).map((k) => [k, en[k]]))).toEqual(KEYS);
  });
});
