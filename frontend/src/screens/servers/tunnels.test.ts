import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, deferred, fail } from '../../lib/testing/fakeBackend';
import { freshPage, settle, showScreen, toastsOf, $, $$, text } from '../../lib/testing/freshPage';

vi.mock('../../lib/transport', async () => (await import('../../lib/testing/fakeBackend')).transport);

const OPENER = 'plugin:opener|open_url';
const CLAIM = 'https://playit.gg/claim/abc123';
const SERVER = {
  id: 'lobby',
  name: 'Lobby',
  loader: 'paper',
  mc: '1.21.4',
  ramMb: 4096,
  port: 25565,
  status: 'running',
  players: [],
  eulaAccepted: true,
  public: false,
};
const NOT_LINKED = { supported: true, linked: false, linking: false, agent: 'off' };
const LINKED = { supported: true, linked: true, linking: false, agent: 'online' };
const VOICE = { id: 'p1', name: 'Simple Voice Chat', port: 24454, protocol: 'udp', kind: 'voicechat', tunnelId: 't1', address: 'voice.example.gg:4321' };

const T = {
  notOnMac:
    "Make public isn't available on Mac yet: playit.gg has no agent for macOS. Friends on your network can still join with the local address.",
  notOnLinux:
    "Make public needs the playit.gg agent, which isn't installed on this computer. Friends on the same network can still join with the local address.",
  unknown: "Couldn't check the link with playit.gg.",
  waiting: 'Finish in your browser: sign in or make a free account, then approve the agent.',
  linked: "Linked. Turn on Make public in a server's settings.",
  text: 'Link a free playit.gg account to make your servers public without touching your router.',
  expired: 'The link code ran out before it was approved. Try linking again.',
  addrWaiting: 'Waiting for playit.gg to give the address…',
};

let close: (() => void) | null = null;

async function load(os = 'windows') {
  const page = await freshPage();
  const i18n = await import('../../lib/i18n.svelte');
  i18n.setPlatform(os as never);
  return {
    ...page,
    ...(await import('../../lib/state/servers.svelte')),
    ...(await import('./tunnels')),
    live: (await import('../../lib/testing/liveProps.svelte')).liveProps,
  };
}
type Loaded = Awaited<ReturnType<typeof load>>;

async function show(file: 'TunnelAccountCard' | 'PublicAddressCard' | 'MakePublicCard' | 'ExtraPortsCard', props: Record<string, unknown>) {
  const loaders = {
    TunnelAccountCard: () => import('./TunnelAccountCard.svelte'),
    PublicAddressCard: () => import('./PublicAddressCard.svelte'),
    MakePublicCard: () => import('./MakePublicCard.svelte'),
    ExtraPortsCard: () => import('./ExtraPortsCard.svelte'),
  };
  close?.();
  close = await showScreen((await loaders[file]()).default, props);
}

// The account card as the servers page shows it: fed from TunnelState.
async function showAccount(p: Loaded, status: unknown, onreload = vi.fn()) {
  p.TunnelState.status = status as never;
  const props = {
    get playit() {
      return p.TunnelState.status;
    },
    onreload,
  };
  await show('TunnelAccountCard', props);
  return onreload;
}

async function click(el: HTMLElement | null) {
  expect(el).not.toBeNull();
  el!.click();
  await settle();
  await settle();
}
const act = (name: string) => $(`[data-act="${name}"]`) as HTMLButtonElement | null;
const acts = () => $$('[data-act]').map((b) => b.dataset.act);

beforeEach(() => {
  backend.reset();
  localStorage.clear();
  vi.useFakeTimers();
});
afterEach(() => {
  close?.();
  close = null;
  vi.clearAllTimers();
  vi.useRealTimers();
});

