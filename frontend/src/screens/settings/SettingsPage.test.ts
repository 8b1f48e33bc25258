import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, deferred, fail } from '../../lib/testing/fakeBackend';
import { freshPage, settle, showScreen, toastsOf, $, $$, text } from '../../lib/testing/freshPage';

vi.mock('../../lib/transport', async () => (await import('../../lib/testing/fakeBackend')).transport);
// Two small tables stand in for the translations; the menu offers English and these.
vi.mock('../../lib/texts/languages', () => ({
  TABLE_LOADERS: {
    pt: async () => ({ 'settings.updateOnClose': 'Instalar atualizações ao fechar o launcher' }),
    ru: async () => ({}),
    tr: async () => {
      throw new Error('chunk failed');
    },
  },
}));

const ALEX = { id: '069a79f444e94726a5befca90e38aaf5', name: 'Alex' };
const STEVE = { id: '8667ba71b85a4004af54457a9734eed7', name: 'Steve' };
const NOTCH = { id: '069a79f444e94726a5befca90e38aaf6', name: 'Notch' };

let close: (() => void) | null = null;
let systemReduce = false;

async function load() {
  const page = await freshPage();
  return {
    ...page,
    ...(await import('./sections')),
    ...(await import('./settings.svelte')),
    ...(await import('../../lib/state/appearance.svelte')),
    ...(await import('../../lib/i18n.svelte')),
    ...(await import('../../lib/motion.svelte')),
  };
}

type Loaded = Awaited<ReturnType<typeof load>>;

// The page as the root shows it, with this folder's cards and, when asked, probe cards for
// the sections built elsewhere.
async function openPage(options: { probes?: string[]; before?: (p: Loaded) => unknown } = {}) {
  const p = await load();
  await import('./cards');
  const { default: Probe } = await import('../../lib/testing/CardProbe.svelte');
  for (const section of options.probes ?? []) p.registerSettingsCard(section, 10, Probe as never);
  p.AppState.auth = { configured: true, loggedIn: true, profile: ALEX };
  p.AppState.accounts = { active: ALEX.id, accounts: [ALEX] };
  p.AppState.page = 'settings';
  await options.before?.(p);
  close?.();
  const { default: SettingsPage } = await import('./SettingsPage.svelte');
  close = await showScreen(SettingsPage);
  return p;
}

