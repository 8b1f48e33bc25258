import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, deferred, fail } from '../../lib/testing/fakeBackend';
import { freshPage, settle, showScreen, toastsOf, $, $$, text } from '../../lib/testing/freshPage';

vi.mock('../../lib/transport', async () => (await import('../../lib/testing/fakeBackend')).transport);

const ALEX = { id: '069a79f444e94726a5befca90e38aaf5', name: 'Alex' };
const INFO = { launcherVersion: '0.7.32', os: 'Debian GNU/Linux 12', modVersion: '2.3.0', mc: '1.21.1' };

let close: (() => void) | null = null;

beforeEach(() => {
  backend.reset();
  vi.useFakeTimers();
  backend.answer('feedback_info', INFO);
  backend.answer('get_settings', { memoryMb: 4096 });
  backend.answer('system_info', { os: 'linux', javaReady: [] });
});
afterEach(() => {
  close?.();
  close = null;
  vi.clearAllTimers();
  vi.useRealTimers();
});

const field = (name: string) => $(`[data-feedback="${name}"]`) as HTMLInputElement;
const sendButton = () => field('send') as unknown as HTMLButtonElement;
const chips = () => $$('[data-chip]').map(text);

async function type(name: string, value: string) {
  const input = field(name);
  input.value = value;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  await settle();
}

async function click(el: Element | null) {
  (el as HTMLElement).click();
  await settle();
}

async function show(options: { signedIn?: boolean; selected?: string | null } = {}) {
  const page = await freshPage();
  const feedback = await import('../../lib/state/feedback.svelte');
  if (options.signedIn !== false) page.AppState.auth = { configured: true, loggedIn: true, profile: ALEX };
  page.AppState.selected = options.selected === undefined ? '1.21.1' : options.selected;
  const { default: FeedbackCard } = await import('./FeedbackCard.svelte');
  close?.();
  close = await showScreen(FeedbackCard, { settings: {}, save: async () => true, systemInfo: null });
  return { ...page, ...feedback };
}

async function fillValid() {
  await type('title', '  Crash on load  ');
  await type('text', '  It crashes when I load my world.  ');
  await type('contact', '  alex#1234 ');
}

describe('validity', () => {
  const x = (n: number) => 'x'.repeat(n);
  it.each([
    ['a title of two characters with blanks around it', false, { title: '  ab  ', text: x(10) }],
    ['a title of three characters', true, { title: ' abc ', text: x(10) }],
    ['a title of 100 characters', true, { title: x(100), text: x(10) }],
    ['a title of 101 characters', false, { title: x(101), text: x(10) }],
    ['a description of 9 characters', false, { title: 'abc', text: ` ${x(9)} ` }],
    ['a description of 10 characters', true, { title: 'abc', text: x(10) }],
    ['4,000 characters after trimming', true, { title: 'abc', text: `   ${x(4000)}\n` }],
    ['4,001 characters', false, { title: 'abc', text: x(4001) }],
    ['a contact of 100 characters', true, { title: 'abc', text: x(10), contact: x(100) }],
    ['a contact of 101 characters', false, { title: 'abc', text: x(10), contact: x(101) }],
    ['an emoji counted once', true, { title: '🐛🐛🐛', text: x(10) }],
  ])('%s: valid %s', async (_case, valid, fields) => {
    const { feedbackValid } = await import('../../lib/state/feedback.svelte');
    expect(feedbackValid({ kind: 'idea', contact: '', ...fields })).toBe(valid);
  });
});