describe('tunnel account card', () => {
  it.each([
    ['null', 'windows', null, T.unknown, null, ['link'], null],
    ['unsupported by status', 'windows', { ...NOT_LINKED, supported: false, agentError: 'boom' }, T.notOnMac, null, [], null],
    ['unsupported on Mac', 'macos', LINKED, T.notOnMac, null, [], null],
    ['linking', 'windows', { ...NOT_LINKED, linking: true, claimUrl: CLAIM }, T.waiting, null, ['copyClaim', 'cancelLink'], null],
    // An address that isn't https isn't offered.
    ['linking elsewhere', 'linux', { ...NOT_LINKED, linking: true, claimUrl: 'file:///x' }, T.waiting, null, ['cancelLink'], null],
    ['online', 'windows', LINKED, T.linked, null, ['disconnect'], ['Agent online', 'ok']],
    ['starting', 'windows', { ...LINKED, agent: 'starting' }, T.linked, null, ['disconnect'], ['Agent starting', 'accent']],
    ['error', 'windows', { ...LINKED, agent: 'error', agentError: 'The agent stopped: bad secret.' }, T.linked, 'The agent stopped: bad secret.', ['disconnect'], ['Tunnel failed', 'danger']],
    ['not linked', 'windows', NOT_LINKED, T.text, null, ['link'], null],
    ['not linked on Linux', 'linux', NOT_LINKED, T.text, null, ['link'], null],
    ['linking on Linux', 'linux', { ...NOT_LINKED, linking: true, claimUrl: CLAIM }, T.waiting, null, ['copyClaim', 'cancelLink'], null],
    ['a failed link', 'linux', { ...NOT_LINKED, linkError: T.expired }, T.text, T.expired, ['link'], null],
    ['linked on Linux', 'linux', LINKED, T.linked, null, ['disconnect'], ['Agent online', 'ok']],
    ['unsupported on Linux', 'linux', { ...NOT_LINKED, supported: false }, T.notOnLinux, null, [], null],
  ])('%s', async (_name, os, status, words, error, actions: string[], badge) => {
    const p = await load(os);
    await showAccount(p, status);
    // Unsupported by status on Windows says the Mac sentence: the platform picks the words.
    expect(text($('[data-text]'))).toBe(words);
    expect($('[data-agent-error]') ? text($('[data-agent-error]')) : null).toBe(error);
    expect(acts()).toEqual(actions);
    expect($('[data-spinner]') !== null).toBe(actions.includes('cancelLink'));
    expect($('[data-claim]')?.getAttribute('href') ?? null).toBe(actions.includes('copyClaim') ? CLAIM : null);
    expect(act('link') ? text(act('link')) : null).toBe(actions.includes('link') ? (error ? 'Try again' : 'Link playit.gg') : null);
    const b = $('[data-badge="agent"]');
    expect(b ? [text(b), ['ok', 'accent', 'danger'].filter((c) => b.classList.contains(c))] : null).toEqual(badge && [badge[0], [badge[1]]]);
  });

  it('links and tries again after a failure: stores the status; the back end opens the browser', async () => {
    const p = await load('linux');
    await showAccount(p, { ...NOT_LINKED, linkError: T.expired });
    backend.answer('playit_link_start', { ...NOT_LINKED, linking: true, claimUrl: CLAIM });
    await click(act('link'));
    expect(backend.callsOf('playit_link_start')).toEqual([{}]);
    expect(p.TunnelState.status?.linking).toBe(true);
    expect(backend.callsOf(OPENER)).toEqual([]);
    expect(acts()).toEqual(['copyClaim', 'cancelLink']);
    expect($('[data-agent-error]')).toBeNull();
  });

  it('a failed link toasts under its title; the status stays', async () => {
    const p = await load();
    await showAccount(p, NOT_LINKED);
    backend.answer('playit_link_start', fail('The service is down.'));
    await click(act('link'));
    expect(toastsOf(p)).toEqual([['error', "Couldn't link playit.gg", 'The service is down.']]);
    expect(p.TunnelState.status).toEqual(NOT_LINKED);
    expect(backend.callsOf(OPENER)).toEqual([]);
  });

  it('while linking: the link opens the browser again, Copy copies it, and Cancel stores the answer', async () => {
    const p = await load();
    await showAccount(p, { ...NOT_LINKED, linking: true, claimUrl: CLAIM });
    const claim = $('[data-claim]') as HTMLAnchorElement;
    expect([text(claim), claim.title]).toEqual([CLAIM, 'Open the link again']);
    await click(claim);
    expect(backend.callsOf(OPENER)).toEqual([{ url: CLAIM }]);
    backend.answer(OPENER, fail('no browser'));
    await click(claim);
    expect(toastsOf(p)).toEqual([['error', null, "Couldn't open the link: No browser"]]);

    const writeText = vi.fn().mockResolvedValueOnce(undefined).mockRejectedValueOnce(new Error('denied'));
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText } });
    await click(act('copyClaim'));
    await click(act('copyClaim'));
    expect(writeText.mock.calls).toEqual([[CLAIM], [CLAIM]]);
    expect(toastsOf(p).slice(1)).toEqual([
      ['ok', null, 'Link copied. Open it in a browser to approve the agent.'],
      ['error', null, "Couldn't copy the address. Your clipboard may be blocked."],
    ]);

    backend.answer('playit_link_cancel', fail('Not now.'));
    await click(act('cancelLink'));
    expect(toastsOf(p).at(-1)).toEqual(['error', null, 'Not now.']);
    expect(p.TunnelState.status?.linking).toBe(true);
    backend.answer('playit_link_cancel', NOT_LINKED);
    await click(act('cancelLink'));
    expect(p.TunnelState.status).toEqual(NOT_LINKED);
    expect(acts()).toEqual(['link']);
  });

  it('disconnect asks first; confirming stores the answer, reloads the list and toasts', async () => {
    const p = await load();
    const onreload = await showAccount(p, LINKED);
    await click(act('disconnect'));
    expect(text($('[data-confirm-bar] p'))).toBe(
      'Disconnect playit.gg? Your public servers become private, and the tunnels the launcher made are removed.',
    );
    await click(act('keep'));
    expect($('[data-confirm-bar]')).toBeNull();
    expect(backend.callsOf('playit_disconnect')).toEqual([]);

    backend.answer('playit_disconnect', fail('Try later.'), NOT_LINKED);
    await click(act('disconnect'));
    await click(act('confirmDisconnect'));
    expect($('[data-confirm-bar]')).toBeNull();
    expect(toastsOf(p)).toEqual([['error', null, 'Try later.']]);
    expect(onreload).not.toHaveBeenCalled();
    expect(p.TunnelState.status).toEqual(LINKED);

    await click(act('disconnect'));
    await click(act('confirmDisconnect'));
    expect(backend.callsOf('playit_disconnect')).toEqual([{}, {}]);
    expect(p.TunnelState.status).toEqual(NOT_LINKED);
    expect(onreload).toHaveBeenCalledTimes(1);
    expect(toastsOf(p).at(-1)).toEqual(['ok', null, 'playit.gg is disconnected.']);
    expect(acts()).toEqual(['link']);
  });
});

