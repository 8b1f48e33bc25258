import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, deferred, fail } from '../../lib/testing/fakeBackend';
import { freshPage, settle, showScreen, toastsOf, $, $$, text, type Page } from '../../lib/testing/freshPage';
import { recordCanvases } from '../../lib/testing/recordingCanvas';
import { signedInApp } from '../../lib/testing/signedInApp';
import type { FakeViewer, FakeViewers } from '../../lib/testing/fakeViewer';
import type { Pixels } from './skins';

vi.mock('../../lib/transport', async () => (await import('../../lib/testing/fakeBackend')).transport);

const NOW = Date.parse('2026-03-06T12:00:00Z');
const PLAYER = { id: '0a1b2c3d4e5f60718293a4b5c6d7e8f9', name: 'Alex' };
// Image addresses name their pixels: "WxH-red", "-slim" for slim arms, "-short" for a buffer
// that can't be tested, "bad" for one that doesn't decode.
const png = (token: string) => `data:image/png;base64,${token}`;
const CURRENT = png('64x64-7');
const TEXTURE = 'https://textures.example/texture/abc';
const PROFILE = {
  name: 'Alex',
  skins: [{ id: 's1', url: TEXTURE, variant: 'CLASSIC', state: 'ACTIVE' }],
  capes: [
    { id: 'c1', url: 'https://textures.example/cape/c1', alias: 'Migrator', state: 'ACTIVE' },
    { id: 'c2', url: 'https://textures.example/cape/c2', alias: 'Vanilla', state: 'INACTIVE' },
  ],
};
const entry = (file: string, name: string, token: string, variant = 'classic') => ({
  file: `${file}.png`,
  name,
  variant,
  added: '2026-03-05T12:00:00Z',
  preview: png(token),
});
const LIBRARY = [entry('aaaa', 'Knight', '64x64-1'), entry('bbbb', 'Ghost', '64x64-2-slim', 'slim')];

function fakePixels(src: string): Pixels {
  const token = src.slice(src.indexOf(',') + 1);
  if (!/^\d+x\d+-\d+/.test(token)) throw new Error('not an image');
  const [size, red, kind] = token.split('-');
  const [width, height] = size.split('x').map(Number);
  const data = new Uint8ClampedArray(kind === 'short' ? 4 : width * height * 4);
  for (let i = 0; i < data.length; i += 4) [data[i], data[i + 3]] = [Number(red), 255];
  if (kind === 'slim')
    for (const [x, y] of [
      [54, 20],
      [55, 31],
    ])
      data[(y * width + x) * 4 + 3] = 0;
  return { width, height, data };
}

let page: Page;
let viewers: FakeViewers;
let reads: string[];
let closePage: (() => void) | null = null;

async function openSkins(answers: { profile?: unknown; library?: unknown; current?: unknown } = {}) {
  backend.answer('skin_profile', 'profile' in answers ? answers.profile : structuredClone(PROFILE));
  backend.answer('skin_library', 'library' in answers ? answers.library : structuredClone(LIBRARY));
  backend.answer('player_skin', 'current' in answers ? answers.current : CURRENT);
  page = await freshPage();
  page.AppState.auth = { configured: true, loggedIn: true, profile: { ...PLAYER } };
  await hookUp();
  const { default: SkinsPage } = await import('./SkinsPage.svelte');
  closePage?.();
  closePage = await showScreen(SkinsPage);
  await vi.dynamicImportSettled();
  await settle();
  return page;
}

// The pixel reader and the viewer of this page life's modules.
async function hookUp() {
  const { useReadPixels } = await import('./skins');
  useReadPixels(async (src) => {
    reads.push(src);
    return fakePixels(src);
  });
  const { installFakeViewer } = await import('../../lib/testing/fakeViewer');
  viewers = installFakeViewer();
}

const viewer = () => viewers.created.at(-1) as FakeViewer;
const act = (name: string, root: ParentNode = document) => $(`[data-act="${name}"]`, root) as HTMLButtonElement;
const card = (file: string) => $(`[data-entry="${file}.png"]`)!;
const toasts = () => toastsOf(page);
const pendingName = () => text($('[data-pending-name]'));
const chosenArm = () => $('[data-arm][aria-checked="true"]')?.getAttribute('data-arm') ?? null;
const wearing = () => $$('[data-entry]').filter((c) => $('[data-wearing]', c)).map((c) => c.getAttribute('data-entry'));