describe('the card', () => {
  it('shows "needs" only once started and not valid; Send is disabled until valid, and while sending', async () => {
    const sending = deferred();
    backend.answer('feedback_send', sending.promise);
    await show();
    expect([$('[data-feedback="needs"]'), sendButton().disabled]).toEqual([null, true]);
    await type('title', 'ab');
    expect(text($('[data-feedback="needs"]'))).toBe('Give it a title (at least 3 characters) and a description (at least 10).');
    expect(sendButton().disabled).toBe(true);
    await fillValid();
    expect([$('[data-feedback="needs"]'), sendButton().disabled]).toEqual([null, false]);
    expect(text($('[data-feedback="counter"]'))).toBe('32/4000');
    await click(sendButton());
    expect([sendButton().disabled, text(sendButton())]).toEqual([true, 'Sending…']);
    await click(sendButton());
    expect(backend.callsOf('feedback_send')).toHaveLength(1);
    sending.resolve(null);
    await settle();
    expect(text(sendButton())).toBe('Send');
  });

  it('a bug asks feedback_info for the selection, again when it changes; the chips; Idea hides them and sends instance null', async () => {
    const p = await show();
    expect(backend.callsOf('feedback_info')).toEqual([]);
    expect($('[data-feedback="details"]')).toBeNull();
    await click($('[data-kind="bug"]'));
    expect($('[data-kind="bug"]')!.getAttribute('aria-pressed')).toBe('true');
    expect(field('title').placeholder).toBe('What goes wrong, in a few words');
    expect(backend.callsOf('feedback_info')).toEqual([{ instance: '1.21.1' }]);
    expect(text($('[data-feedback="details"] .muted'))).toBe('Sent along with a bug report');
    expect(chips()).toEqual(['Launcher 0.7.32', 'Debian GNU/Linux 12', 'Quarven 2.3.0', 'Minecraft 1.21.1']);

    backend.answer('feedback_info', { ...INFO, modVersion: null, mc: null });
    p.AppState.selected = null;
    await settle();
    expect(backend.callsOf('feedback_info')[1]).toEqual({ instance: null });
    expect(chips()).toEqual(['Launcher 0.7.32', 'Debian GNU/Linux 12']);

    await click($('[data-kind="idea"]'));
    expect($('[data-feedback="details"]')).toBeNull();
    expect(field('title').placeholder).toBe('A short name for your idea');
    p.AppState.selected = '1.21.1';
    await settle();
    expect(backend.callsOf('feedback_info')).toHaveLength(2);
    await fillValid();
    await click(sendButton());
    expect(backend.callsOf('feedback_send')).toEqual([
      { feedback: { kind: 'idea', title: 'Crash on load', text: 'It crashes when I load my world.', contact: 'alex#1234', instance: null } },
    ]);
  });

  it('an answer arriving after a switch to Idea, or for an older selection, is dropped', async () => {
    const late = deferred();
    const older = deferred();
    backend.answer('feedback_info', late.promise, older.promise, INFO);
    const p = await show();
    await click($('[data-kind="bug"]'));
    await click($('[data-kind="idea"]'));
    late.resolve(INFO);
    await settle();
    await click($('[data-kind="bug"]'));
    expect(text($('[data-feedback="loading"]'))).toBe('Checking versions…');
    p.AppState.selected = '1.20.4';
    await settle();
    older.resolve({ ...INFO, mc: '1.21.1' });
    await settle();
    expect(chips()).toEqual(['Launcher 0.7.32', 'Debian GNU/Linux 12', 'Quarven 2.3.0', 'Minecraft 1.21.1']);
    expect(backend.callsOf('feedback_info')).toEqual([{ instance: '1.21.1' }, { instance: '1.21.1' }, { instance: '1.20.4' }]);
  });

  it('a failed feedback_info leaves the details loading', async () => {
    backend.answer('feedback_info', fail('not built.'));
    await show();
    await click($('[data-kind="bug"]'));
    expect(chips()).toEqual([]);
    expect(text($('[data-feedback="loading"]'))).toBe('Checking versions…');
  });

  it('a sent bug empties the texts and keeps the kind; typing removes the thank-you; a failure keeps the texts', async () => {
    const p = await show();
    await click($('[data-kind="bug"]'));
    await fillValid();
    await click(sendButton());
    expect(backend.callsOf('feedback_send')).toEqual([
      { feedback: { kind: 'bug', title: 'Crash on load', text: 'It crashes when I load my world.', contact: 'alex#1234', instance: '1.21.1' } },
    ]);
    expect(text($('[data-feedback="sent"]'))).toBe("Thanks! It's on its way to the Quarven Launcher developers.");
    expect([field('title').value, field('text').value, field('contact').value]).toEqual(['', '', '']);
    expect(p.FeedbackDraft.kind).toBe('bug');
    await type('title', 'N');
    expect($('[data-feedback="sent"]')).toBeNull();

    backend.answer('feedback_send', fail("You've sent a lot this week. Try again in a few days."));
    await type('title', 'No sound');
    await type('text', 'The game has no sound at all.');
    await type('contact', '');
    await click(sendButton());
    expect(text($('[data-feedback="failed"]'))).toBe("Couldn't send it You've sent a lot this week. Try again in a few days.");
    expect(backend.callsOf('feedback_send')[1]).toEqual({
      feedback: { kind: 'bug', title: 'No sound', text: 'The game has no sound at all.', contact: null, instance: '1.21.1' },
    });
    expect([field('title').value, field('text').value]).toEqual(['No sound', 'The game has no sound at all.']);
    await click($('[data-kind="idea"]'));
    expect($('[data-feedback="failed"]')).toBeNull();
  });

  it.each([
    [true, 'Your Minecraft name (Alex) is shown with it.'],
    [false, ''],
  ])('signed in %s: the account line reads %j', async (signedIn, line) => {
    await show({ signedIn });
    expect(text($('[data-feedback="account"]'))).toBe(line);
  });

  it('the roadmap opens on the own site; a failure toasts under "Couldn\'t open the roadmap"', async () => {
    const p = await show();
    expect(text($('[data-card="feedback"] .hint'))).toBe(
      "Ideas and bug reports go straight to the Quarven Launcher developers. You can send up to 5 a week. See what's planned",
    );
    await click($('[data-feedback="roadmap"]'));
    expect(backend.callsOf('plugin:opener|open_url')).toEqual([{ url: 'https://quarven.net/roadmap' }]);
    backend.answer('plugin:opener|open_url', fail('no browser.'));
    await click($('[data-feedback="roadmap"]'));
    expect(toastsOf(p)).toEqual([['error', "Couldn't open the roadmap", "Couldn't open the link: No browser."]]);
  });

  it('a half-written idea survives leaving the settings page and coming back', async () => {
    const p = await freshPage();
    await import('./cards');
    p.AppState.page = 'settings';
    const { default: SettingsPage } = await import('./SettingsPage.svelte');
    close = await showScreen(SettingsPage);
    $('[data-section="help"]')!.click();
    await settle();
    await type('title', 'Dark mode');
    await type('text', 'At night');
    close();
    close = null;
    p.goTo('home');
    await settle();
    close = await showScreen(SettingsPage);
    expect($('[data-shown]')!.getAttribute('data-shown')).toBe('help');
    expect([field('title').value, field('text').value, $('[data-kind="idea"]')!.getAttribute('aria-pressed')]).toEqual([
      'Dark mode',
      'At night',
      'true',
    ]);
    expect(text($('[data-feedback="needs"]'))).toBe('Give it a title (at least 3 characters) and a description (at least 10).');
  });
});