describe('public address card', () => {
  const ERR = { ...LINKED, agent: 'error', agentError: 'Agent crashed.' };
  it.each([
    ['online', { public: true, publicAddress: 'a.gg:1' }, true, LINKED, 'address', 'Online through playit.gg', 'ok'],
    ['agent error', { public: true, publicAddress: 'a.gg:1' }, true, ERR, 'address', 'Agent crashed.', 'bad'],
    ['agent error without a sentence', { public: true, publicAddress: 'a.gg:1' }, true, { ...LINKED, agent: 'error' }, 'address', "The playit.gg agent isn't running.", 'bad'],
    ['starting', { public: true, publicAddress: 'a.gg:1' }, true, { ...LINKED, agent: 'starting' }, 'address', 'Connecting to playit.gg…', 'muted'],
    ['not active', { public: true, publicAddress: 'a.gg:1' }, false, ERR, 'address', 'Works while the server runs.', 'muted'],
    ['no address yet', { public: true }, true, LINKED, 'waiting', T.addrWaiting, 'muted'],
    ['unsupported', {}, true, { ...NOT_LINKED, supported: false }, 'unsupported', T.notOnMac, 'muted'],
    ['private', {}, true, LINKED, 'off', 'Only you and your network can join.', 'muted'],
    ['private, status unknown', {}, false, null, 'off', 'Only you and your network can join.', 'muted'],
  ])('%s', async (_name, server, running, playit, kind, note, tone) => {
    await load();
    await show('PublicAddressCard', { server: { ...SERVER, ...server }, running, playit, onchanged: vi.fn(), onsettings: vi.fn() });
    expect($('[data-card="public"]')!.dataset.view).toBe(kind);
    expect(text($('[data-note]'))).toBe(note);
    expect($('[data-note]')!.classList.contains(tone)).toBe(true);
    expect(text($('[data-public-address]')) || null).toBe(kind === 'address' ? 'a.gg:1' : null);
  });

  it('Refresh hands the answer on or toasts; Make public opens the settings section', async () => {
    const p = await load();
    const onchanged = vi.fn();
    const onsettings = vi.fn();
    await show('PublicAddressCard', { server: { ...SERVER, public: true }, running: true, playit: LINKED, onchanged, onsettings });
    expect($('[data-spinner]')).not.toBeNull();
    const answer = { ...SERVER, public: true, publicAddress: 'b.gg:2' };
    backend.answer('playit_refresh', fail('Agent is off.'), answer);
    await click(act('refreshPublic'));
    expect(toastsOf(p)).toEqual([['error', null, 'Agent is off.']]);
    await click(act('refreshPublic'));
    expect(backend.callsOf('playit_refresh')).toEqual([{ id: 'lobby' }, { id: 'lobby' }]);
    expect(onchanged).toHaveBeenCalledExactlyOnceWith(answer);

    await show('PublicAddressCard', { server: SERVER, running: true, playit: LINKED, onchanged, onsettings });
    await click(act('makePublic'));
    expect(onsettings).toHaveBeenCalledOnce();
  });

  it('in the dashboard: Make public switches to the settings section, whose Link links', async () => {
    const p = await load();
    const { registerServerSlot } = await import('./slots');
    // The settings section stands in for the one that holds the Make public card.
    registerServerSlot('publicAddress', (await import('./PublicAddressCard.svelte')).default);
    registerServerSlot('settings', (await import('./MakePublicCard.svelte')).default);
    backend.answer('hosting_list', [SERVER]);
    backend.answer('playit_status', NOT_LINKED);
    backend.answer('hosting_console', []);
    backend.answer('playit_link_start', { ...NOT_LINKED, linking: true, claimUrl: CLAIM });
    p.ServersView.selected = 'lobby';
    const { default: ServersPage } = await import('./ServersPage.svelte');
    close = await showScreen(ServersPage);
    await settle();
    const scrolled = vi.fn();
    const before = Element.prototype.scrollIntoView;
    Element.prototype.scrollIntoView = scrolled;
    try {
      await click(act('makePublic'));
      await settle();
    } finally {
      Element.prototype.scrollIntoView = before;
    }
    expect(p.ServersView.tab).toBe('settings');
    // The card is brought into view, its Link focused.
    expect(scrolled.mock.contexts).toEqual([$('[data-card="makePublic"]')]);
    expect(document.activeElement).toBe($('[data-shown="settings"] [data-act="link"]'));
    expect(p.ServersView.reveal).toBeNull();
    await click($('[data-shown="settings"] [data-act="link"]'));
    expect(backend.callsOf('playit_link_start')).toEqual([{}]);
    expect(p.TunnelState.status?.linking).toBe(true);
    expect(backend.callsOf(OPENER)).toEqual([]);
  });
});

