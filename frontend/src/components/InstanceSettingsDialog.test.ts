import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, fail } from '../lib/testing/fakeBackend';
import { freshPage, settle, toastsOf, text } from '../lib/testing/freshPage';
import { recordCanvases } from '../lib/testing/recordingCanvas';

vi.mock('../lib/transport', async () => (await import('../lib/testing/fakeBackend')).transport);

// The file pickers of the shell, answered by the test.
const settingsPickers = vi.hoisted(() => ({ image: null as (() => Promise<string | null>) | null, java: null as (() => Promise<string | null>) | null }));
vi.mock('../lib/dialogs', () => ({
  pickImageAsDataUrl: () => settingsPickers.image?.() ?? Promise.resolve(null),
  pickJavaFile: () => settingsPickers.java?.() ?? Promise.resolve(null),
}));

// jsdom decodes no pictures: this one takes its size from a "size=WxH" in its address.
class SettingsFakeImage {
  width = 0;
  height = 0;
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  set src(url: string) {
    const size = /size=(\d+)x(\d+)/.exec(url);
    queueMicrotask(() => {
      if (!size) return this.onerror?.();
      this.width = Number(size[1]);
      this.height = Number(size[2]);
      this.onload?.();
    });
  }
}

const MC = '1.21.4@pvp';
const LIST = {
  recommended: [],
  versions: [{ mc: '1.21.4', installed: true }],
  instances: [{ id: MC, mc: '1.21.4', name: 'PvP', installed: true }],
};
const NOW = Date.parse('2025-06-01T12:00:00Z');
const ICON = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYGD4DwABBAEAwS2OUAAAAABJRU5ErkJggg==';

let cleanup: (() => void) | null = null;

async function openDialog() {
  const p = await freshPage();
  p.AppState.versions = structuredClone(LIST);
  const { mount, unmount } = await import('svelte');
  const { default: InstanceSettingsDialog } = await import('./InstanceSettingsDialog.svelte');
  const closed = vi.fn();
  const target = document.body.appendChild(document.createElement('div'));
  const shown = mount(InstanceSettingsDialog, { target, props: { mc: MC, onclose: closed } });
  await settle();
  await settle();
  cleanup = () => {
    unmount(shown);
    target.remove();
  };
  return { p, closed };
}

beforeEach(() => {
  backend.reset();
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  vi.stubGlobal('Image', SettingsFakeImage);
  settingsPickers.image = null;
  settingsPickers.java = null;
  backend.answer('get_instance', { optimizations: [], name: 'PvP' });
  backend.answer('system_info', { totalMemoryMb: 16384 });
  backend.answer('get_settings', { memoryMb: 6144 });
  backend.answer('instance_set_options', null);
});
afterEach(() => {
  cleanup?.();
  cleanup = null;
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  vi.clearAllTimers();
  vi.useRealTimers();
});

const $ = <T extends HTMLElement = HTMLElement>(selector: string) => document.querySelector(selector) as T | null;
const saveButton = () => $<HTMLButtonElement>('[data-save]')!;
const field = (name: string) => $<HTMLInputElement>(`[data-field="${name}"]`)!;
const slider = () => $<HTMLInputElement>('[data-memory]');

async function click(el: HTMLElement | null) {
  el!.click();
  await settle();
}

async function type(el: HTMLInputElement | HTMLTextAreaElement, value: string) {
  el.value = value;
  el.dispatchEvent(new Event('input', { bubbles: true }));
  await settle();
}

async function save() {
  await click(saveButton());
  return backend.callsOf('instance_set_options');
}

describe('memory', () => {
  it.each([
    [{ totalMemoryMb: 8192 }, '8192'],
    [{ totalMemoryMb: 1536 }, '2048'],
    [{ totalMemoryMb: 65536 }, '32768'],
    [{ totalMemoryMb: 12000 }, '11776'],
    [fail('no memory figures'), '16384'],
  ])('system_info %j gives a slider up to %s MB from 1 GB in 512 MB steps', async (info, max) => {
    backend.answer('system_info', info);
    await openDialog();
    await click($('[data-switch="ownMemory"]'));
    expect([slider()!.min, slider()!.max, slider()!.step, slider()!.getAttribute('aria-label')]).toEqual(['1024', max, '512', 'Memory']);
  });

  it.each([
    ['the record', { memoryMb: 3072 }, { memoryMb: 6144 }, true, 3072, '3 GB'],
    ['the launcher setting', {}, { memoryMb: 6144 }, false, 6144, '6 GB'],
    ['4096 without either', {}, fail('unreadable settings'), false, 4096, '4 GB'],
  ])('starts from %s', async (_, record, settings, own, mb, shown) => {
    backend.answer('get_instance', { optimizations: [], ...record });
    backend.answer('get_settings', settings);
    await openDialog();
    expect($('[data-switch="ownMemory"]')!.getAttribute('aria-checked')).toBe(String(own));
    if (!own) await click($('[data-switch="ownMemory"]'));
    expect([slider()!.value, text($('[data-memory-value]'))]).toEqual([String(mb), shown]);
  });

  it('own memory saves the slider; switched off it saves null', async () => {
    backend.answer('get_instance', { memoryMb: 3072 });
    await openDialog();
    slider()!.value = '6656';
    slider()!.dispatchEvent(new Event('input', { bubbles: true }));
    await settle();
    expect(text($('[data-memory-value]'))).toBe('6.5 GB');
    expect((await save()).at(-1)).toMatchObject({ mc: MC, options: { memoryMb: 6656 } });
    cleanup!();
    await openDialog();
    await click($('[data-switch="ownMemory"]'));
    expect(slider()).toBeNull();
    expect((await save()).at(-1)).toMatchObject({ options: { memoryMb: null } });
  });
});

