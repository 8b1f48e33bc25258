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

  it.each([
    ['No backup saved yet.', true, null],
    ['Not found on the Quarven website.', true, null],
    ['Too many requests, slow down.', false, 'Too many requests. Wait a minute and try again.'],
    ['Network down', false, 'Network down'],
  ])('a load failing with "%s" counts as no backup: %s', async (sentence, none, error) => {
    page.SetupStore.config = { modules: {} };
    backend.answer('me_get', fail(sentence));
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