describe('texts', () => {
  const VERBATIM: Record<string, string> = {
    'settings.storage.title': 'Storage',
    'settings.storage.hint': 'What the launcher keeps on this PC.',
    'settings.storage.refresh': 'Refresh',
    'settings.storage.instances': 'Instances',
    'settings.storage.servers': 'Servers',
    'settings.storage.game': 'Minecraft files',
    'settings.storage.java': 'Java',
    'settings.storage.downloads': 'Downloads',
    'settings.storage.other': 'Other',
    'settings.storage.mods': 'Mods',
    'settings.storage.worlds': 'Worlds',
    'settings.storage.packs': 'Packs',
    'settings.storage.rest': 'Other',
    'settings.storage.open': 'Open the folder of {name}',
    'settings.storage.none': 'Nothing here yet.',
    'settings.dataFolder': 'Data folder',
    'settings.dataFolderHint': 'Game files, Java runtimes, worlds and logs.',
    'settings.dataFolderJava': 'Game files, Java runtimes, worlds and logs. Java ready: {list}.',
    'settings.openDataFolder': 'Open data folder',
    'settings.nav.privacy': 'Privacy',
    'me.profile.title': 'Public profile',
    'me.profile.publicHint': "When it's off, nobody can see your profile.",
    'me.profile.nowPublic': 'Your profile is public.',
    'me.profile.nowPrivate': 'Your profile is private.',
    'me.saveFailed': "Couldn't save",
    'publicNotice.leaderboards': 'Show me on leaderboards',
    'publicNotice.leaderboardsHint': 'Needs a public profile.',
    'usage.send': 'Send usage stats',
    'usage.sendHint':
      "Every 2 minutes while the launcher is open it tells the Quarven website a random ID made for this install, whether you're in the launcher or playing, the launcher, Minecraft and Quarven versions, your system (Windows, macOS or Linux) and the server you're on (only servers on the Quarven leaderboard list are kept). Never your account or name. It's used for the players-online count and to see what gets used. Nothing is sent while this is off.",
    'reports.send': 'Send error reports',
    'reports.sendHint':
      'When something goes wrong, the launcher sends the error, where it happened, the launcher and Windows version and the last lines of its log, so it can be fixed. Your Windows user folder is replaced with ~. Nothing is sent while this is off.',
    'reports.sendHint.mac':
      'When something goes wrong, the launcher sends the error, where it happened, the launcher and macOS version and the last lines of its log, so it can be fixed. Your macOS user folder is replaced with ~. Nothing is sent while this is off.',
    'reports.sendHint.linux':
      'When something goes wrong, the launcher sends the error, where it happened, the launcher and Linux version and the last lines of its log, so it can be fixed. Your Linux home folder is replaced with ~. Nothing is sent while this is off.',
    'reports.saveFailed': "Couldn't save the setting",
    'common.tryAgain': 'Try again',
    'common.couldntOpenFolder': "Couldn't open the folder",
    'feedback.title': 'Send an idea or report a bug',
    'feedback.hint': 'Ideas and bug reports go straight to the Quarven Launcher developers. You can send up to 5 a week.',
    'feedback.roadmap': "See what's planned",
    'feedback.roadmapFailed': "Couldn't open the roadmap",
    'feedback.kindAria': 'Idea or bug',
    'feedback.idea': 'Idea',
    'feedback.bug': 'Bug',
    'feedback.titleLabel': 'Title',
    'feedback.titlePlaceholderIdea': 'A short name for your idea',
    'feedback.titlePlaceholderBug': 'What goes wrong, in a few words',
    'feedback.text': 'Description',
    'feedback.textPlaceholderIdea': 'What would you like, and how would it help?',
    'feedback.textPlaceholderBug': 'What did you do, what happened, and what did you expect instead?',
    'feedback.contact': 'Contact (optional)',
    'feedback.contactPlaceholder': "For example your Discord name, if you'd like an answer",
    'feedback.details': 'Sent along with a bug report',
    'feedback.detailLauncher': 'Launcher {version}',
    'feedback.detailMod': 'Quarven {version}',
    'feedback.detailMc': 'Minecraft {mc}',
    'feedback.detailsLoading': 'Checking versions…',
    'feedback.account': 'Your Minecraft name ({name}) is shown with it.',
    'feedback.needs': 'Give it a title (at least 3 characters) and a description (at least 10).',
    'feedback.send': 'Send',
    'feedback.sending': 'Sending…',
    'feedback.sent': "Thanks! It's on its way to the Quarven Launcher developers.",
    'feedback.failed': "Couldn't send it",
  };

  it('every key of the storage, privacy and feedback cards is in the English table, word for word', async () => {
    const { en } = await import('../../lib/texts/en');
    for (const [key, english] of Object.entries(VERBATIM)) expect([key, en[key]]).toEqual([key, english]);
  });
});