describe('texts', () => {
  it('fields start from the record; cleared ones save null, the others go untrimmed', async () => {
    backend.answer('get_instance', { jvmArgs: '-Xss2m', javaPath: '/usr/bin/java', notes: 'Ranked only', icon: ICON });
    await openDialog();
    expect([field('jvmArgs').value, field('javaPath').value, field('notes').value]).toEqual(['-Xss2m', '/usr/bin/java', 'Ranked only']);
    expect([field('jvmArgs').placeholder, field('javaPath').placeholder, field('javaPath').getAttribute('aria-label')]).toEqual([
      'Same as Settings',
      'Picked by the launcher',
      'Java program',
    ]);
    await type(field('jvmArgs'), '');
    await type(field('javaPath'), '');
    await type(field('notes'), '');
    expect(await save()).toEqual([{ mc: MC, options: { memoryMb: null, jvmArgs: null, javaPath: null, notes: null, icon: ICON } }]);

    await type(field('jvmArgs'), '  -XX:+UseG1GC ');
    await type(field('notes'), ' two\nlines ');
    expect((await save()).at(-1)!.options).toMatchObject({ jvmArgs: '  -XX:+UseG1GC ', notes: ' two\nlines ' });
  });

  it('Browse puts the chosen Java program in the field; a cancel keeps it', async () => {
    settingsPickers.java = () => Promise.resolve('/opt/jdk-21/bin/java');
    await openDialog();
    await click([...document.querySelectorAll<HTMLButtonElement>('[role="dialog"] button')].find((b) => text(b) === 'Browse')!);
    expect(field('javaPath').value).toBe('/opt/jdk-21/bin/java');
    settingsPickers.java = () => Promise.resolve(null);
    await click([...document.querySelectorAll<HTMLButtonElement>('[role="dialog"] button')].find((b) => text(b) === 'Browse')!);
    expect(field('javaPath').value).toBe('/opt/jdk-21/bin/java');
  });
});

describe('the picture', () => {
  async function pickPicture(size: string | null) {
    settingsPickers.image = () => Promise.resolve(size && `data:image/png;size=${size};base64,AAAA`);
    await click($('[data-picture]'));
    await settle();
  }

  it.each([
    ['1000x600', [200, 0, 600, 600], true],
    ['600x1000', [0, 200, 600, 600], true],
    ['32x32', [0, 0, 32, 32], false],
    ['64x40', [12, 0, 40, 40], false],
  ])('a %s picture: its centred square %j into 64 x 64, smoothed: %s', async (size, source, smoothed) => {
    const canvases = recordCanvases();
    vi.spyOn(HTMLCanvasElement.prototype, 'toDataURL').mockReturnValue('data:image/png;base64,DRAWN');
    await openDialog();
    await pickPicture(size);
    const [context] = [...canvases.values()];
    const calls = context.calls.filter((c) => c[0] !== 'set' || c[1] === 'imageSmoothingEnabled');
    expect(calls.map((c) => (c[0] === 'drawImage' ? ['drawImage', ...c.slice(2)] : c))).toEqual([
      ['set', 'imageSmoothingEnabled', smoothed],
      ['drawImage', ...source, 0, 0, 64, 64],
    ]);
    expect(context.calls.some((c) => c[1] === 'imageSmoothingQuality')).toBe(smoothed);
    expect(HTMLCanvasElement.prototype.toDataURL).toHaveBeenCalledWith('image/png');
    const [canvas] = [...canvases.keys()];
    expect([canvas.width, canvas.height]).toEqual([64, 64]);
    expect($<HTMLImageElement>('[data-picture] img')!.getAttribute('src')).toBe('data:image/png;base64,DRAWN');
    expect((await save())[0].options).toMatchObject({ icon: 'data:image/png;base64,DRAWN' });
  });

  it('"Remove" clears it; a cancelled or undecodable pick changes nothing', async () => {
    backend.answer('get_instance', { icon: ICON });
    await openDialog();
    expect($<HTMLButtonElement>('[data-picture]')!.getAttribute('aria-label')).toBe('Choose a picture');
    expect($<HTMLImageElement>('[data-picture] img')!.getAttribute('src')).toBe(ICON);
    await pickPicture(null);
    await pickPicture('broken');
    expect($<HTMLImageElement>('[data-picture] img')!.getAttribute('src')).toBe(ICON);
    await click($('[data-remove-picture]'));
    expect([$('[data-picture] img'), $('[data-picture] svg') !== null, $('[data-remove-picture]')]).toEqual([null, true, null]);
    expect((await save())[0].options).toMatchObject({ icon: null });
  });

  it('a record icon that is not an image data URL shows the image icon, never as a source', async () => {
    backend.answer('get_instance', { icon: 'https://example.invalid/pic.png' });
    await openDialog();
    expect([$('[data-picture] img'), $('[data-picture] svg') !== null]).toEqual([null, true]);
  });
});