describe('one tunnel state on every card', () => {
  const REFUSED = 'playit.gg refused the tunnel: the free plan has no more tunnels.';
  // The account card under the list, the Make public card in Settings and the dashboard's
  // address card, for a public server that runs without an address yet.
  async function cards(p: Loaded, playit: unknown) {
    const server = { ...SERVER, public: true };
    const seen: Record<string, { badge: string | null; tone: string[]; error: string | null; waiting: boolean }> = {};
    const read = (name: string) => {
      const b = $('[data-badge="agent"]');
      seen[name] = {
        badge: b ? text(b) : null,
        tone: b ? ['ok', 'accent', 'danger'].filter((c) => b.classList.contains(c)) : [],
        error: $('[data-agent-error]') ? text($('[data-agent-error]')) : null,
        waiting: $('[data-spinner]') !== null,
      };
    };
    await showAccount(p, playit);
    await show('TunnelAccountCard', { playit, onreload: vi.fn(), anyPublic: true });
    read('account');
    await show('MakePublicCard', { server, active: true, playit, onchanged: vi.fn(), onlink: vi.fn() });
    read('settings');
    await show('PublicAddressCard', { server, running: true, playit, onchanged: vi.fn(), onsettings: vi.fn() });
    read('dashboard');
    return seen;
  }

  it.each([
    ['the agent runs and the service refuses the tunnel', { ...LINKED, agentError: REFUSED }, 'Tunnel failed', 'danger', REFUSED],
    ['the agent failed', { ...LINKED, agent: 'error', agentError: 'Agent crashed.' }, 'Tunnel failed', 'danger', 'Agent crashed.'],
    ['the agent failed without a sentence', { ...LINKED, agent: 'error' }, 'Tunnel failed', 'danger', "The playit.gg agent isn't running."],
    ['online', LINKED, 'Agent online', 'ok', null],
    ['starting', { ...LINKED, agent: 'starting' }, 'Agent starting', 'accent', null],
  ])('%s', async (_name, playit, badge, tone, error) => {
    const p = await load();
    const seen = await cards(p, playit);
    // The account card has no spinner while linked; the others wait for the address unless
    // the tunnel failed.
    for (const [card, waiting] of [['account', false], ['settings', !error], ['dashboard', !error]] as const)
      expect([card, seen[card]]).toEqual([card, { badge, tone: [tone], error, waiting }]);
  });

  it('the account card stops asking for Make public once a server is public', async () => {
    const p = await load();
    await show('TunnelAccountCard', { playit: LINKED, onreload: vi.fn(), anyPublic: true });
    expect(text($('[data-text]'))).toBe('Linked. Your public servers go through playit.gg while they run.');
    await showAccount(p, LINKED);
    expect(text($('[data-text]'))).toBe(T.linked);
  });

  it('a server that is not running shows no live tunnel state', async () => {
    const p = await load();
    const failed = { ...LINKED, agentError: REFUSED };
    await show('MakePublicCard', { server: { ...SERVER, public: true, status: 'stopped' }, active: false, playit: failed, onchanged: vi.fn() });
    expect([$('[data-badge="agent"]'), $('[data-agent-error]'), text($('[data-waiting]'))]).toEqual([null, null, T.addrWaiting]);
    await show('PublicAddressCard', { server: { ...SERVER, public: true, status: 'stopped' }, running: false, playit: failed, onchanged: vi.fn(), onsettings: vi.fn() });
    expect([$('[data-badge="agent"]'), $('[data-agent-error]'), text($('[data-note]'))]).toEqual([null, null, T.addrWaiting]);
    void p;
  });
});

