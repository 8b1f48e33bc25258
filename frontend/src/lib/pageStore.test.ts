// The page's own settings kept by the back end: the old browser storage moved over once, reads
// from the record, and each change sent, in order and without a change lost.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, deferred } from './testing/fakeBackend';

vi.mock('./transport', async () => (await import('./testing/fakeBackend')).transport);

beforeEach(() => {
  backend.reset();
  vi.resetModules();
});

const store = () => import('./pageStore');
const saves = () => backend.callsOf('plugin:page-store|save').map((a) => a.changes);

describe('the page store', () => {
  it('moves the browser storage over once, then answers from the record and sends each change', async () => {
    localStorage.setItem('quarven.language', 'fr');
    localStorage.setItem('quarven.tour.done', '1');
    localStorage.setItem('someone.else', 'kept');
    backend.answer('plugin:page-store|load', { values: {}, saved: false });
    const s = await store();
    await s.loadPageStore();
    expect(saves()).toEqual([{ 'quarven.language': 'fr', 'quarven.tour.done': '1' }]);
    expect([localStorage.getItem('quarven.language'), localStorage.getItem('someone.else')]).toEqual([null, 'kept']);
    expect(s.storeGet('quarven.language')).toBe('fr');

    // Changes made while one is on its way go together next; nothing is lost or reordered.
    const first = deferred();
    backend.answer('plugin:page-store|save', first.promise, null);
    s.storeSet('quarven.language', 'de');
    s.storeSet('quarven.reduceMotion', '1');
    s.storeRemove('quarven.tour.done');
    s.storeSet('quarven.reduceMotion', '0');
    s.storeSet('quarven.language', 'de');
    expect(s.storeGet('quarven.reduceMotion')).toBe('0');
    expect(s.storeGet('quarven.tour.done')).toBeNull();
    first.resolve(null);
    await s.pageStoreSent();
    expect(saves().slice(1)).toEqual([{ 'quarven.language': 'de' }, { 'quarven.reduceMotion': '0', 'quarven.tour.done': null }]);
    expect(localStorage.getItem('quarven.reduceMotion')).toBeNull();
  });

  it('a record already kept is read as it is, and the browser storage is left alone', async () => {
    localStorage.setItem('quarven.language', 'fr');
    backend.answer('plugin:page-store|load', { values: { 'quarven.language': 'de' }, saved: true });
    const s = await store();
    await s.loadPageStore();
    expect(s.storeGet('quarven.language')).toBe('de');
    expect(saves()).toEqual([]);
    expect(localStorage.getItem('quarven.language')).toBe('fr');
  });
});