async function click(el: Element | null) {
  (el as HTMLElement).click();
  await settle();
  await settle();
}

async function typeInto(input: HTMLInputElement, value: string) {
  input.value = value;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  await settle();
}

async function dispatch(el: Element, type: string) {
  el.dispatchEvent(new Event(type, { bubbles: type !== 'pointerenter' && type !== 'pointerleave' }));
  await settle();
}

beforeEach(() => {
  backend.reset();
  localStorage.clear();
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  reads = [];
  recordCanvases();
});

afterEach(async () => {
  closePage?.();
  closePage = null;
  const { MotionState } = await import('../../lib/motion.svelte');
  MotionState.reduce = false;
  vi.clearAllTimers();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('opening the page', () => {
  it('loads the profile, the library and the current skin; the first identical entry wears it', async () => {
    await openSkins({ library: [entry('aaaa', 'Knight', '64x64-1'), entry('cccc', 'Copy', '64x64-7'), entry('dddd', 'Copy 2', '64x64-7')] });
    expect(backend.callsOf('player_skin')).toEqual([{ id: PLAYER.id }]);
    expect(wearing()).toEqual(['cccc.png']);
    expect(act('use', card('cccc'))).toBeNull();
    expect(act('save-current')).toBeNull();
    expect(text($('[data-line]', card('aaaa')))).toBe('Classic, 1 day ago');
    expect($$('[data-cape]').map((c) => [text($('[data-alias]', c)), !!$('[data-equipped]', c)])).toEqual([
      ['Migrator', true],
      ['Vanilla', false],
    ]);
  });

  it('no match offers to save the current skin; an entry that fails to load is passed over', async () => {
    await openSkins({ library: [entry('aaaa', 'Broken', 'bad'), entry('bbbb', 'Other', '64x64-2')] });
    expect(wearing()).toEqual([]);
    expect(text(act('save-current'))).toBe('Save to your skins');
    expect(reads).toEqual([CURRENT, png('bad'), png('64x64-2')]);
  });

  it.each([
    ['the current skin failing to load', { current: fail('Mojang is limiting requests.') }],
    ['no skin of their own', { current: null }],
    ['the current skin not decoding', { current: png('bad') }],
  ])('%s leaves the match undecided: no badge, no save button', async (_, answers) => {
    await openSkins(answers);
    expect([wearing(), act('save-current')]).toEqual([[], null]);
  });

  it('a newer match run wins over an older slow one', async () => {
    const { useReadPixels } = await (async () => {
      await openSkins({ library: [entry('aaaa', 'Knight', '64x64-1'), entry('bbbb', 'Twin', '64x64-7')] });
      return import('./skins');
    })();
    expect(wearing()).toEqual(['bbbb.png']);
    // The current skin changes twice; the first run's read hangs until after the second ended.
    const slow = deferred<Pixels>();
    useReadPixels((src) => (src === png('64x64-9') ? slow.promise : Promise.resolve(fakePixels(src))));
    backend.answer('player_skin', png('64x64-9'), png('64x64-1'));
    backend.answer('skin_reset', { ...PROFILE, skins: [{ ...PROFILE.skins[0], url: TEXTURE + '2' }] });
    backend.answer('cape_set', { ...PROFILE, skins: [{ ...PROFILE.skins[0], url: TEXTURE + '3' }] });
    await click(act('reset'));
    await click($('[data-cape="c2"]'));
    expect(wearing()).toEqual(['aaaa.png']);
    slow.resolve(fakePixels(png('64x64-7')));
    await settle();
    expect(wearing()).toEqual(['aaaa.png']);
  });
});

describe('loads', () => {
  it('a failed profile shows why with Try again, and no cape placeholders; Try again reloads', async () => {
    await openSkins({ profile: fail('Couldn\u2019t reach Minecraft services. Check your internet connection.') });
    const notice = $('[data-error="profile"]')!;
    expect(text(notice)).toBe("Couldn't load your skin Couldn\u2019t reach Minecraft services. Check your internet connection. Try again");
    expect($$('[data-skeleton="capes"]')).toHaveLength(0);
    backend.answer('skin_profile', structuredClone(PROFILE));
    await click($('button', notice));
    expect([backend.callsOf('skin_profile').length, $('[data-error="profile"]'), $$('[data-cape]').length]).toEqual([2, null, 2]);
  });

  it('placeholders until each answer; the library fails with its own retry; then the empty text', async () => {
    const profile = deferred();
    const library = deferred();
    backend.answer('skin_profile', profile.promise);
    await openSkins({ profile: profile.promise, library: library.promise });
    expect([$$('[data-skeleton="capes"]').length, $$('[data-skeleton="library"]').length]).toEqual([3, 3]);
    library.resolve(fail('The skin library could not be read.'));
    await settle();
    expect(text($('[data-error="library"]'))).toBe('The skin library could not be read. Try again');
    backend.answer('skin_library', []);
    await click($('button', $('[data-error="library"]')!));
    expect(text($('[data-empty="library"]'))).toBe(
      'Nothing saved yet. Skins you upload show up here so you can switch back in one click.',
    );
    profile.resolve({ ...PROFILE, capes: [] });
    await settle();
    expect([$$('[data-skeleton="capes"]').length, text($('[data-empty="capes"]')), act('hide-cape')]).toEqual([
      0,
      'This account has no capes. Capes come from Minecraft events, Minecon and some purchases.',
      null,
    ]);
  });

  it('names and aliases from outside show as text', async () => {
    const evil = '<img src=x onerror=alert(1)>';
    await openSkins({
      profile: { ...PROFILE, capes: [{ ...PROFILE.capes[0], alias: evil }] },
      library: [entry('aaaa', evil, '64x64-1')],
    });
    expect([text($('[data-name]')), text($('[data-alias]')), $$('[data-panel] img').length]).toEqual([evil, evil, 0]);
  });
});

describe('picking a file', () => {
  type How = 'dialog' | 'drop';
  async function pick(how: How, paths: string[]) {
    if (how === 'dialog') {
      backend.answer('plugin:dialog|open', paths[0]);
      await click(act('choose'));
    } else {
      backend.emit('window://drag-drop', { paths });
      await settle();
      await settle();
    }
  }
  const NOT_PNG = ['error', "That PNG isn't a skin", "That file isn't a readable PNG."];

  it.each([
    ['dialog', ['/x/skin.PNG'], '64x64-1', { name: 'skin', arm: 'classic', read: '/x/skin.PNG' }],
    ['drop', ['/x/skin.PNG'], '64x64-1', { name: 'skin', arm: 'classic', read: '/x/skin.PNG' }],
    ['drop', ['/x/a.jpg', '/a/b/My Skin.Png', '/x/c.png'], '64x64-1', { name: 'My Skin', arm: 'classic', read: '/a/b/My Skin.Png' }],
    ['dialog', ['/a/.png'], png('64x64-3-slim'), { name: 'skin', arm: 'slim', read: '/a/.png' }],
    ['drop', ['/x/old.png'], '64x32-4', { name: 'old', arm: 'classic', read: '/x/old.png' }],
    ['drop', ['/x/short.png'], '64x64-5-short', { name: 'short', arm: 'slim', read: '/x/short.png', profileSlim: true }],
    ['drop', ['/x/a.jpg', '/x/b.JPG'], '64x64-1', { toast: NOT_PNG }],
    ['dialog', ['/x/a.jpg'], '64x64-1', { toast: NOT_PNG }],
    [
      'drop',
      ['/x/big.png'],
      '128x128-1',
      { read: '/x/big.png', toast: ['error', "That PNG isn't a skin", 'Skins must be 64x64 or 64x32 pixels; this one is 128x128.'] },
    ],
    ['dialog', ['/x/odd.png'], 'bad', { read: '/x/odd.png', toast: ['error', "Couldn't read that file", "That file isn't a readable PNG."] }],
    ['drop', ['/x/gone.png'], fail('That file is gone.'), { read: '/x/gone.png', toast: ['error', "Couldn't read that file", 'That file is gone.'] }],
  ] as const)('%s of %j', async (how, paths, answer, want) => {
    const profileSlim = 'profileSlim' in want;
    await openSkins({ profile: { ...PROFILE, skins: [{ ...PROFILE.skins[0], variant: profileSlim ? 'SLIM' : 'CLASSIC' }] } });
    backend.answer('read_png_base64', answer);
    await pick(how, [...paths]);
    expect(backend.callsOf('read_png_base64')).toEqual('read' in want ? [{ path: want.read }] : []);
    const errors = toasts().filter((t) => t[0] === 'error');
    if ('name' in want) {
      expect([pendingName(), chosenArm(), errors]).toEqual([want.name, want.arm, []]);
      expect(text($('[data-badge]'))).toBe('Preview, not uploaded yet');
      const token = typeof answer === 'string' ? answer : '';
      expect(viewer().last('loadSkin')?.[1]).toBe(token.startsWith('data:') ? token : png(token));
    } else {
      expect([$('[data-pending]'), errors]).toEqual([null, [want.toast]]);
    }
  });

  it('is ignored while busy, and the drop area answers files hovering', async () => {
    await openSkins();
    const read = deferred();
    backend.answer('read_png_base64', read.promise);
    backend.emit('window://drag-enter', {});
    await settle();
    expect(text($('[data-drop-text]'))).toBe('Drop the PNG here');
    backend.emit('window://drag-drop', { paths: ['/x/one.png'] });
    await settle();
    expect(text($('[data-drop-text]'))).toBe('Choose a PNG file');
    backend.emit('window://drag-drop', { paths: ['/x/two.png'] });
    await click(act('choose'));
    expect([act('choose').disabled, backend.callsOf('read_png_base64'), backend.callsOf('plugin:dialog|open')]).toEqual([
      true,
      [{ path: '/x/one.png' }],
      [],
    ]);
    read.resolve('64x64-1');
    await settle();
    expect(pendingName()).toBe('one');
  });

  it('a cancelled dialog changes nothing; a dialog that fails says why', async () => {
    await openSkins();
    backend.answer('plugin:dialog|open', null);
    await click(act('choose'));
    backend.answer('plugin:dialog|open', fail('no portal'));
    await click(act('choose'));
    expect([$('[data-pending]'), backend.callsOf('read_png_base64'), toasts()]).toEqual([
      null,
      [],
      [['error', "Couldn't read that file", "Couldn't open the file picker: No portal"]],
    ]);
  });
});

describe("copying a player's skin", () => {
  const field = () => $('#skins-player') as HTMLInputElement;
  async function copy(name: string) {
    await typeInto(field(), name);
    field().form!.requestSubmit();
    await settle();
    await settle();
  }

  it('a blank name is ignored; a player without a skin says so', async () => {
    await openSkins();
    await copy('   ');
    expect([backend.callsOf('player_skin').length, act('player').disabled]).toEqual([1, true]);
    backend.answer('player_skin', null);
    await copy(' Steve ');
    expect(backend.callsOf('player_skin').at(-1)).toEqual({ id: 'Steve' });
    expect(toasts()).toEqual([['error', 'No skin found', "Steve doesn't have a skin of their own, or that name doesn't exist."]]);
    backend.answer('player_skin', fail('Mojang is limiting requests.'));
    await copy('Steve');
    expect(toasts()[1]).toEqual(['error', "Couldn't load that skin", 'Mojang is limiting requests.']);
  });

  it('a skin becomes pending, the field empties, and its upload sends the data with the name', async () => {
    await openSkins();
    expect(field().maxLength).toBe(16);
    backend.answer('player_skin', png('64x64-3-slim'));
    await copy('Notch');
    expect([pendingName(), chosenArm(), field()]).toEqual(['Notch', 'slim', null]);
    backend.answer('skin_upload_data', structuredClone(PROFILE));
    await click(act('upload'));
    expect(backend.callsOf('skin_upload_data')).toEqual([{ data: png('64x64-3-slim'), name: 'Notch', variant: 'slim' }]);
    expect(field().value).toBe('');
  });
});

describe('uploading', () => {
  async function pending() {
    await openSkins();
    backend.answer('read_png_base64', '64x64-1');
    backend.emit('window://drag-drop', { paths: ['/x/mine.png'] });
    await settle();
    await settle();
  }

  it('sends the path with the chosen arms, then shows the new profile and reloads the library', async () => {
    await pending();
    await click($('[data-arm="slim"]'));
    backend.answer('skin_upload', { ...PROFILE, skins: [{ ...PROFILE.skins[0], variant: 'SLIM' }] });
    backend.answer('skin_library', [entry('eeee', 'mine', '64x64-1', 'slim'), ...LIBRARY]);
    await click(act('upload'));
    expect(backend.callsOf('skin_upload')).toEqual([{ path: '/x/mine.png', variant: 'slim' }]);
    expect([$('[data-pending]'), toasts(), backend.callsOf('skin_library').length]).toEqual([
      null,
      [['ok', 'Skin uploaded', 'Your new skin is live. Other players see it the next time they join.']],
      2,
    ]);
    expect([$$('[data-entry]').length, text($('[data-badge]'))]).toEqual([3, 'Slim arms']);
  });

  it('a failed upload keeps the pending skin; discard drops it, pick another opens the dialog', async () => {
    await pending();
    backend.answer('skin_upload', fail('Too many skin changes in a short time. Wait a minute and try again.'));
    await click(act('upload'));
    expect([pendingName(), toasts()]).toEqual([
      'mine',
      [['error', 'Upload failed', 'Too many skin changes in a short time. Wait a minute and try again.']],
    ]);
    backend.answer('plugin:dialog|open', null);
    await click(act('pick-another'));
    expect(backend.callsOf('plugin:dialog|open')).toHaveLength(1);
    await click(act('discard'));
    expect([$('[data-pending]'), act('choose')?.tagName]).toEqual([null, 'BUTTON']);
  });

  it('while uploading every command button but rename and remove is disabled, discard included', async () => {
    await pending();
    const upload = deferred();
    backend.answer('skin_upload', upload.promise);
    await click(act('upload'));
    expect(text(act('upload'))).toBe('Uploading…');
    const enabled = $$('button:not(:disabled)').filter((b) => b.closest('[data-screen="skins"]') && !b.closest('[data-poses], [data-arms]'));
    expect(enabled.map((b) => b.getAttribute('data-act'))).toEqual(['turn', 'rename', 'remove', 'rename', 'remove']);
    upload.resolve(structuredClone(PROFILE));
    await settle();
    expect(act('reset').disabled).toBe(false);
  });
});

describe('the library', () => {
  it('use wears the entry with its arms and clears the pending skin and the hover', async () => {
    await openSkins();
    backend.answer('read_png_base64', '64x64-1');
    backend.emit('window://drag-drop', { paths: ['/x/p.png'] });
    await settle();
    await dispatch(card('bbbb'), 'pointerenter');
    backend.answer('skin_library_use', structuredClone(PROFILE));
    await click(act('use', card('bbbb')));
    expect(backend.callsOf('skin_library_use')).toEqual([{ file: 'bbbb.png', variant: 'slim' }]);
    expect([$('[data-pending]'), text($('[data-badge]')), toasts()]).toEqual([null, 'Classic arms', [['ok', null, 'Now wearing Ghost.']]]);
    backend.answer('skin_library_use', fail('That skin is not in the library.'));
    await click(act('use', card('aaaa')));
    expect(toasts()[1]).toEqual(['error', "Couldn't switch skins", 'That skin is not in the library.']);
  });

  it('saving the current skin shows the new library', async () => {
    await openSkins({ library: [] });
    backend.answer('skin_keep_current', [entry('cccc', 'Skin', '64x64-7')]);
    await click(act('save-current'));
    expect([wearing(), act('save-current'), toasts()]).toEqual([['cccc.png'], null, [['ok', null, 'Saved to your skins.']]]);
  });

  it('saving can fail', async () => {
    await openSkins({ library: [] });
    backend.answer('skin_keep_current', fail('This account has no skin to save.'));
    await click(act('save-current'));
    expect(toasts()).toEqual([['error', "Couldn't save your skin", 'This account has no skin to save.']]);
  });

  describe('remove takes a second press within 3 s', () => {
    // Steps: a press ("p"), or a wait in ms.
    it.each([
      ['a first press arms', ['p'], 'Remove?', 0],
      ['a second within 3 s removes', ['p', 2_900, 'p'], null, 1],
      ['after 3 s a press arms again', ['p', 3_000, 'p'], 'Remove?', 0],
      ['re-arming restarts the 3 s', ['p', 3_000, 'p', 2_000, 'p'], null, 1],
      ['the re-armed press lasts its own 3 s', ['p', 3_000, 'p', 3_000], '', 0],
    ] as const)('%s', async (_, steps, label, removed) => {
      await openSkins();
      for (const step of steps) {
        if (step === 'p') await click(act('remove', card('aaaa')));
        else await vi.advanceTimersByTimeAsync(step);
      }
      expect(backend.callsOf('skin_library_remove')).toHaveLength(removed);
      if (label === null) expect($$('[data-entry]').map((c) => c.getAttribute('data-entry'))).toEqual(['bbbb.png']);
      else expect(text(act('remove', card('aaaa')))).toBe(label);
    });

    it('arming one entry disarms the other; a failed removal keeps the entry', async () => {
      await openSkins();
      await click(act('remove', card('aaaa')));
      await click(act('remove', card('bbbb')));
      expect([text(act('remove', card('aaaa'))), act('remove', card('bbbb')).getAttribute('aria-label')]).toEqual(['', 'Remove Ghost']);
      backend.answer('skin_library_remove', fail('The skin file is locked.'));
      await click(act('remove', card('bbbb')));
      expect([$$('[data-entry]').length, toasts()]).toEqual([2, [['error', "Couldn't remove it", 'The skin file is locked.']]]);
    });
  });

  describe('rename', () => {
    const field = () => $('[data-rename]') as HTMLInputElement | null;
    async function edit(value: string) {
      await click(act('rename', card('aaaa')));
      await typeInto(field()!, value);
    }
    const key = async (k: string) => {
      field()!.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true }));
      await settle();
    };

    it.each([
      ['Enter commits', async () => key('Enter'), [{ file: 'aaaa.png', name: 'Sir Knight' }], 'Sir Knight'],
      ['leaving the field commits', async () => dispatch(field()!, 'blur'), [{ file: 'aaaa.png', name: 'Sir Knight' }], 'Sir Knight'],
      ['Enter then blur gives one call', async () => {
        const input = field()!;
        await key('Enter');
        await dispatch(input, 'blur');
      }, [{ file: 'aaaa.png', name: 'Sir Knight' }], 'Sir Knight'],
      ['Escape cancels', async () => key('Escape'), [], 'Knight'],
    ])('%s', async (_, finish, calls, shown) => {
      await openSkins();
      await edit('  Sir Knight ');
      await finish();
      expect([backend.callsOf('skin_library_rename'), field(), text($('[data-name]', card('aaaa')))]).toEqual([calls, null, shown]);
    });

    it('opens with the name, all selected, at most 40 characters; blank or unchanged sends nothing', async () => {
      await openSkins();
      await click(act('rename', card('aaaa')));
      expect([field()!.value, field()!.maxLength, document.activeElement === field(), field()!.selectionStart, field()!.selectionEnd]).toEqual([
        'Knight',
        40,
        true,
        0,
        6,
      ]);
      expect(field()!.getAttribute('aria-label')).toBe('Rename Knight');
      await typeInto(field()!, '   ');
      await key('Enter');
      await edit(' Knight ');
      await key('Enter');
      expect(backend.callsOf('skin_library_rename')).toEqual([]);
    });

    it('a failed rename keeps the old name', async () => {
      await openSkins();
      backend.answer('skin_library_rename', fail('Unknown skin.'));
      await edit('New');
      await key('Enter');
      expect([text($('[data-name]', card('aaaa'))), toasts()]).toEqual(['Knight', [['error', "Couldn't rename it", 'Unknown skin.']]]);
    });
  });
});