beforeEach(() => {
  backend.reset();
  localStorage.clear();
  document.documentElement.removeAttribute('style');
  document.documentElement.className = '';
  vi.useFakeTimers();
  systemReduce = false;
  vi.stubGlobal('matchMedia', (q: string) => ({ matches: q === '(prefers-reduced-motion: reduce)' && systemReduce }));
  backend.answer('get_settings', { memoryMb: 4096, showWhatsNew: true, x: { kept: [1, 2] } });
  backend.answer('system_info', { totalMemoryMb: 16384, javaReady: [], os: 'linux', keyring: 'system' });
});
afterEach(() => {
  close?.();
  close = null;
  vi.clearAllTimers();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const sectionList = () => $$('[data-section]').map((b) => b.getAttribute('data-section'));
const shownSection = () => $('[data-shown]')?.getAttribute('data-shown');
const switchOf = (field: string) => $(`[data-row="${field}"] [role="switch"]`) as HTMLButtonElement;

async function search(value: string) {
  const field = $('input[type="search"]') as HTMLInputElement;
  field.value = value;
  field.dispatchEvent(new Event('input', { bubbles: true }));
  await settle();
}

async function choose(section: string) {
  $(`[data-section="${section}"]`)!.click();
  await settle();
}

async function click(el: Element | null) {
  (el as HTMLElement).click();
  await settle();
}

describe('sections and search', () => {
  it('shows only the sections with a card, in order, General first', async () => {
    await openPage();
    expect(sectionList()).toEqual(['general', 'appearance', 'game', 'storage', 'account', 'connected', 'privacy', 'help']);
    expect(shownSection()).toBe('general');
    expect($('[data-section="general"]')!.getAttribute('aria-current')).toBe('page');
    expect($$('[data-section]').map(text)).toEqual(['General', 'Appearance', 'Game', 'Storage', 'Account', 'Social', 'Privacy', 'Help']);
    expect(text($('.page-head'))).toBe('Settings How the game runs and how the launcher behaves.');
  });

  it.each([
    ['theme', [], ['appearance']],
    ['MOTION', [], ['general']],
    ['  Theme ', [], ['appearance']],
    ['jvm', ['game', 'storage', 'connected', 'privacy'], ['game']],
    ['server', ['game', 'storage', 'connected', 'privacy'], ['storage', 'connected']],
    ['error reports', ['game', 'storage', 'connected', 'privacy'], ['privacy']],
    ['discord', ['connected'], ['connected', 'help']],
    ['', ['game', 'storage', 'connected', 'privacy'], ['general', 'appearance', 'game', 'storage', 'account', 'connected', 'privacy', 'help']],
    ['   ', [], ['general', 'appearance', 'game', 'storage', 'account', 'connected', 'privacy', 'help']],
    ['server', [], ['storage', 'connected']],
    ['jvm', [], ['game']],
    ['java', ['game', 'storage', 'connected', 'privacy'], []],
  ])('%j with cards for %j shows %j', async (query, probes, sections) => {
    await openPage({ probes });
    await search(query);
    expect(sectionList()).toEqual(sections);
    expect($('[data-none]') !== null).toBe(sections.length === 0);
  });

  it('a search shows the first match, and with no match the chosen section stays with "Nothing found."', async () => {
    await openPage();
    await search('theme');
    expect(shownSection()).toBe('appearance');
    await search('');
    expect(shownSection()).toBe('general');
    await choose('account');
    await search('java');
    expect(sectionList()).toEqual([]);
    expect(text($('[data-none]'))).toBe('Nothing found.');
    expect(shownSection()).toBe('account');
    expect($('[data-card="account"]')).not.toBeNull();
  });

  it('remembers the chosen section while the page script runs, and starts at General after a fresh load', async () => {
    const p = await openPage();
    await choose('appearance');
    close!();
    close = null;
    p.goTo('home');
    const { default: SettingsPage } = await import('./SettingsPage.svelte');
    close = await showScreen(SettingsPage);
    expect(shownSection()).toBe('appearance');
    await openPage();
    expect(shownSection()).toBe('general');
  });
});

describe('loading', () => {
  it('three skeleton cards meanwhile, then the load error with its sentence and "Try again"', async () => {
    const first = deferred();
    backend.answer('get_settings', first.promise, { updateOnClose: false });
    await openPage();
    expect($$('[data-skeleton]')).toHaveLength(3);
    first.resolve(fail('the settings file is locked.'));
    await settle();
    expect(text($('[data-notice="error"]'))).toBe("Couldn't load the settings The settings file is locked. Try again");
    expect($('nav.sections')).toBeNull();
    await click($('[data-notice="error"] button'));
    expect($('[data-notice="error"]')).toBeNull();
    expect(switchOf('updateOnClose').getAttribute('aria-checked')).toBe('false');
    expect(backend.callsOf('get_settings')).toHaveLength(2);
  });

  it('a failing system_info shows the page without a keyring warning', async () => {
    backend.answer('system_info', fail('no.'));
    await openPage();
    await choose('account');
    expect($('[data-card="account"]')).not.toBeNull();
    expect($('[data-account="keyring"]')).toBeNull();
  });
});

describe('general', () => {
  it('a record without updateOnClose shows it on; turning it off saves the whole record with only that changed', async () => {
    const p = await openPage();
    expect(switchOf('updateOnClose').getAttribute('aria-checked')).toBe('true');
    await click(switchOf('updateOnClose'));
    expect(backend.callsOf('set_settings')).toEqual([
      { settings: { memoryMb: 4096, showWhatsNew: true, x: { kept: [1, 2] }, updateOnClose: false } },
    ]);
    expect(switchOf('updateOnClose').getAttribute('aria-checked')).toBe('false');
    await click(switchOf('showWhatsNew'));
    expect(backend.callsOf('set_settings')[1]).toEqual({
      settings: { memoryMb: 4096, showWhatsNew: false, x: { kept: [1, 2] }, updateOnClose: false },
    });
    expect(toastsOf(p)).toEqual([]);
  });

  it('a failed save toasts "Couldn\'t save the settings" and the switch keeps the chosen value', async () => {
    backend.answer('set_settings', fail("couldn't save the settings: no space left on device."));
    const p = await openPage();
    await click(switchOf('updateOnClose'));
    expect(toastsOf(p)).toEqual([['error', "Couldn't save the settings", "Couldn't save the settings: no space left on device."]]);
    expect(switchOf('updateOnClose').getAttribute('aria-checked')).toBe('false');
  });

  it('the saves of the cards: quiet or with "Saved.", false on failure', async () => {
    const p = await openPage();
    expect(await p.saveSettings({ a: 1 }, false)).toBe(true);
    expect(toastsOf(p)).toEqual([['ok', null, 'Saved.']]);
    backend.answer('set_settings', fail('no.'));
    expect(await p.saveSettings({ a: 1 })).toBe(false);
    expect(toastsOf(p)[1]).toEqual(['error', "Couldn't save the settings", 'No.']);
  });

  it.each([
    [false, '0', 'false', false, 'Fewer page slides, fades and moving parts. Everything still works the same.'],
    [false, '1', 'true', false, 'Fewer page slides, fades and moving parts. Everything still works the same.'],
    [true, '0', 'true', true, 'Your system already asks for less motion, so animations are reduced.'],
  ])('system asks for less motion: %s, stored %s: the switch is %s, disabled %s', async (system, stored, on, disabled, hint) => {
    systemReduce = system;
    localStorage.setItem('quarven.reduceMotion', stored);
    await openPage();
    const row = $('[data-row="reduceMotion"]')!;
    expect(switchOf('reduceMotion').getAttribute('aria-checked')).toBe(on);
    expect(switchOf('reduceMotion').disabled).toBe(disabled);
    expect(text($('.hint', row))).toBe(hint);
  });

  it('turning reduce motion on stores it and marks the root', async () => {
    await openPage();
    await click(switchOf('reduceMotion'));
    expect(localStorage.getItem('quarven.reduceMotion')).toBe('1');
    expect(document.documentElement.classList.contains('reduce-motion')).toBe(true);
    expect(backend.callsOf('set_settings')).toEqual([]);
  });

  it('the language selector: Automatic first, then English and the languages with a table; a choice loads, is stored and sets the document language', async () => {
    const p = await openPage();
    const select = $('select') as HTMLSelectElement;
    expect(select.getAttribute('aria-label')).toBe('Language of the launcher');
    expect([...select.options].map((o) => [o.value, o.text, o.lang])).toEqual([
      ['auto', 'Automatic (English)', ''],
      ['en', 'English', 'en'],
      ['pt', 'Português (Brasil)', 'pt-BR'],
      ['ru', 'Русский', 'ru'],
      ['tr', 'Türkçe', 'tr'],
    ]);
    expect(select.value).toBe('auto');
    select.value = 'pt';
    select.dispatchEvent(new Event('change', { bubbles: true }));
    await settle();
    expect(localStorage.getItem('quarven.language')).toBe('pt');
    expect(document.documentElement.lang).toBe('pt-BR');
    expect(text($('[data-row="updateOnClose"] .label'))).toBe('Instalar atualizações ao fechar o launcher');
    // A key the table lacks reads in English.
    expect(text($('[data-row="showWhatsNew"] .label'))).toBe("Show what's new after updates");

    // A table that can't load: the page stays as it was, quietly, and the menu says so.
    select.value = 'tr';
    select.dispatchEvent(new Event('change', { bubbles: true }));
    await settle();
    expect([select.value, localStorage.getItem('quarven.language'), document.documentElement.lang]).toEqual(['pt', 'pt', 'pt-BR']);
    expect(text($('[data-row="updateOnClose"] .label'))).toBe('Instalar atualizações ao fechar o launcher');
    expect(toastsOf(p)).toEqual([]);
  });

  it.each([
    ['linux', 'Automatic follows your system language.'],
    ['macos', 'Automatic follows your macOS language.'],
    ['windows', 'Automatic follows your Windows language.'],
  ])('the language hint on %s', async (os, hint) => {
    await openPage({ before: (p) => p.setPlatform(os as never) });
    expect(text($('.language .hint'))).toBe(hint);
  });
});

describe('appearance', () => {
  const within = () => $('[data-card="appearance"]')!;

  it.each([
    ['[data-theme="ocean"]', { theme: 'ocean' }],
    ['[data-swatch="#4f9dff"]', { accent: '#4f9dff' }],
    ['[data-corners="round"]', { corners: 'round' }],
    ['[data-corners="soft"]', { corners: 'soft' }],
    ['[data-headings="modern"]', { headings: 'modern' }],
    ['[data-scale="0.9"]', { scale: 0.9 }],
    ['[data-scale="1.1"]', { scale: 1.1 }],
    ['[data-scale="1.25"]', { scale: 1.25 }],
    ['[data-row="compactRail"] [role="switch"]', { compactRail: true }],
  ])('%s sets %j, marks it and stores it', async (selector, change) => {
    const p = await openPage();
    await choose('appearance');
    await click($(selector, within()));
    expect(p.Appearance).toMatchObject(change);
    expect(JSON.parse(localStorage.getItem('quarven.appearance')!)).toMatchObject(change);
    const control = $(selector, within())!;
    expect(control.getAttribute('aria-pressed') ?? control.getAttribute('aria-checked')).toBe('true');
    expect(backend.callsOf('set_settings')).toEqual([]);
  });

  it('the seven Home switches in order, each hiding and showing its block', async () => {
    const p = await openPage();
    await choose('appearance');
    const rows = $$('[data-row^="home-"]', within());
    expect(rows.map((r) => [r.getAttribute('data-row'), text(r)])).toEqual([
      ['home-servers', 'Servers'],
      ['home-quests', 'Quests'],
      ['home-news', 'News'],
      ['home-changelog', "What's new"],
      ['home-gallery', 'Gallery'],
      ['home-top', 'Top players'],
      ['home-event', 'Event banner'],
    ]);
    await click(switchOf('home-news'));
    await click(switchOf('home-servers'));
    expect(p.Appearance.homeHidden).toEqual(['news', 'servers']);
    expect(switchOf('home-news').getAttribute('aria-checked')).toBe('false');
    await click(switchOf('home-news'));
    expect(p.Appearance.homeHidden).toEqual(['servers']);
  });

  it('the custom colour is marked only for an accent that is no swatch, and takes only #rrggbb', async () => {
    const p = await openPage();
    await choose('appearance');
    const custom = () => $('[data-swatch="custom"]', within())!;
    expect(custom().classList.contains('on')).toBe(false);
    expect($('[data-swatch="#ffaa00"]', within())!.getAttribute('aria-pressed')).toBe('true');
    const input = $('input[type="color"]', within()) as HTMLInputElement;
    input.value = '#123456';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    await settle();
    expect(p.Appearance.accent).toBe('#123456');
    expect(custom().classList.contains('on')).toBe(true);
    expect($('[data-swatch="#ffaa00"]', within())!.getAttribute('aria-pressed')).toBe('false');
    expect(document.documentElement.style.getPropertyValue('--gold')).toBe('#123456');
    await click($('[data-swatch="#a78bfa"]', within()));
    expect(custom().classList.contains('on')).toBe(false);
  });

  it('reset puts every field back to its default', async () => {
    const p = await openPage({
      before: (q) => q.setAppearance({ theme: 'ember', corners: 'round', homeHidden: ['top'], scale: 1.1 }),
    });
    await choose('appearance');
    await click($('[data-look="reset"]', within()));
    expect({ ...p.Appearance }).toEqual({ ...p.appearanceDefaults, homeHidden: [] });
  });

  it('the dim slider (0.2 to 0.9 in steps of 0.05) and "Remove" show only with a picture', async () => {
    const p = await openPage();
    await choose('appearance');
    expect($('input[type="range"]', within())).toBeNull();
    expect($('[data-look="remove"]', within())).toBeNull();
    p.setAppearance({ background: 'data:image/jpeg;base64,AAAA' });
    await settle();
    const slider = $('input[type="range"]', within()) as HTMLInputElement;
    expect([slider.min, slider.max, slider.step, slider.value]).toEqual(['0.2', '0.9', '0.05', '0.6']);
    slider.value = '0.35';
    slider.dispatchEvent(new Event('input', { bubbles: true }));
    await settle();
    expect(p.Appearance.backgroundDim).toBe(0.35);
    expect(document.documentElement.style.getPropertyValue('--bg-dim')).toBe('0.35');
    await click($('[data-look="remove"]', within()));
    expect(p.Appearance.background).toBeNull();
    expect(document.documentElement.classList.contains('has-bg')).toBe(false);
    expect($('input[type="range"]', within())).toBeNull();
  });
});

describe('background picture', () => {
  const JPEG = 'data:image/jpeg;base64,/9j/AAAA';

  // Images of the given size that load at once, a recording canvas, and a JPEG out of it.
  async function pictures(width: number, height: number) {
    const { recordCanvases } = await import('../../lib/testing/recordingCanvas');
    const contexts = recordCanvases();
    vi.spyOn(HTMLImageElement.prototype, 'naturalWidth', 'get').mockReturnValue(width);
    vi.spyOn(HTMLImageElement.prototype, 'naturalHeight', 'get').mockReturnValue(height);
    vi.spyOn(HTMLImageElement.prototype, 'src', 'set').mockImplementation(function (this: HTMLImageElement) {
      queueMicrotask(() => this.onload?.(new Event('load')));
    });
    const encode = vi.spyOn(HTMLCanvasElement.prototype, 'toDataURL').mockImplementation(function (this: HTMLCanvasElement) {
      return JPEG;
    });
    return { contexts, encode };
  }

  // The file chooser answers with this file (null: the user cancels).
  function chooser(file: File | null) {
    vi.spyOn(HTMLInputElement.prototype, 'click').mockImplementation(function (this: HTMLInputElement) {
      if (this.type !== 'file') return;
      if (!file) return void this.dispatchEvent(new Event('cancel'));
      Object.defineProperty(this, 'files', { value: [file] });
      this.dispatchEvent(new Event('change'));
    });
  }

  it.each([
    [3840, 2160, 1920, 1080],
    [1280, 720, 1280, 720],
    [1921, 1000, 1920, 999],
  ])('%i x %i is drawn at %i x %i and kept as a JPEG of quality 0.82', async (w, h, cw, ch) => {
    const { contexts, encode } = await pictures(w, h);
    const { backgroundPicture } = await import('../../lib/backgroundPicture');
    expect(await backgroundPicture('data:image/png;base64,iVBORw0KGgo=')).toBe(JPEG);
    const [canvas, context] = [...contexts][0];
    expect([canvas.width, canvas.height]).toEqual([cw, ch]);
    expect(context.calls).toEqual([['drawImage', expect.any(HTMLImageElement), 0, 0, cw, ch]]);
    expect(encode).toHaveBeenCalledWith('image/jpeg', 0.82);
  });

  it('a picture the view can\'t encode as JPEG is not taken', async () => {
    const { encode } = await pictures(800, 600);
    encode.mockReturnValue('data:image/png;base64,AAAA');
    const { backgroundPicture } = await import('../../lib/backgroundPicture');
    expect(await backgroundPicture('data:image/png;base64,iVBORw0KGgo=')).toBeNull();
  });

  it('a picked file becomes the background and shows the dim slider; a cancelled pick changes nothing', async () => {
    await pictures(3840, 2160);
    const p = await openPage();
    await choose('appearance');
    chooser(null);
    await click($('[data-look="pick"]'));
    await settle();
    expect(p.Appearance.background).toBeNull();
    expect(localStorage.getItem('quarven.appearance')).toBeNull();

    vi.mocked(HTMLInputElement.prototype.click).mockRestore();
    chooser(new File([new Uint8Array([0x89, 0x50, 0x4e, 0x47])], 'sky.png', { type: 'image/png' }));
    await click($('[data-look="pick"]'));
    await vi.waitFor(() => expect(p.Appearance.background).toBe(JPEG));
    await settle();
    expect(document.documentElement.classList.contains('has-bg')).toBe(true);
    expect(document.documentElement.style.getPropertyValue('--bg-image')).toBe(`url("${JPEG}")`);
    expect($('input[type="range"]')).not.toBeNull();
  });
});

describe('account', () => {
  const within = () => $('[data-card="account"]')!;

  it.each([
    [[ALEX], 'Add more Microsoft accounts and switch between them from your head at the bottom of the side bar.'],
    [[ALEX, STEVE, NOTCH], '3 accounts saved on this PC. Switch between them from your head at the bottom of the side bar.'],
    [[ALEX, STEVE], '2 accounts saved on this PC. Switch between them from your head at the bottom of the side bar.'],
  ])('with %j stored the hint reads %j', async (accounts, hint) => {
    await openPage({ before: (p) => (p.AppState.accounts = { active: ALEX.id, accounts }) });
    await choose('account');
    expect(text($('[data-account="who"]', within()))).toBe('Signed in as Alex');
    expect(text($('[data-account="hint"]', within()))).toBe(hint);
  });

  it('"Add account" opens the dialog and "Sign out of Alex" signs out, both only while the game is idle', async () => {
    backend.answer('auth_status', { configured: true, loggedIn: false, profile: null });
    const p = await openPage();
    await choose('account');
    const add = () => $('[data-account="add"]', within()) as HTMLButtonElement;
    const out = () => $('[data-account="signOut"]', within()) as HTMLButtonElement;
    expect([text(add()), text(out())]).toEqual(['Add account', 'Sign out of Alex']);
    p.GameState.phase = 'running';
    await settle();
    expect([add().disabled, out().disabled]).toEqual([true, true]);
    p.GameState.phase = 'idle';
    await settle();
    await click(add());
    expect(p.AppState.addAccountOpen).toBe(true);
    await click(out());
    expect(backend.callsOf('auth_logout')).toHaveLength(1);
    expect(p.AppState.auth?.loggedIn).toBe(false);
  });

  it.each([
    ['session', true],
    ['system', false],
  ])('keyring %s: the warning shows %s', async (keyring, shown) => {
    backend.answer('system_info', { os: 'linux', keyring });
    await openPage();
    await choose('account');
    expect(text($('[data-account="keyring"]'))).toBe(
      shown
        ? 'No system keyring (Secret Service) was found, so saved sign-ins only last until you log out or restart. Install GNOME Keyring or KWallet to keep them.'
        : '',
    );
  });

  it('shows "Not signed in" and no sign-out without a profile, and names a Minecraft name only as text', async () => {
    await openPage({ before: (p) => (p.AppState.auth = { configured: true, loggedIn: false, profile: null }) });
    await choose('account');
    expect(text($('[data-account="who"]'))).toBe('Not signed in');
    expect($('[data-account="signOut"]')).toBeNull();
    const q = await openPage({
      before: (p) => (p.AppState.auth = { configured: true, loggedIn: true, profile: { id: ALEX.id, name: '<b>x</b>' } }),
    });
    void q;
    await choose('account');
    expect(text($('[data-account="who"]'))).toBe('Signed in as <b>x</b>');
    expect($('[data-account="who"] b')).toBeNull();
  });
});

describe('help', () => {
  it('the Discord card opens the site\'s Discord page, a failure toasts, and the about line names the release', async () => {
    const p = await openPage();
    await choose('help');
    expect(text($('[data-card="discord"]'))).toBe(
      "Discord Join the Discord Talk to other players, get help and see new versions as soon as they're out. Open Discord",
    );
    expect(text($('[data-about]'))).toBe('Quarven Launcher 0.7.32, made by the Quarven Launcher developers.');
    await click($('[data-discord="open"]'));
    expect(backend.callsOf('plugin:opener|open_url')).toEqual([{ url: 'https://quarven.net/discord' }]);
    backend.answer('plugin:opener|open_url', fail('no browser.'));
    await click($('[data-discord="open"]'));
    expect(toastsOf(p)).toEqual([['error', null, "Couldn't open the link: No browser."]]);
  });

  it('the feedback card comes first', async () => {
    await openPage();
    await choose('help');
    expect($$('[data-shown] [data-card]').map((c) => c.getAttribute('data-card'))).toEqual(['feedback', 'discord']);
  });
});

describe('texts', () => {
  const VERBATIM: Record<string, unknown> = {
    'settings.subtitle': 'How the game runs and how the launcher behaves.',
    'settings.search': 'Search settings',
    'settings.noMatch': 'Nothing found.',
    'settings.loadFailed': "Couldn't load the settings",
    'settings.saveFailed': "Couldn't save the settings",
    'lang.hint': 'Automatic follows your Windows language.',
    'lang.hint.mac': 'Automatic follows your macOS language.',
    'lang.hint.linux': 'Automatic follows your system language.',
    'lang.auto': 'Automatic ({name})',
    'settings.reduceMotionHint': 'Fewer page slides, fades and moving parts. Everything still works the same.',
    'settings.reduceMotionSystem': 'Your system already asks for less motion, so animations are reduced.',
    'settings.updateOnClose': 'Install updates when I close the launcher',
    'settings.showWhatsNew': "Show what's new after updates",
    'settings.showWhatsNewHint': 'After Quarven or the launcher updates, Home shows once what changed.',
    'settings.look.homeHint': 'Choose what shows on your Home page.',
    'settings.look.accentHint': 'Buttons, highlights and everything else in gold.',
    'settings.look.backgroundDim': 'How dark it is',
    'settings.signedInAs': 'Signed in as {name}',
    'settings.accountsSaved': {
      one: '{count} account saved on this PC. Switch between them from your head at the bottom of the side bar.',
      other: '{count} accounts saved on this PC. Switch between them from your head at the bottom of the side bar.',
    },
    'settings.accountsHint': 'Add more Microsoft accounts and switch between them from your head at the bottom of the side bar.',
    'settings.keyringSession':
      'No system keyring (Secret Service) was found, so saved sign-ins only last until you log out or restart. Install GNOME Keyring or KWallet to keep them.',
    'account.signOutOf': 'Sign out of {name}',
    'discord.text': "Talk to other players, get help and see new versions as soon as they're out.",
    'discord.join': 'Join the Discord',
    'common.saved': 'Saved.',
    'common.remove': 'Remove',
    'common.tryAgain': 'Try again',
    'account.add': 'Add account',
    // The labels and search texts of the sections built elsewhere, as their own screens word them.
    'settings.game': 'Game',
    'settings.memory': 'Memory',
    'settings.hideWhilePlaying': 'Hide the launcher while playing',
    'settings.bringBack': 'Bring it back when the game closes',
    'settings.keepModsUpdated': 'Keep added mods up to date',
    'advanced.title': 'Advanced',
    'advanced.jvmFlags': 'JVM flags',
    'advanced.ownArgs': 'Your own JVM arguments',
    'advanced.gameWindow': 'Game window',
    'advanced.fullscreen': 'Start in fullscreen',
    'advanced.tray': 'Minimize to tray',
    'settings.storage.title': 'Storage',
    'settings.storage.instances': 'Instances',
    'settings.storage.servers': 'Servers',
    'settings.dataFolder': 'Data folder',
    'social.title': 'Social',
    'social.discord': 'Show on Discord',
    'social.shareServer': "Show friends which server I'm on",
    'social.tour': 'Quick tour',
    'settings.nav.privacy': 'Privacy',
    'usage.send': 'Send usage stats',
    'reports.send': 'Send error reports',
    'feedback.title': 'Send an idea or report a bug',
  };
  const LOOK = [
    'title', 'reset', 'home', 'homeHint', 'homeServers', 'homeQuests', 'homeNews', 'homeChangelog', 'homeGallery',
    'homeTop', 'homeEvent', 'theme', 'themeHint', 'midnight', 'black', 'graphite', 'ocean', 'forest', 'plum', 'ember',
    'background', 'backgroundHint', 'backgroundPick', 'backgroundDim', 'accent', 'accentHint', 'custom', 'corners',
    'square', 'soft', 'round', 'headings', 'classic', 'modern', 'textSize', 'small', 'normal', 'large', 'larger',
    'compactRail', 'compactRailHint',
  ].map((k) => `settings.look.${k}`);
  const NAMED = [
    'settings.title', 'settings.nav.general', 'settings.nav.help', 'settings.account', 'lang.title', 'lang.aria',
    'settings.reduceMotion', 'settings.updateOnCloseHint', 'settings.notSignedIn', 'discord.title', 'discord.button',
    'settings.about', 'usage.cardTitle',
  ];

  it('every key is in the English table, the telling ones verbatim', async () => {
    const { en } = await import('../../lib/texts/en');
    const { settingsSections } = await import('./sections');
    const keys = [...Object.keys(VERBATIM), ...LOOK, ...NAMED, ...settingsSections.flatMap((s) => [s.label, ...s.search])];
    expect(keys.filter((k) => !Object.hasOwn(en, k))).toEqual([]);
    expect(Object.keys(en).filter((k) => k.startsWith('settings.look.')).sort()).toEqual([...LOOK].sort());
    for (const [key, english] of Object.entries(VERBATIM)) expect([key, en[key]]).toEqual([key, english]);
  });
});
