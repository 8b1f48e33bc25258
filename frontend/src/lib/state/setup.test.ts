import { beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, deferred, fail } from '../testing/fakeBackend';
import { freshPage, toastsOf, type Page } from '../testing/freshPage';

vi.mock('../transport', async () => (await import('../testing/fakeBackend')).transport);

let page: Page;
const SCHEMA = { modules: [{ id: 'zoom', name: 'Zoom', category: 'Utility' }] };

beforeEach(async () => {
  backend.reset();
  page = await freshPage();
});

const configPosts = () => backend.callsOf('me_post').filter((a) => a.path === '/v1/me/config');

describe('setup store', () => {
  it('reset starts over for an owner', () => {
    Object.assign(page.SetupStore, { loaded: true, error: 'x', none: true, config: { modules: {} }, modules: [{}], dirty: true, editing: { name: 'P', data: {} } });
    page.resetSetup('u1');
    expect(page.SetupStore).toMatchObject({ owner: 'u1', loaded: false, error: null, none: false, config: null, modules: [], dirty: false, editing: null });
  });

  it.each([
    ['an object', '{"modules":{"zoom":{"enabled":true}},"theme":"Neon"}', { modules: { zoom: { enabled: true } }, theme: 'Neon' }],
    ['an object without modules', '{"friends":{}}', { friends: {}, modules: {} }],
    ['modules that are no object', '{"modules":[1]}', { modules: {} }],
    ['a text that is no JSON', '{modules', null],
    ['a number', '5', null],
    ['an array', '[]', null],
    ['null', 'null', null],
    ['no text at all', undefined, null],
  ])('a configuration that is %s loads as such', async (_, config, expected) => {
    backend.answer('me_get', { config, schema: SCHEMA, saved: 1234, source: 'website' });
    Object.assign(page.SetupStore, { dirty: true, editing: { name: 'P', data: {} } });
    await page.loadSetup();
    expect(backend.callsOf('me_get')).toEqual([{ path: '/v1/me/config' }]);
    expect(page.SetupStore).toMatchObject({
      config: expected,
      none: expected === null,
      modules: SCHEMA.modules,
      saved: 1234,
      source: 'website',
      error: null,
      dirty: false,
      editing: null,
      loading: false,
      loaded: true,
    });
  });

  it('a schema that is no list gives no features', async () => {
    backend.answer('me_get', { config: '{}', schema: { modules: 'x' } });
    await page.loadSetup();
    expect(page.SetupStore.modules).toEqual([]);
  });

  // The back end's code tells "nothing saved" apart, whatever the sentence.
  it.each([
    ['No backup saved yet.', 'not-found', true, null],
    ['Not found on the Quarven website.', 'not-found', true, null],
    ['Nothing is saved.', 'not-found', true, null],
    ['Too many requests, slow down.', 'slow-down', false, 'Too many requests. Wait a minute and try again.'],
    ['Network down', undefined, false, 'Network down'],
    ['No backup, not found.', undefined, false, 'No backup, not found.'],
  ])('a load failing with "%s" (code %s) counts as no backup: %s', async (sentence, code, none, error) => {
    page.SetupStore.config = { modules: {} };
    backend.answer('me_get', fail(sentence, code));
    const loading = page.loadSetup();
    expect(page.SetupStore.loading).toBe(true);
    await loading;
    expect(page.SetupStore).toMatchObject({ none, error, loading: false, loaded: true, dirty: false });
    if (none) expect(page.SetupStore.config).toBeNull();
  });

  it('save sends the whole configuration as text, unknown keys untouched, then loads again', async () => {
    const text = '{"modules":{"zoom":{"enabled":true,"settings":{"fov":30}}},"hud":{"x":[1,2]},"loadProfile":"PvP"}';
    backend.answer('me_get', { config: text, schema: SCHEMA, saved: 1 }, { config: text, schema: SCHEMA, saved: 2 });
    await page.loadSetup();
    page.SetupStore.config!.modules.zoom.enabled = false;
    page.SetupStore.dirty = true;
    await page.saveSetup();
    const posts = configPosts();
    expect(posts).toHaveLength(1);
    expect(typeof (posts[0].body as { config: unknown }).config).toBe('string');
    expect(JSON.parse((posts[0].body as { config: string }).config)).toEqual({ ...JSON.parse(text), modules: { zoom: { enabled: false, settings: { fov: 30 } } } });
    expect(toastsOf(page)).toEqual([['ok', 'Saved', 'Your game picks it up within a few minutes.']]);
    expect(page.SetupStore).toMatchObject({ saved: 2, dirty: false, saving: false });
    expect(backend.callsOf('me_get')).toHaveLength(2);
  });

  it('a failed save keeps the changes and says so; no configuration or a running save sends nothing', async () => {
    await page.saveSetup();
    expect(configPosts()).toEqual([]);
    page.SetupStore.config = { modules: {} };
    page.SetupStore.dirty = true;
    const post = deferred();
    backend.answer('me_post', post.promise);
    const first = page.saveSetup();
    expect(page.SetupStore.saving).toBe(true);
    await page.saveSetup();
    post.reject(new Error('Network down'));
    await first;
    expect(configPosts()).toHaveLength(1);
    expect(toastsOf(page)).toEqual([['error', "Couldn't save your setup", 'Network down']]);
    expect(page.SetupStore).toMatchObject({ saving: false, dirty: true, config: { modules: {} } });
  });

  it('discard loads again, dropping the changes', async () => {
    backend.answer('me_get', { config: '{"modules":{}}' });
    page.SetupStore.config = { modules: { zoom: { enabled: true } } };
    page.SetupStore.dirty = true;
    await page.discardSetup();
    expect(page.SetupStore).toMatchObject({ config: { modules: {} }, dirty: false });
  });

  it("a change of player drops the old player's changes and answers asked for them", async () => {
    page.setSetupPlayer('a1');
    page.resetSetup('a1');
    const load = deferred();
    backend.answer('me_get', load.promise);
    const loading = page.loadSetup();
    page.setSetupPlayer('a1');
    expect(page.SetupStore.loading).toBe(true);
    page.setSetupPlayer('s2');
    expect(page.SetupStore).toMatchObject({ owner: null, player: 's2', loading: false, loaded: false, config: null });
    load.resolve({ config: '{"modules":{}}' });
    await loading;
    expect(page.SetupStore).toMatchObject({ config: null, loaded: false, none: false });
    // A dirty configuration of the one before is never sent under the new login.
    page.setSetupPlayer('a1');
    Object.assign(page.SetupStore, { config: { modules: {} }, dirty: true, loaded: true });
    page.setSetupPlayer('s2');
    await page.saveSetup();
    expect(configPosts()).toEqual([]);
  });
});