describe('Make public card', () => {
  async function showCard(p: Loaded, server: object, playit: unknown, onlink: (() => void) | undefined = vi.fn()) {
    const props = p.live({ server: { ...SERVER, ...server }, active: true, playit, onchanged: vi.fn(), onlink });
    await show('MakePublicCard', props);
    return props;
  }
  const sw = () => $('[data-switch="public"]') as HTMLButtonElement | null;
  const below = () => text($('[data-below]'));

  it('unsupported: an off, disabled switch titled with why, and nothing below', async () => {
    const p = await load();
    await showCard(p, { public: true, publicAddress: 'a.gg:1' }, { ...LINKED, supported: false });
    expect([sw()!.getAttribute('aria-checked'), sw()!.disabled, sw()!.title]).toEqual(['false', true, T.notOnMac]);
    expect(text($('[data-text]'))).toBe(T.notOnMac);
    expect($('[data-below]')).toBeNull();
    expect($('[data-card="extraPorts"]')).toBeNull();
  });

  it('linked: changing calls the back end, hands the answer on and shows the work; a failure sets it back', async () => {
    const p = await load();
    const props = await showCard(p, {}, LINKED);
    expect(text($('[data-text]'))).toBe(
      'Friends anywhere can join through a free playit.gg tunnel, with no router setup. The tunnel runs while the server runs.',
    );
    expect([sw()!.getAttribute('aria-checked'), sw()!.disabled]).toEqual(['false', false]);

    const gate = deferred();
    backend.route('playit_set_public', () => gate.promise);
    await click(sw());
    expect(backend.callsOf('playit_set_public')).toEqual([{ id: 'lobby', public: true }]);
    expect([sw()!.getAttribute('aria-checked'), sw()!.disabled]).toEqual(['true', true]);
    expect(below()).toBe('Setting up the tunnel…');
    const answer = { ...SERVER, public: true };
    gate.resolve(answer);
    await settle();
    expect(props.onchanged).toHaveBeenCalledExactlyOnceWith(answer);
    props.server = answer;
    await settle();
    expect(below()).toBe(T.addrWaiting);
    expect($('[data-card="extraPorts"]')).not.toBeNull();

    backend.route('playit_set_public', () => fail('No agent.'));
    await click(sw());
    expect(backend.callsOf('playit_set_public').at(-1)).toEqual({ id: 'lobby', public: false });
    expect(toastsOf(p)).toEqual([['error', "Couldn't change Make public", 'No agent.']]);
    expect([sw()!.getAttribute('aria-checked'), sw()!.disabled]).toEqual(['true', false]);
  });

  it('public with an address: the address, Copy and the share line; offline: disabled and the note', async () => {
    const p = await load();
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText } });
    await showCard(p, { public: true, publicAddress: '1.2.3.4:25565' }, LINKED);
    expect(text($('[data-below] [data-public-address]'))).toBe('1.2.3.4:25565');
    expect(text($('[data-share]'))).toBe('Share this address with your friends. It stays the same next time.');
    await click(act('copyPublic'));
    expect(writeText).toHaveBeenCalledWith('1.2.3.4:25565');
    expect(toastsOf(p)).toEqual([['ok', null, 'Copied 1.2.3.4:25565']]);
    expect($('[data-notice="needsSite"]')).toBeNull();

    p.ConnectionState.state = 'offline' as never;
    await settle();
    expect(sw()!.disabled).toBe(true);
    expect(text($('[data-notice="needsSite"]'))).toBe("Make public needs the internet and Quarven's website.");
    p.ConnectionState.state = 'online';
    await settle();
    expect(sw()!.disabled).toBe(false);
  });

  it.each([
    ['windows', ['link']],
    ['linux', ['link']],
  ])('not linked on %s: no switch, the need-link text and Link', async (os, links) => {
    const p = await load(os);
    const onlink = vi.fn();
    await showCard(p, { public: true }, NOT_LINKED, onlink);
    expect(sw()).toBeNull();
    expect(text($('[data-need-link]'))).toBe('Link a free playit.gg account first.');
    expect(acts()).toEqual(links);
    if (links.length) {
      await click(act('link'));
      expect(onlink).toHaveBeenCalledOnce();
    }
    expect($('[data-card="extraPorts"]')).toBeNull();
  });

  it('on macOS every card offers nothing; on Linux with the agent missing the Linux sentence shows', async () => {
    for (const [os, playit, words] of [
      ['macos', LINKED, T.notOnMac],
      ['linux', { ...NOT_LINKED, supported: false }, T.notOnLinux],
    ] as const) {
      const p = await load(os);
      await showAccount(p, playit);
      expect([text($('[data-text]')), acts()]).toEqual([words, []]);
      await showCard(p, {}, playit);
      expect([text($('[data-text]')), sw()!.disabled, sw()!.getAttribute('aria-checked'), acts()]).toEqual([words, true, 'false', []]);
      await show('PublicAddressCard', { server: SERVER, running: true, playit, onchanged: vi.fn(), onsettings: vi.fn() });
      expect([text($('[data-note]')), acts()]).toEqual([words, []]);
    }
  });
});