describe('reset', () => {
  it.each([
    ['one press when the current skin is in the library', { library: [entry('cccc', 'Mine', '64x64-7')] }, ['p'], 1],
    ['one press while the match is undecided', { current: fail('No skin service answered.') }, ['p'], 1],
    ['a new skin: the first press arms', {}, ['p'], 0],
    ['a new skin: a second within 3 s resets', {}, ['p', 2_900, 'p'], 1],
    ['a new skin: after 3 s a press arms again', {}, ['p', 3_000, 'p'], 0],
    ['a new skin: re-arming restarts the 3 s', {}, ['p', 3_000, 'p', 2_900, 'p'], 1],
  ] as const)('%s', async (_, answers, steps, resets) => {
    await openSkins(answers);
    backend.answer('skin_reset', structuredClone(PROFILE));
    for (const step of steps) {
      if (step === 'p') await click(act('reset'));
      else await vi.advanceTimersByTimeAsync(step);
    }
    expect(backend.callsOf('skin_reset')).toHaveLength(resets);
    const label = text(act('reset'));
    expect([label, act('reset').classList.contains('danger')]).toEqual(
      resets ? ['Reset to default', false] : ['Not saved. Reset?', true],
    );
    if (resets) expect(toasts()).toEqual([['ok', null, 'Back to the default skin.']]);
  });

  it('clears the pending skin; a failure says why', async () => {
    await openSkins({ library: [entry('cccc', 'Mine', '64x64-7')] });
    backend.answer('read_png_base64', '64x64-1');
    backend.emit('window://drag-drop', { paths: ['/x/p.png'] });
    await settle();
    backend.answer('skin_reset', structuredClone(PROFILE));
    await click(act('reset'));
    expect($('[data-pending]')).toBeNull();
    backend.answer('skin_reset', fail('Minecraft services refused the change.'));
    await click(act('reset'));
    expect(toasts()[1]).toEqual(['error', "Couldn't reset the skin", 'Minecraft services refused the change.']);
  });
});

