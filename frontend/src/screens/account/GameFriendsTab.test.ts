import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, deferred, fail, type Answer } from '../../lib/testing/fakeBackend';
import { freshPage, settle, showScreen, toastsOf, $, $$, text, type Page } from '../../lib/testing/freshPage';

vi.mock('../../lib/transport', async () => (await import('../../lib/testing/fakeBackend')).transport);

let gfPage: Page;
let gfClose: (() => void) | null = null;
let gfLookups: Record<string, Answer>;
const GF_CONFIG = '{"modules":{},"friends":{"u1":"zoe","u2":"Émile","u3":"Bob <b>"}}';

beforeEach(async () => {
  backend.reset();
  vi.useFakeTimers();
  gfLookups = {};
  backend.route('me_get', (a) => {
    const path = String(a.path);
    if (path === '/v1/me/config') return { config: GF_CONFIG };
    return Object.hasOwn(gfLookups, path) ? gfLookups[path] : fail('Not found');
  });
  gfPage = await freshPage();
});
afterEach(() => {
  gfClose?.();
  gfClose = null;
  vi.useRealTimers();
});

async function gfShow() {
  await gfPage.loadSetup();
  const { default: GameFriendsTab } = await import('./GameFriendsTab.svelte');
  gfClose = await showScreen(GameFriendsTab);
}
const gfField = () => $('[data-friend-name]') as HTMLInputElement;
const gfAdd = () => $('[data-add]') as HTMLButtonElement;
const gfType = async (value: string) => {
  gfField().value = value;
  gfField().dispatchEvent(new Event('input', { bubbles: true }));
  await settle();
};
const gfSubmit = async () => {
  gfField().form!.requestSubmit();
  await settle();
  await settle();
};
const gfLookupPaths = () => backend.callsOf('me_get').map((a) => String(a.path)).filter((p) => p.startsWith('/v1/me/lookup'));

describe('in-game friends tab', () => {
  it('lists friends by name and removes one; the Quarven friends button goes to Friends', async () => {
    await gfShow();
    expect($$('[data-friend] [data-name]').map(text)).toEqual(['Bob <b>', 'Émile', 'zoe']);
    ($('[data-friend="u2"] [data-remove]') as HTMLElement).click();
    await settle();
    expect($$('[data-friend] [data-name]').map(text)).toEqual(['Bob <b>', 'zoe']);
    expect(gfPage.SetupStore.dirty).toBe(true);
    ($('[data-quarven-friends]') as HTMLElement).click();
    expect(gfPage.AppState.page).toBe('friends');
  });

  it('adds a looked-up player by Enter; the button waits while looking up and for a name', async () => {
    await gfShow();
    expect(gfAdd().disabled).toBe(true);
    const lookup = deferred();
    gfLookups['/v1/me/lookup-name?name=ab'] = lookup.promise;
    await gfType(' ab ');
    expect(gfAdd().disabled).toBe(false);
    await gfSubmit();
    expect(gfAdd().disabled).toBe(true);
    expect($('[data-add] .spinner')).not.toBeNull();
    lookup.resolve({ uuid: 'u9', name: 'AB' });
    await settle();
    await settle();
    expect(gfField().value).toBe('');
    expect(gfPage.SetupStore.config!.friends.u9).toBe('AB');
    expect(gfPage.SetupStore.dirty).toBe(true);
    expect(toastsOf(gfPage)).toEqual([['ok', null, 'AB added. Save to keep it.']]);
    expect($$('[data-friend] [data-name]').map(text)).toContain('AB');
  });

  it.each([
    ['a-b', "That isn't a Minecraft name.", []],
    ['Zed', 'No Minecraft player called Zed.', ['/v1/me/lookup-name?name=Zed']],
  ])('"%s" is refused with "%s"', async (name, message, paths) => {
    await gfShow();
    await gfType(name);
    await gfSubmit();
    expect(gfLookupPaths()).toEqual(paths);
    expect(toastsOf(gfPage)).toEqual([['error', null, message]]);
    expect(gfField().value).toBe(name);
    expect(gfPage.SetupStore.dirty).toBe(false);
  });
});
