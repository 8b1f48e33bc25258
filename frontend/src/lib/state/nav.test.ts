import { beforeEach, describe, expect, it, vi } from 'vitest';
import { freshPage, type Page } from '../testing/freshPage';

vi.mock('../transport', async () => (await import('../testing/fakeBackend')).transport);

let page: Page;

beforeEach(async () => {
  page = await freshPage();
});

const where = () => [page.AppState.page, page.AppState.back, [...page.AppState.profileTrail]];

describe('navigation', () => {
  it('goBack walks the profile trail, then returns to back', () => {
    page.goTo('friends');
    page.openProfile('Alex');
    page.openProfile('Steve');
    expect(where()).toEqual(['profile', 'friends', ['Alex', 'Steve']]);
    expect(page.currentProfileName()).toBe('Steve');
    page.goBack();
    expect(where()).toEqual(['profile', 'friends', ['Alex']]);
    page.goBack();
    expect(where()).toEqual(['friends', 'friends', []]);
    expect(page.currentProfileName()).toBeNull();
  });

  it('a name differing only in case and blanks adds nothing; an empty one does nothing', () => {
    page.openProfile('Alex');
    page.openProfile('  aLEX ');
    page.openProfile('   ');
    expect(where()).toEqual(['profile', 'home', ['Alex']]);
  });

  it('openProfile from home remembers home; from a profile it keeps back', () => {
    page.goTo('leaderboard');
    page.goTo('home');
    page.openProfile('Alex');
    expect(page.AppState.back).toBe('home');
    page.openProfile('Steve');
    expect(page.AppState.back).toBe('home');
    expect(page.railPage()).toBe('home');
  });

  it('going to changelog keeps the trail, going to versions empties it', () => {
    page.openProfile('Alex');
    page.goTo('changelog');
    expect(page.AppState.profileTrail).toEqual(['Alex']);
    page.goTo('versions');
    expect(page.AppState.profileTrail).toEqual([]);
  });

  it('a profile opened from another page starts a new trail', () => {
    page.openProfile('Alex');
    page.openProfile('Steve');
    page.goTo('changelog');
    page.openProfile('Kai');
    expect(where()).toEqual(['profile', 'home', ['Kai']]);
  });

  it('openChangelog and openAccount remember the rail page and empty the trail', () => {
    page.goTo('mods');
    page.openChangelog('0.7.32');
    expect([...where(), page.AppState.changelogVersion, page.railPage()]).toEqual(['changelog', 'mods', [], '0.7.32', 'mods']);
    page.openAccount();
    expect(where()).toEqual(['account', 'mods', []]);
    page.openProfile('Alex');
    expect(where()).toEqual(['profile', 'mods', ['Alex']]);
    page.goBack();
    expect(where()).toEqual(['mods', 'mods', []]);
  });

  it.each([
    ['versions', 'settings', 1],
    ['settings', 'home', -1],
    ['home', 'account', 0],
    ['account', 'skins', 0],
    ['mods', 'mods', 0],
    ['home', 'nowhere', 0],
  ])('from %s to %s slides %s', (from, to, direction) => {
    page.AppState.page = from;
    page.goTo(to);
    expect(page.NavState.slide).toBe(direction);
  });

  const P1 = '069a79f444e94726a5befca90e38aaf5';
  const P2 = '8667ba71b85a4004af54457a9734eed7';
  it.each([
    ['home', null, 'online', 4, P1, `home:4:${P1}`],
    ['home', null, 'online', 4, P2, `home:4:${P2}`],
    ['versions', null, 'online', 4, P1, `versions:0:${P1}`],
    ['versions', null, 'offline', 4, P1, `versions:0:${P1}`],
    ['gallery', null, 'online', 4, P1, `gallery:4:${P1}`],
    ['gallery', null, 'down', 4, P1, 'gallery:offline'],
    ['gallery', null, 'down', 4, P2, 'gallery:offline'],
    ['home', null, 'offline', 2, P1, `home:2:${P1}`],
    ['profile', 'Alex', 'online', 1, P1, `profile:Alex:1:${P1}`],
    ['profile', 'Alex', 'offline', 1, P1, 'profile:Alex:offline'],
    ['whatever', null, 'online', 3, P1, `whatever:0:${P1}`],
    ['versions', null, 'online', 4, null, 'versions:0:'],
  ] as const)('layer key of %s (%s) while %s at epoch %s for player %s is %s', (id, name, state, epoch, player, key) => {
    expect(page.layerKey(id, name, { state, epoch }, player)).toBe(key);
  });
});

describe('shortcutPage', () => {
  const key = (k: string, mods: Partial<Record<'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey', boolean>> = {}) => ({
    key: k,
    ctrlKey: false,
    metaKey: false,
    altKey: false,
    shiftKey: false,
    ...mods,
  });

  it('reaches only rail pages whose screen is there', async () => {
    const { default: Probe } = await import('../testing/ProbeScreen.svelte');
    expect(page.shortcutPage(key('3', { ctrlKey: true }), true, false)).toBeNull();
    page.registerScreen('mods', Probe);
    expect(page.shortcutPage(key('3', { ctrlKey: true }), true, false)).toBe('mods');
  });
});