describe('more public ports', () => {
  async function showPorts(p: Loaded, extraPorts: unknown[], status = 'running') {
    const props = p.live({ server: { ...SERVER, public: true, status, extraPorts }, onchanged: vi.fn() });
    await show('ExtraPortsCard', props);
    return props;
  }
  const chips = () => $$('[data-preset]').map((b) => text(b));
  const ALL = ['Simple Voice Chat', 'Geyser (Bedrock)', 'BlueMap', 'Dynmap'];
  const field = (name: string) => $(`[data-field="${name}"]`) as HTMLInputElement & HTMLSelectElement;
  async function fill(name: string, value: string) {
    const el = field(name);
    el.value = value;
    el.dispatchEvent(new Event(el.tagName === 'SELECT' ? 'change' : 'input', { bubbles: true }));
    await settle();
  }

  it('chips leave out the presets already added, by port and protocol', async () => {
    const p = await load();
    const props = await showPorts(p, []);
    expect(chips()).toEqual(ALL);
    props.server = { ...props.server, extraPorts: [VOICE] };
    await settle();
    expect(chips()).toEqual(ALL.slice(1));
    props.server = { ...props.server, extraPorts: [{ ...VOICE, protocol: 'tcp', kind: null }] };
    await settle();
    expect(chips()).toEqual(ALL);
    props.server = { ...props.server, extraPorts: [] };
    await settle();
    expect(chips()).toEqual(ALL);
  });

  it('a chip adds its preset and hands the answer on; a failure toasts under its title', async () => {
    const p = await load();
    const props = await showPorts(p, []);
    const answer = { ...SERVER, public: true, extraPorts: [VOICE] };
    backend.answer('playit_add_port', answer, fail('Port taken.'));
    await click($('[data-preset="24454"]'));
    await click($('[data-preset="8100"]'));
    expect(backend.callsOf('playit_add_port')).toEqual([
      { id: 'lobby', name: 'Simple Voice Chat', port: 24454, protocol: 'udp', kind: 'voicechat' },
      { id: 'lobby', name: 'BlueMap', port: 8100, protocol: 'tcp', kind: null },
    ]);
    expect(props.onchanged).toHaveBeenCalledExactlyOnceWith(answer);
    expect(toastsOf(p)).toEqual([['error', "Couldn't add that port", 'Port taken.']]);
  });

  it('the custom form sends what was typed, then closes and clears; Add waits for a name', async () => {
    const p = await load();
    const props = await showPorts(p, []);
    await click(act('custom'));
    expect([field('port').value, field('protocol').value]).toEqual(['25566', 'udp']);
    expect(act('addPort')!.disabled).toBe(true);
    await fill('name', '   ');
    expect(act('addPort')!.disabled).toBe(true);
    await fill('name', ' My map ');
    await fill('port', '25570');
    await fill('protocol', 'tcp');
    backend.answer('playit_add_port', fail('Bad name.'), { ...SERVER, public: true, extraPorts: [] });
    await click(act('addPort'));
    expect(toastsOf(p)).toEqual([['error', "Couldn't add that port", 'Bad name.']]);
    expect(field('name').value).toBe(' My map ');
    await click(act('addPort'));
    expect(backend.callsOf('playit_add_port')[1]).toEqual({ id: 'lobby', name: ' My map ', port: 25570, protocol: 'tcp', kind: null });
    expect(props.onchanged).toHaveBeenCalledOnce();
    expect($('[data-custom-form]')).toBeNull();
    await click(act('custom'));
    expect(field('name').value).toBe('');
  });

  it('rows: protocol and port, the address or why there is none, the voice-chat note, removal', async () => {
    const p = await load();
    const MAP = { id: 'p2', name: 'BlueMap', port: 8100, protocol: 'tcp', kind: null, tunnelId: null };
    const props = await showPorts(p, [VOICE, MAP], 'stopped');
    expect($$('[data-port]').map((r) => [text($('[data-port-name]', r)), text($('[data-port-proto]', r))])).toEqual([
      ['Simple Voice Chat', 'UDP 24454'],
      ['BlueMap', 'TCP 8100'],
    ]);
    expect(text($('[data-port="p1"] [data-port-address]'))).toBe('voice.example.gg:4321');
    expect(text($('[data-port="p2"] [data-port-waiting]'))).toBe('Gets its address when the server starts');
    expect($$('[data-voice-hint]').length).toBe(1);
    expect($('[data-port="p1"] + [data-voice-hint]')).not.toBeNull();
    props.server = { ...props.server, status: 'starting' };
    await settle();
    expect(text($('[data-port="p2"] [data-port-waiting]'))).toBe(T.addrWaiting);

    const gate = deferred();
    backend.route('playit_remove_port', () => gate.promise);
    await click($('[data-port="p2"] [data-act="removePort"]'));
    expect(backend.callsOf('playit_remove_port')).toEqual([{ id: 'lobby', portId: 'p2' }]);
    // Everything waits while one change runs.
    expect($$('[data-act="removePort"], [data-preset]').every((b) => (b as HTMLButtonElement).disabled)).toBe(true);
    const answer = { ...props.server, extraPorts: [VOICE] };
    gate.resolve(answer);
    await settle();
    expect(props.onchanged).toHaveBeenCalledExactlyOnceWith(answer);
    expect($$('[data-act="removePort"]').every((b) => !(b as HTMLButtonElement).disabled)).toBe(true);

    backend.route('playit_remove_port', () => fail('Gone already.'));
    await click($('[data-port="p1"] [data-act="removePort"]'));
    expect(toastsOf(p)).toEqual([['error', null, 'Gone already.']]);
  });
});