describe('opening and saving', () => {
  it('the top line: play time and when it was last played', async () => {
    backend.answer('get_instance', { playSeconds: 5400, lastPlayed: NOW - 3 * 3600_000 });
    await openDialog();
    expect([text($('[role="dialog"] h2')), text($('[role="dialog"] .subtitle'))]).toEqual(['Instance settings', '1.21.4 · PvP']);
    expect([text($('[data-playtime]')), text($('[data-last-played]'))]).toEqual(['1h 30m played', 'Last played 3 hours ago']);
    cleanup!();
    backend.answer('get_instance', { playSeconds: 1500 });
    await openDialog();
    expect([text($('[data-playtime]')), text($('[data-last-played]'))]).toEqual(['25m played', 'Not played yet']);
  });

  it('a failed read of the record keeps the skeleton and Save disabled', async () => {
    backend.answer('get_instance', fail('no such instance.'));
    const { p } = await openDialog();
    expect([$('[data-skeleton]') !== null, saveButton().disabled, $('[data-field="notes"]')]).toEqual([true, true, null]);
    await click(saveButton());
    expect([backend.callsOf('instance_set_options'), p.toasts.length]).toEqual([[], 0]);
  });

  it('a refusal toasts its sentence and the dialog stays; success toasts "Saved." and closes', async () => {
    backend.answer('instance_set_options', fail("That Java file doesn't exist."), null);
    const { p, closed } = await openDialog();
    await type(field('javaPath'), '/nowhere/java');
    await save();
    expect([toastsOf(p), closed.mock.calls.length, saveButton().disabled]).toEqual([[['error', null, "That Java file doesn't exist."]], 0, false]);
    await type(field('javaPath'), '');
    await save();
    expect([toastsOf(p).at(-1), closed.mock.calls.length]).toEqual([['ok', null, 'Saved.'], 1]);
  });

  it('Save and closing wait while saving; Cancel closes without saving', async () => {
    let finish!: (v: unknown) => void;
    backend.answer('instance_set_options', new Promise((r) => (finish = r)), null);
    const { closed } = await openDialog();
    const cancel = () => [...document.querySelectorAll<HTMLButtonElement>('[role="dialog"] footer button')].find((b) => text(b) === 'Cancel')!;
    await click(saveButton());
    expect([saveButton().disabled, cancel().disabled, !!saveButton().querySelector('.spinner')]).toEqual([true, true, true]);
    await click(saveButton());
    $('[role="dialog"]')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await settle();
    expect([backend.callsOf('instance_set_options').length, closed.mock.calls.length]).toEqual([1, 0]);
    finish(null);
    await settle();
    expect(closed).toHaveBeenCalledTimes(1);
    cleanup!();
    const again = await openDialog();
    await click(cancel());
    expect([again.closed.mock.calls.length, backend.callsOf('instance_set_options').length]).toEqual([1, 1]);
  });
});

describe('texts', () => {
  const ENGLISH: Record<string, string> = {
    'instance.title': 'Instance settings',
    'instance.icon': 'Choose a picture',
    'instance.playtime': '{time} played',
    'instance.lastPlayed': 'Last played {when}',
    'instance.neverPlayed': 'Not played yet',
    'instance.ownMemory': 'Use its own memory',
    'instance.jvmArgs': 'JVM arguments',
    'instance.followsSettings': 'Same as Settings',
    'instance.java': 'Java program',
    'instance.javaAuto': 'Picked by the launcher',
    'instance.browse': 'Browse',
    'instance.notes': 'Notes',
    'settings.memory': 'Memory',
    'common.remove': 'Remove',
    'common.save': 'Save',
    'common.saved': 'Saved.',
    'common.cancel': 'Cancel',
  };

  it('every key of the dialog is in the English table, verbatim', async () => {
    const { en } = await import('../lib/texts/en');
    for (const [key, english] of Object.entries(ENGLISH)) expect([key, en[key]]).toEqual([key, english]);
  });
});