describe('capes', () => {
  const withCape = (active: string | null) => ({
    ...PROFILE,
    capes: PROFILE.capes.map((c) => ({ ...c, state: c.id === active ? 'ACTIVE' : 'INACTIVE' })),
  });

  it.each([
    ['another cape goes on', 'c2', { id: 'c2' }, 'c2', 'Cape equipped.'],
    ['the active cape comes off', 'c1', { id: null }, null, 'Cape hidden.'],
    ['"Hide cape" takes it off', 'hide', { id: null }, null, 'Cape hidden.'],
  ] as const)('%s', async (_, press, call, worn, said) => {
    await openSkins();
    backend.answer('cape_set', withCape(worn));
    await click(press === 'hide' ? act('hide-cape') : $(`[data-cape="${press}"]`));
    expect([backend.callsOf('cape_set'), toasts()]).toEqual([[call], [['ok', null, said]]]);
    const equipped = $$('[data-cape]').filter((c) => $('[data-equipped]', c)).map((c) => c.getAttribute('data-cape'));
    expect([equipped, !!act('hide-cape')]).toEqual([worn ? [worn] : [], worn !== null]);
  });

  it('a failure says why and keeps the cape', async () => {
    await openSkins();
    backend.answer('cape_set', fail('That cape is not yours.'));
    await click($('[data-cape="c2"]'));
    expect([toasts(), !!$('[data-equipped]', $('[data-cape="c1"]')!)]).toEqual([
      [['error', "Couldn't change the cape", 'That cape is not yours.']],
      true,
    ]);
  });
});