describe('setup editing', () => {
  const FEATURES = {
    zoom: { id: 'zoom', default: true },
    hud: { id: 'hud' },
  };
  const RANGE = { id: 'range', type: 'int', min: 0, max: 10, default: 4 };
  const ALPHA = { id: 'scale', type: 'float' };
  const TINT = { id: 'tint', type: 'color' };

  async function loaded(config: object) {
    backend.answer('me_get', { config: JSON.stringify(config), schema: SCHEMA });
    await page.loadSetup();
  }

  it('a feature without an entry follows its default; toggling writes the opposite', async () => {
    await loaded({ modules: { hud: { enabled: true } } });
    expect(page.featureEnabled(FEATURES.zoom)).toBe(true);
    expect(page.featureEnabled(FEATURES.hud)).toBe(true);
    expect(page.featureEnabled({ id: 'none' })).toBe(false);
    page.toggleFeature(FEATURES.zoom);
    expect(page.SetupStore.config!.modules.zoom).toEqual({ enabled: false });
    expect(page.SetupStore.dirty).toBe(true);
  });

  it('settings fall back to the default and are written only in their form', async () => {
    await loaded({ modules: { zoom: { enabled: true, settings: 'broken' } } });
    expect(page.settingValue(FEATURES.zoom, RANGE)).toBe(4);
    expect(page.setSetting(FEATURES.zoom, RANGE, 12.6)).toBe(true);
    expect(page.setSetting(FEATURES.hud, ALPHA, 0.12345)).toBe(true);
    expect(page.setSetting(FEATURES.hud, TINT, '#ffff0000')).toBe(true);
    expect(page.setSetting(FEATURES.hud, TINT, 'red; x')).toBe(false);
    expect(page.setSetting(FEATURES.hud, { id: 'side', type: 'enum', values: ['LEFT'] }, 'TOP')).toBe(false);
    expect(page.setSetting(FEATURES.hud, { id: 'blocks', type: 'words' }, ' a \n\n b ')).toBe(true);
    expect(page.SetupStore.config!.modules).toEqual({
      zoom: { enabled: true, settings: { range: 10 } },
      hud: { settings: { scale: 0.123, tint: '#FFFF0000', blocks: ['a', 'b'] } },
    });
    expect(page.settingValue(FEATURES.zoom, RANGE)).toBe(10);
  });

  it('names from outside never reach an object prototype', async () => {
    await loaded({ modules: {}, profiles: { P: '{}' } });
    page.toggleFeature({ id: '__proto__' });
    page.setSetting({ id: 'constructor' }, { id: '__proto__', type: 'bool' }, true);
    expect(({} as Record<string, unknown>).__proto__).toBe(Object.prototype);
    expect(({} as Record<string, unknown>).enabled).toBeUndefined();
    expect(page.SetupStore.config!.modules).toEqual({});
    expect((Object as unknown as Record<string, unknown>).settings).toBeUndefined();
    expect(page.renameProfile('P', '__proto__')).toBe('same');
    expect(page.profileNames()).toEqual(['P']);
    expect(page.featureEnabled({ id: 'toString' })).toBe(false);
  });

  it.each([
    ['a text that is no JSON', '{x', false],
    ['an array', '[1]', false],
    ['a missing profile', undefined, false],
    ['an object without modules', '{"theme":1}', true],
  ])('editing a profile that is %s answers %s', async (_, text, ok) => {
    await loaded({ modules: {}, profiles: text === undefined ? {} : { P: text } });
    expect(page.editProfile('P')).toBe(ok);
    if (ok) expect(page.SetupStore.editing).toEqual({ name: 'P', data: { theme: 1, modules: {} } });
    else expect(page.SetupStore.editing).toBeNull();
  });

  it('a toggle while editing a profile changes only that profile', async () => {
    const other = '{"modules":{"zoom":{"enabled":true}}}';
    await loaded({ modules: { zoom: { enabled: true } }, profiles: { P: '{"modules":{},"x":[1]}', Q: other } });
    expect(page.editProfile('P')).toBe(true);
    page.toggleFeature(FEATURES.hud);
    expect(page.SetupStore.dirty).toBe(true);
    expect(JSON.parse(page.SetupStore.config!.profiles.P)).toEqual({ modules: { hud: { enabled: true } }, x: [1] });
    expect(page.SetupStore.config!.profiles.Q).toBe(other);
    expect(page.SetupStore.config!.modules).toEqual({ zoom: { enabled: true } });
    page.stopEditing();
    expect(page.featureEnabled(FEATURES.hud)).toBe(false);
  });

  it('profiles: duplicate, rename, load next and delete', async () => {
    await loaded({ modules: {}, profiles: { P: '{"modules":{}}', b: '{}' }, loadProfile: 'P' });
    expect(page.profileNames()).toEqual(['b', 'P']);
    expect(page.duplicateProfile('P')).toBe('P copy');
    expect(page.duplicateProfile('P')).toBe('P copy 2');
    expect(page.SetupStore.config!.profiles['P copy 2']).toBe('{"modules":{}}');
    expect(page.editProfile('P')).toBe(true);
    expect(page.renameProfile('P', '  ')).toBe('same');
    expect(page.renameProfile('P', 'P ')).toBe('same');
    expect(page.renameProfile('P', 'b')).toBe('taken');
    expect(toastsOf(page)).toEqual([['error', null, 'That name is taken.']]);
    expect(page.renameProfile('P', ' PvP ')).toBe('renamed');
    expect(page.SetupStore.config).toMatchObject({ loadProfile: 'PvP' });
    expect(page.SetupStore.editing!.name).toBe('PvP');
    expect(page.profileNames()).toEqual(['b', 'P copy', 'P copy 2', 'PvP']);
    page.loadProfileNext('b');
    expect(page.SetupStore.config!.loadProfile).toBe('b');
    expect(toastsOf(page).at(-1)).toEqual(['info', null, 'Save, and your game switches to b.']);
    page.deleteProfile('b');
    page.deleteProfile('PvP');
    expect(page.SetupStore.config!.profiles).toEqual({ 'P copy': '{"modules":{}}', 'P copy 2': '{"modules":{}}' });
    expect('loadProfile' in page.SetupStore.config!).toBe(false);
    expect(page.SetupStore.editing).toBeNull();
  });

  it('in-game friends: looked up by name, added as answered, removed', async () => {
    await loaded({ modules: {} });
    backend.answer('me_get', { uuid: 'u-ab', name: 'AB' });
    expect(await page.addGameFriend(' ab ')).toBe(true);
    expect(backend.callsOf('me_get').at(-1)).toEqual({ path: '/v1/me/lookup-name?name=ab' });
    expect(page.SetupStore.config!.friends).toEqual({ 'u-ab': 'AB' });
    expect(page.SetupStore.dirty).toBe(true);
    expect(await page.addGameFriend('a-b')).toBe(false);
    backend.answer('me_get', fail('Not found'));
    expect(await page.addGameFriend('Zed')).toBe(false);
    expect(backend.callsOf('me_get')).toHaveLength(3);
    expect(toastsOf(page)).toEqual([
      ['ok', null, 'AB added. Save to keep it.'],
      ['error', null, "That isn't a Minecraft name."],
      ['error', null, 'No Minecraft player called Zed.'],
    ]);
    page.removeGameFriend('u-ab');
    expect(page.gameFriends()).toEqual([]);
  });

  it('a save after edits keeps unknown keys and fields', async () => {
    const config = { modules: { zoom: { enabled: false, future: { a: 1 } } }, theme: { x: [1, 'y'] } };
    await loaded(config);
    backend.answer('me_get', { config: '{}' });
    page.toggleFeature(FEATURES.zoom);
    await page.saveSetup();
    const sent = JSON.parse((configPosts()[0].body as { config: string }).config);
    expect(sent).toEqual({ modules: { zoom: { enabled: true, future: { a: 1 } } }, theme: { x: [1, 'y'] } });
  });
});
