import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, fail } from '../../lib/testing/fakeBackend';
import { freshPage, settle, showScreen, toastsOf, text } from '../../lib/testing/freshPage';

vi.mock('../../lib/transport', async () => (await import('../../lib/testing/fakeBackend')).transport);

const ALEX = { id: '069a79f444e94726a5befca90e38aaf5', name: 'Alex' };
const SAVED = 'Saved. Applies the next time you play.';

let close: (() => void) | null = null;

// The settings page with this folder's cards, showing the Game section.
async function openGame() {
  const p = await freshPage();
  await import('./cards');
  p.AppState.auth = { configured: true, loggedIn: true, profile: ALEX };
  p.AppState.accounts = { active: ALEX.id, accounts: [ALEX] };
  p.AppState.page = 'settings';
  close?.();
  const { default: SettingsPage } = await import('./SettingsPage.svelte');
  close = await showScreen(SettingsPage);
  await choose('game');
  return p;
}

beforeEach(() => {
  backend.reset();
  localStorage.clear();
  vi.useFakeTimers();
  vi.stubGlobal('matchMedia', () => ({ matches: false }));
  backend.answer('get_settings', { memoryMb: 4096, closeOnLaunch: false, keepLauncherOpen: true, x: 1 });
  backend.answer('system_info', { totalMemoryMb: 16384, javaReady: [], os: 'linux', keyring: 'system' });
});
afterEach(() => {
  close?.();
  close = null;
  vi.clearAllTimers();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const $ = (selector: string) => document.querySelector(selector) as HTMLElement | null;
const switchOf = (field: string) => $(`[data-row="${field}"] [role="switch"]`) as HTMLButtonElement;
const checked = (field: string) => switchOf(field)?.getAttribute('aria-checked') ?? null;
const slider = () => $('[data-card="game"] input[type="range"]') as HTMLInputElement;
const args = () => $('[data-card="advanced"] textarea') as HTMLTextAreaElement;
const field = (which: 'width' | 'height') => $(`input[data-size="${which}"]`) as HTMLInputElement;
const button = (which: string) => $(`button[data-size="${which}"]`) as HTMLButtonElement;
const saves = () => backend.callsOf('set_settings').map((c) => c.settings as Record<string, unknown>);

async function choose(section: string) {
  $(`[data-section="${section}"]`)!.click();
  await settle();
}

async function click(el: Element | null) {
  (el as HTMLElement).click();
  await settle();
}

async function input(el: HTMLInputElement | HTMLTextAreaElement, value: string) {
  el.value = value;
  el.dispatchEvent(new Event('input', { bubbles: true }));
  await settle();
}

async function wait(ms: number) {
  await vi.advanceTimersByTimeAsync(ms);
}

describe('the game section', () => {
  it('holds the Game card, then the Advanced card', async () => {
    await openGame();
    expect([...document.querySelectorAll('[data-shown] [data-card]')].map((c) => c.getAttribute('data-card'))).toEqual([
      'game',
      'advanced',
    ]);
    expect(text($('[data-card="game"] .card-title'))).toBe('Game');
    expect(text($('[data-card="advanced"] .card-title'))).toBe('Advanced');
  });

  it('absent jvmPreset, jvmArgs, size and keepModsUpdated read as none, empty and off', async () => {
    await openGame();
    expect($('[data-preset="none"]')!.getAttribute('aria-pressed')).toBe('true');
    expect(text($('[data-preset="info"]'))).toBe("Java's defaults. Fine for most PCs.");
    expect(args().value).toBe('');
    expect(args().placeholder).toBe('-XX:+UseStringDeduplication -Dsodium.checks.issue2561=false');
    expect([field('width').value, field('height').value]).toEqual(['', '']);
    expect([field('width').placeholder, field('height').placeholder]).toEqual(['854', '480']);
    expect(button('reset').disabled).toBe(true);
    expect($('[data-size="problem"]')).toBeNull();
    expect([checked('keepModsUpdated'), checked('fullscreen'), checked('minimizeToTray')]).toEqual(['false', 'false', 'false']);
  });

  it('stored values fill the card; a zero size reads as empty', async () => {
    backend.answer('get_settings', {
      memoryMb: 6144,
      jvmPreset: 'zgc',
      jvmArgs: '-Dx="a b"',
      windowWidth: 0,
      windowHeight: null,
      fullscreen: true,
      minimizeToTray: true,
      keepModsUpdated: true,
    });
    await openGame();
    expect($('[data-preset="zgc"]')!.getAttribute('aria-pressed')).toBe('true');
    expect(args().value).toBe('-Dx="a b"');
    expect([field('width').value, field('height').value]).toEqual(['', '']);
    expect([checked('keepModsUpdated'), checked('fullscreen'), checked('minimizeToTray')]).toEqual(['true', 'true', 'true']);
    await close!();
    close = null;
    backend.answer('get_settings', { windowWidth: 1280, windowHeight: 720 });
    await openGame();
    expect([field('width').value, field('height').value]).toEqual(['1280', '720']);
    expect(button('reset').disabled).toBe(false);
  });
});

describe('memory', () => {
  it.each([
    [{ totalMemoryMb: 32768 }, '16384', '1 GB 16 GB of 32 GB total'],
    [{ totalMemoryMb: 6144 }, '6144', '1 GB 6 GB of 6 GB total'],
    [fail('no.'), '8192', '1 GB 8 GB'],
    [{ os: 'linux' }, '8192', '1 GB 8 GB'],
  ])('system_info %j: the slider ends at %s MB, the scale reads %j', async (info, max, scale) => {
    backend.answer('system_info', info);
    await openGame();
    expect([slider().min, slider().max, slider().step]).toEqual(['1024', max, '512']);
    expect(text($('[data-memory="scale"]'))).toBe(scale);
  });

  it.each([
    [4096, '4 GB', '4096', '20%'],
    [20480, '20 GB', '16384', '100%'],
    [1024, '1 GB', '1024', '0%'],
    [1536, '1.5 GB', '1536', '3.3333333333333335%'],
  ])('a stored %i MB shows %j with the thumb at %s and %s of the track filled', async (memoryMb, shown, thumb, fill) => {
    backend.answer('get_settings', { memoryMb });
    await openGame();
    expect(text($('[data-memory="value"]'))).toBe(shown);
    expect(slider().value).toBe(thumb);
    expect(slider().getAttribute('aria-valuetext')).toBe(shown);
    expect(slider().getAttribute('aria-label')).toBe('Memory for Minecraft');
    expect(slider().style.getPropertyValue('--fill')).toBe(fill);
  });

  it('the number follows the slider at once and one save goes out 450 ms after the last movement', async () => {
    await openGame();
    await input(slider(), '6144');
    expect(text($('[data-memory="value"]'))).toBe('6 GB');
    expect(slider().style.getPropertyValue('--fill')).toBe('33.33333333333333%');
    await wait(300);
    await input(slider(), '8192');
    await wait(449);
    expect(saves()).toEqual([]);
    await wait(1);
    expect(saves()).toEqual([{ memoryMb: 8192, closeOnLaunch: false, keepLauncherOpen: true, x: 1 }]);
    await wait(2000);
    expect(saves()).toHaveLength(1);
  });

  it('leaving the page within 450 ms saves nothing', async () => {
    await openGame();
    await input(slider(), '6144');
    await wait(400);
    close!();
    close = null;
    await wait(2000);
    expect(saves()).toEqual([]);
  });
});

describe('game switches', () => {
  it('save at once; "Bring it back" shows only while "Hide the launcher" is on', async () => {
    const p = await openGame();
    expect($('[data-row="keepLauncherOpen"]')).toBeNull();
    await click(switchOf('closeOnLaunch'));
    expect(saves()).toEqual([{ memoryMb: 4096, closeOnLaunch: true, keepLauncherOpen: true, x: 1 }]);
    expect(text($('[data-row="keepLauncherOpen"]'))).toBe('Bring it back when the game closes Off: the launcher quits together with the game.');
    await click(switchOf('keepLauncherOpen'));
    expect(saves()[1]).toMatchObject({ closeOnLaunch: true, keepLauncherOpen: false });
    await click(switchOf('keepModsUpdated'));
    expect(saves()[2]).toMatchObject({ keepModsUpdated: true });
    await click(switchOf('closeOnLaunch'));
    expect($('[data-row="keepLauncherOpen"]')).toBeNull();
    expect(saves()).toHaveLength(4);
    expect(toastsOf(p)).toEqual([]);
  });

  it('a failed save toasts and the switch keeps the chosen value', async () => {
    backend.answer('set_settings', fail('disk full.'));
    const p = await openGame();
    await click(switchOf('keepModsUpdated'));
    expect(checked('keepModsUpdated')).toBe('true');
    expect(toastsOf(p)).toEqual([['error', "Couldn't save the settings", 'Disk full.']]);
  });
});

describe('own JVM arguments', () => {
  it('every keystroke restarts the wait; a valid text is saved trimmed 700 ms later and then "Saved." shows', async () => {
    await openGame();
    await input(args(), '-XX:+UseG1GC');
    await wait(600);
    await input(args(), ' -XX:+UseG1GC  ');
    await wait(699);
    expect(saves()).toEqual([]);
    expect($('[data-args="saved"]')).toBeNull();
    await wait(1);
    expect(saves()).toEqual([{ memoryMb: 4096, closeOnLaunch: false, keepLauncherOpen: true, x: 1, jvmArgs: '-XX:+UseG1GC' }]);
    expect(text($('[data-args="saved"]'))).toBe(SAVED);
    expect(args().value).toBe(' -XX:+UseG1GC  ');
    await input(args(), '-XX:+UseG1GC -D');
    expect($('[data-args="saved"]')).toBeNull();
  });

  it('an invalid text marks the field, shows the sentence and saves nothing; mending it saves', async () => {
    await openGame();
    await input(args(), '-Xmx4G');
    expect(args().getAttribute('aria-invalid')).toBe('true');
    expect(text($('[data-args="problem"]'))).toBe('Leave out -Xmx and -Xms: memory comes from the Memory slider.');
    await wait(5000);
    expect(saves()).toEqual([]);
    await input(args(), '-XX:+UseG1GC foo');
    expect(text($('[data-args="problem"]'))).toBe('"foo" isn\'t a JVM option. Every argument starts with a dash, like -XX:+UseG1GC.');
    await input(args(), '<img src=x onerror=alert(1)>');
    expect(text($('[data-args="problem"]'))).toBe('"<img" isn\'t a JVM option. Every argument starts with a dash, like -XX:+UseG1GC.');
    expect($('[data-args="problem"] img')).toBeNull();
    await input(args(), '');
    expect(args().getAttribute('aria-invalid')).toBe('false');
    await wait(700);
    expect(saves().map((s) => s.jvmArgs)).toEqual(['']);
  });

  it('a keystroke during a valid wait that makes the text invalid drops the save', async () => {
    await openGame();
    await input(args(), '-Dx=1');
    await wait(500);
    await input(args(), '-Dx=1 -cp');
    await wait(2000);
    expect(saves()).toEqual([]);
  });

  it.each([
    ['another section', () => choose('general')],
    ['another page', async () => (close!(), (close = null))],
  ])('leaving for %s within 700 ms saves nothing', async (_, leave) => {
    await openGame();
    await input(args(), '-XX:+UseG1GC');
    await input(field('width'), '1280');
    await input(field('height'), '720');
    await wait(500);
    await leave();
    await wait(2000);
    expect(saves()).toEqual([]);
  });

  it('a failed save toasts, leaves the text as typed and shows no "Saved."', async () => {
    backend.answer('set_settings', fail('the JVM arguments contain characters that can\'t be used.'));
    const p = await openGame();
    await input(args(), '-Dx=\u0001');
    expect($('[data-args="problem"]')).toBeNull();
    await wait(700);
    expect(saves()).toHaveLength(1);
    expect(toastsOf(p)).toEqual([['error', "Couldn't save the settings", "The JVM arguments contain characters that can't be used."]]);
    expect(args().value).toBe('-Dx=\u0001');
    expect($('[data-args="saved"]')).toBeNull();
  });
});

describe('game window size', () => {
  const BOTH = 'Set both the width and the height, or leave both empty.';
  const RANGE = 'The window size must be between 640 x 480 and 7680 x 4320.';

  it.each([
    ['', '', '', null],
    ['1920', '', BOTH, null],
    ['', '1080', BOTH, null],
    ['639', '480', RANGE, null],
    ['7681', '1080', RANGE, null],
    ['1280.5', '720', RANGE, null],
    ['abc', '720', RANGE, null],
    ['1920', '1080', '', [1920, 1080]],
    [' 640 ', '480', '', [640, 480]],
  ])('%j x %j shows %j and saves %j', async (width, height, problem, saved) => {
    backend.answer('get_settings', { windowWidth: 800, windowHeight: 600 });
    await openGame();
    await input(field('width'), width);
    await input(field('height'), height);
    expect(text($('[data-size="problem"]'))).toBe(problem);
    expect([field('width').getAttribute('aria-invalid'), field('height').getAttribute('aria-invalid')]).toEqual(
      Array(2).fill(String(problem !== '')),
    );
    await wait(599);
    expect(saves()).toEqual([]);
    await wait(1);
    expect(saves().map((s) => [s.windowWidth, s.windowHeight])).toEqual(saved ? [saved] : width || height ? [] : [[null, null]]);
  });

  it('a keystroke in either field restarts the 600 ms wait', async () => {
    await openGame();
    await input(field('width'), '1920');
    await wait(400);
    await input(field('height'), '108');
    await wait(400);
    await input(field('height'), '1080');
    await wait(599);
    expect(saves()).toEqual([]);
    await wait(1);
    expect(saves().map((s) => [s.windowWidth, s.windowHeight])).toEqual([[1920, 1080]]);
  });

  it('"720p" and "1080p" fill in and save; the reset empties both and saves null and null', async () => {
    await openGame();
    await click(button('720p'));
    expect([field('width').value, field('height').value]).toEqual(['1280', '720']);
    await click(button('1080p'));
    expect([field('width').value, field('height').value]).toEqual(['1920', '1080']);
    await wait(600);
    expect(saves().map((s) => [s.windowWidth, s.windowHeight])).toEqual([[1920, 1080]]);
    expect(button('reset').getAttribute('aria-label')).toBe('Default size');
    expect(button('reset').title).toBe('Default size');
    await click(button('reset'));
    expect([field('width').value, field('height').value]).toEqual(['', '']);
    expect(button('reset').disabled).toBe(true);
    await wait(600);
    expect(saves().map((s) => [s.windowWidth, s.windowHeight])).toEqual([
      [1920, 1080],
      [null, null],
    ]);
  });

  it('with fullscreen on, a bad size shows no message and the fields and buttons are disabled', async () => {
    backend.answer('get_settings', { windowWidth: 1920, windowHeight: null, fullscreen: true });
    await openGame();
    expect(field('width').value).toBe('1920');
    expect($('[data-size="problem"]')).toBeNull();
    const controls = [field('width'), field('height'), button('720p'), button('1080p'), button('reset')];
    expect(controls.map((c) => c.disabled)).toEqual([true, true, true, true, true]);
    expect($('.size')!.classList.contains('dimmed')).toBe(true);
    await click(switchOf('fullscreen'));
    expect(saves().map((s) => s.fullscreen)).toEqual([false]);
    expect(text($('[data-size="problem"]'))).toBe(BOTH);
    expect(controls.map((c) => c.disabled)).toEqual([false, false, false, false, false]);
  });
});

describe('preset, fullscreen and tray', () => {
  it('a click on the chosen preset saves nothing; another saves and shows its text', async () => {
    await openGame();
    await click($('[data-preset="none"]'));
    expect(saves()).toEqual([]);
    await click($('[data-preset="g1"]'));
    expect(saves()).toEqual([{ memoryMb: 4096, closeOnLaunch: false, keepLauncherOpen: true, x: 1, jvmPreset: 'g1' }]);
    expect($('[data-preset="g1"]')!.getAttribute('aria-pressed')).toBe('true');
    expect($('[data-preset="none"]')!.getAttribute('aria-pressed')).toBe('false');
    expect(text($('[data-preset="info"]'))).toBe(
      'The widely used G1 tuning flags: shorter garbage-collection pauses and fewer stutters with mods.',
    );
    expect($('[role="group"]')!.getAttribute('aria-label')).toBe('JVM flag preset');
    expect([...document.querySelectorAll('button[data-preset]')].map(text)).toEqual(['None', 'Recommended G1', 'ZGC generational']);
  });

  it('a failed preset save puts the old preset back', async () => {
    backend.answer('get_settings', { jvmPreset: 'zgc' });
    backend.answer('set_settings', fail('unknown JVM flag preset.'));
    const p = await openGame();
    await click($('[data-preset="g1"]'));
    expect($('[data-preset="zgc"]')!.getAttribute('aria-pressed')).toBe('true');
    expect(text($('[data-preset="info"]'))).toBe(
      'Very short pauses on PCs with 8+ cores and plenty of memory. Uses a bit more memory.',
    );
    expect(toastsOf(p)).toEqual([['error', "Couldn't save the settings", 'Unknown JVM flag preset.']]);
  });

  it.each([['fullscreen'], ['minimizeToTray']])('a failed save puts the %s switch back', async (key) => {
    backend.answer('set_settings', fail('disk full.'));
    await openGame();
    await click(switchOf(key));
    expect(saves().map((s) => s[key])).toEqual([true]);
    expect(checked(key)).toBe('false');
  });

  it('tray_sync runs after every change of minimizeToTray, saved or not, and its failure shows nothing', async () => {
    backend.answer('set_settings', null, fail('disk full.'), null);
    backend.answer('tray_sync', fail('no tray here.'));
    const p = await openGame();
    await click(switchOf('minimizeToTray'));
    expect(checked('minimizeToTray')).toBe('true');
    expect(backend.callsOf('tray_sync')).toHaveLength(1);
    await click(switchOf('minimizeToTray'));
    expect(checked('minimizeToTray')).toBe('true');
    expect(backend.callsOf('tray_sync')).toHaveLength(2);
    await click(switchOf('fullscreen'));
    expect(backend.callsOf('tray_sync')).toHaveLength(2);
    expect(backend.calls.map((c) => c.cmd).filter((c) => c === 'set_settings' || c === 'tray_sync')).toEqual([
      'set_settings',
      'tray_sync',
      'set_settings',
      'tray_sync',
      'set_settings',
    ]);
    expect(toastsOf(p)).toEqual([['error', "Couldn't save the settings", 'Disk full.']]);
  });
});

describe('texts', () => {
  const VERBATIM: Record<string, string> = {
    'settings.game': 'Game',
    'settings.memory': 'Memory',
    'settings.memoryHint': 'How much RAM Minecraft may use. 4 to 6 GB is plenty for Quarven with optimization mods.',
    'settings.memoryAria': 'Memory for Minecraft',
    'settings.memoryOfTotal': '{max} of {total} total',
    'settings.hideWhilePlaying': 'Hide the launcher while playing',
    'settings.hideWhilePlayingHint': 'The window hides when the game starts.',
    'settings.bringBack': 'Bring it back when the game closes',
    'settings.bringBackHint': 'Off: the launcher quits together with the game.',
    'settings.keepModsUpdated': 'Keep added mods up to date',
    'settings.keepModsUpdatedHint':
      'Before you play, mods, resource packs and shaders you added get their newest version. Anything that fails stays as it was.',
    'advanced.title': 'Advanced',
    'advanced.jvmFlags': 'JVM flags',
    'advanced.jvmPresetAria': 'JVM flag preset',
    'advanced.presetNone': 'None',
    'advanced.presetNoneInfo': "Java's defaults. Fine for most PCs.",
    'advanced.presetG1': 'Recommended G1',
    'advanced.presetG1Info': 'The widely used G1 tuning flags: shorter garbage-collection pauses and fewer stutters with mods.',
    'advanced.presetZgc': 'ZGC generational',
    'advanced.presetZgcInfo': 'Very short pauses on PCs with 8+ cores and plenty of memory. Uses a bit more memory.',
    'advanced.ownArgs': 'Your own JVM arguments',
    'advanced.ownArgsHint':
      'Added after the preset, so they win. Memory (-Xmx, -Xms) comes from the Memory slider. Leave empty if unsure.',
    'advanced.argsSaved': SAVED,
    'advanced.gameWindow': 'Game window',
    'advanced.gameWindowHint': "Size of the Minecraft window when it opens. Empty = Minecraft's default.",
    'advanced.windowWidth': 'Window width',
    'advanced.windowHeight': 'Window height',
    'advanced.defaultSize': 'Default size',
    'advanced.sizeBoth': 'Set both the width and the height, or leave both empty.',
    'advanced.sizeRange': 'The window size must be between 640 x 480 and 7680 x 4320.',
    'advanced.fullscreen': 'Start in fullscreen',
    'advanced.fullscreenHint': 'Opens Minecraft fullscreen (F11 still switches).',
    'advanced.tray': 'Minimize to tray',
    'advanced.trayHint': 'Minimizing hides the launcher to the tray icon next to the clock. Click the icon to bring it back.',
    'game.jvm.tooLong': 'The JVM arguments are too long (at most {max} characters).',
    'game.jvm.quote': "A quote in the JVM arguments isn't closed.",
    'game.jvm.memory': 'Leave out -Xmx and -Xms: memory comes from the Memory slider.',
    'game.jvm.classpath': '"{arg}" can\'t be used here: the launcher sets the class path itself.',
    'game.jvm.notOption': '"{arg}" isn\'t a JVM option. Every argument starts with a dash, like -XX:+UseG1GC.',
  };

  it('every key of the two cards is in the English table, verbatim', async () => {
    const { en } = await import('../../lib/texts/en');
    for (const [key, english] of Object.entries(VERBATIM)) expect([key, en[key]]).toEqual([key, english]);
    expect(Object.keys(en).filter((k) => k.startsWith('advanced.') || k.startsWith('game.jvm.')).sort()).toEqual(
      Object.keys(VERBATIM).filter((k) => !k.startsWith('settings.')).sort(),
    );
  });

  it('the rows of the cards carry their labels and hints', async () => {
    await openGame();
    expect(text($('[data-row="closeOnLaunch"]'))).toBe('Hide the launcher while playing The window hides when the game starts.');
    expect(text($('[data-row="fullscreen"]'))).toBe('Start in fullscreen Opens Minecraft fullscreen (F11 still switches).');
    expect(field('width').getAttribute('aria-label')).toBe('Window width');
    expect(field('height').getAttribute('aria-label')).toBe('Window height');
    expect(text($('[data-group="args"] label'))).toBe('Your own JVM arguments');
  });
});