describe('the preview', () => {
  it('shows the hovered entry, else the pending skin, else the back end’s current skin, never the texture address', async () => {
    await openSkins();
    expect(viewer().last('loadSkin')).toEqual(['loadSkin', CURRENT, 'default']);
    await dispatch(card('bbbb'), 'pointerenter');
    expect(viewer().last('loadSkin')).toEqual(['loadSkin', png('64x64-2-slim'), 'slim']);
    expect(text($('[data-badge]'))).toBe('Ghost');
    await dispatch(card('bbbb'), 'pointerleave');
    expect(viewer().last('loadSkin')).toEqual(['loadSkin', CURRENT, 'default']);
    backend.answer('read_png_base64', '64x64-3-slim');
    backend.emit('window://drag-drop', { paths: ['/x/p.png'] });
    await settle();
    expect(viewer().last('loadSkin')).toEqual(['loadSkin', png('64x64-3-slim'), 'slim']);
    await dispatch(card('aaaa'), 'focusin');
    expect(viewer().last('loadSkin')).toEqual(['loadSkin', png('64x64-1'), 'default']);
    await dispatch(card('aaaa'), 'focusout');
    expect(viewer().last('loadSkin')).toEqual(['loadSkin', png('64x64-3-slim'), 'slim']);
    const everything = JSON.stringify([viewer().log, reads]);
    expect(everything).not.toContain('textures.example');
  });

  it('turns round while turned or a cape is hovered; no profile cape is worn; poses hide under reduced motion', async () => {
    await openSkins();
    const { MotionState } = await import('../../lib/motion.svelte');
    expect($$('[data-pose]').map((b) => b.getAttribute('data-pose'))).toEqual(['walk', 'run', 'idle', 'wave']);
    await click($('[data-pose="run"]'));
    expect(viewer().pose).toEqual({ kind: 'run', speed: 0.8 });
    MotionState.reduce = true;
    await settle();
    expect($('[data-poses]')).toBeNull();
    const yaw = () => Number((viewer().playerWrapper.rotation.y + 0.45).toFixed(3));
    const BACK = Number(Math.PI.toFixed(3));
    const cape = $('[data-cape="c2"]')!;
    const seen: number[] = [];
    await dispatch(cape, 'pointerenter');
    seen.push(yaw());
    await dispatch(cape, 'pointerleave');
    seen.push(yaw());
    await click(act('turn'));
    seen.push(yaw());
    await dispatch(cape, 'pointerenter');
    await dispatch(cape, 'pointerleave');
    seen.push(yaw());
    expect(seen).toEqual([BACK, 0, BACK, BACK]);
    expect(viewer().log.filter((e) => e[0] === 'loadCape')).toEqual([]);
  });
});