describe('copying', () => {
  it('toasts the copied address, or the refusal', async () => {
    const p = await load();
    const writeText = vi.fn().mockResolvedValueOnce(undefined).mockRejectedValueOnce(new Error('denied'));
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText } });
    await show('PublicAddressCard', { server: { ...SERVER, public: true, publicAddress: '1.2.3.4:25565' }, running: true, playit: LINKED, onchanged: vi.fn(), onsettings: vi.fn() });
    await click(act('copyPublic'));
    await click(act('copyPublic'));
    expect(toastsOf(p)).toEqual([
      ['ok', null, 'Copied 1.2.3.4:25565'],
      ['error', null, "Couldn't copy the address. Your clipboard may be blocked."],
    ]);
  });
});

describe('texts', () => {
  it('the fixed texts are in the English table as written', async () => {
    const { en } = await import('../../lib/texts/en');
    const fixed: Record<string, string> = {
      'hosting.playit.agentOnline': 'Agent online',
      'hosting.playit.agentStarting': 'Agent starting',
      'hosting.playit.linked': T.linked,
      'hosting.playit.waiting': T.waiting,
      'hosting.playit.openAgain': 'Open the link again',
      'hosting.public.title': 'Make public',
      'hosting.public.makePublic': 'Make public',
      'hosting.public.off': 'Only you and your network can join.',
      'hosting.public.whenRunning': 'Works while the server runs.',
      'hosting.public.working': 'Setting up the tunnel…',
      'hosting.public.share': 'Share this address with your friends. It stays the same next time.',
      'hosting.public.failed': "Couldn't change Make public",
      'hosting.public.notOnMac.linux': T.notOnLinux,
      'net.needsSite': "Make public needs the internet and Quarven's website.",
      'srv.ports.title': 'More public ports',
      'srv.ports.text': 'For things that need their own port, like voice chat. Each gets its own address while the server runs.',
      'srv.ports.custom': 'Another port',
      'srv.ports.name': "What it's for",
      'srv.ports.protocol': 'Protocol',
      'srv.ports.whenRunning': 'Gets its address when the server starts',
      'srv.ports.voiceHint':
        'Install Simple Voice Chat on the server. The launcher gives it this address, so restart the server once after the address appears.',
      'srv.ports.addFailed': "Couldn't add that port",
      'hosting.copied': 'Copied {address}',
      'hosting.copyFailed': "Couldn't copy the address. Your clipboard may be blocked.",
      'common.copy': 'Copy',
      'common.add': 'Add',
      'common.remove': 'Remove',
      'common.refresh': 'Refresh',
      'common.cancel': 'Cancel',
      'hosting.port': 'Port',
    };
    expect(Object.fromEntries(Object.keys(fixed).map((k) => [k, (en as Record<string, unknown>)[k]]))).toEqual(fixed);
    // The ones worded here name the service.
    for (const key of [
      'hosting.playit.title',
      'hosting.playit.text',
      'hosting.playit.unknown',
      'hosting.playit.link',
      'hosting.playit.linkFailed',
      'hosting.playit.linkedToast',
      'hosting.playit.disconnect',
      'hosting.playit.disconnectConfirm',
      'hosting.playit.disconnected',
      'hosting.public.notOnMac',
      'hosting.public.text',
      'hosting.public.needLink',
      'hosting.public.online',
      'hosting.public.connecting',
      'hosting.public.agentError',
      'hosting.public.waiting',
    ])
      expect(String((en as Record<string, unknown>)[key]), key).toContain('playit.gg');
  });
});