describe('a change of player', () => {
  it("builds the page anew with the new account's profile and library, nothing armed", async () => {
    const app = await signedInApp({ recommended: [], versions: [], instances: [] });
    try {
      page = app;
      await hookUp();
      const { default: SkinsPage } = await import('./SkinsPage.svelte');
      app.registerScreen('skins', SkinsPage);
      backend.answer('skin_profile', structuredClone(PROFILE));
      backend.answer('skin_library', structuredClone(LIBRARY));
      backend.answer('player_skin', png('64x64-1'));
      app.goTo('skins');
      await vi.advanceTimersByTimeAsync(1_000);
      await click(act('remove', card('aaaa')));
      await click(act('reset'));
      expect([text(act('remove', card('aaaa'))), wearing()]).toEqual(['Remove?', ['aaaa.png']]);
      backend.answer('skin_profile', { ...PROFILE, name: 'Steve', capes: [] });
      backend.answer('skin_library', [entry('aaaa', 'Steve’s knight', '64x64-8')]);
      backend.answer('player_skin', png('64x64-9'));
      app.AppState.auth = { configured: true, loggedIn: true, profile: { id: 's2', name: 'Steve' } };
      await vi.advanceTimersByTimeAsync(1_000);
      expect(backend.callsOf('player_skin').at(-1)).toEqual({ id: 's2' });
      expect([text($('[data-name]')), text(act('remove', card('aaaa'))), text(act('reset')), $$('[data-cape]').length]).toEqual([
        'Steve’s knight',
        '',
        'Reset to default',
        0,
      ]);
    } finally {
      app.close();
    }
  });
});

describe('texts', () => {
  it('every key the page shows is in the English table; the sentences not met above, word for word', async () => {
    const { en } = await import('../../lib/texts/en');
    const table = en as Record<string, unknown>;
    const names =
      'title subtitle pose poseWalk poseRun poseIdle poseWave turnAround previewBadge slimArms classicArms saveCurrent ' +
      'loadFailed change resetDefault resetConfirm chooseFile dropHere chooseHint fromPlayer playerName playerLoad ' +
      'chooseArms armWidth classicOption slimOption upload uploading pickAnother discard yours tryHint libraryEmpty ' +
      'renameLabel rename savedLine slim classic wearing use removeConfirm removeLabel capes hideCape noCapes equipped ' +
      'notPng notSkin wrongSize readFailed noPlayer noPlayerText playerFailed uploaded uploadedText uploadFailed ' +
      'nowWearing switchFailed removeFailed savedCurrent saveFailed renameFailed resetDone resetFailed capeEquipped ' +
      'capeHidden capeFailed';
    const missing = names.split(' ').filter((n) => typeof table[`skins.${n}`] !== 'string' || !table[`skins.${n}`]);
    expect(missing).toEqual([]);
    expect(
      ['subtitle', 'chooseHint', 'classicOption', 'slimOption', 'savedLine', 'removeLabel'].map((n) => table[`skins.${n}`]),
    ).toEqual([
      'Change how you look in every game. Drag the preview to turn it around.',
      "A 64x64 or 64x32 PNG. You'll see it here before it's uploaded.",
      'Classic (4px arms)',
      'Slim (3px arms)',
      '{variant}, {when}',
      'Remove {name}',
    ]);
  });
});
