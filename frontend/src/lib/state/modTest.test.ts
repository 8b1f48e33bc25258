import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, deferred, fail } from '../testing/fakeBackend';
import { freshPage, settle } from '../testing/freshPage';

vi.mock('../transport', async () => (await import('../testing/fakeBackend')).transport);

const FIND = { kind: 'find', suspects: 12, testsLeft: 4, result: null, culprits: [] };
const SAFE = { kind: 'safe', suspects: 0, testsLeft: 0, result: null, culprits: [] };

async function tester() {
  const page = await freshPage();
  return { ...page, ...(await import('./modTest.svelte')) };
}

beforeEach(() => {
  backend.reset();
  vi.useFakeTimers();
});
afterEach(() => {
  vi.clearAllTimers();
  vi.useRealTimers();
});

describe('ModTestState', () => {
  it('refresh stores the status of the key; null and a failing status show nothing', async () => {
    const t = await tester();
    backend.route('modtest_status', ({ mc }) => (mc === 'a' ? FIND : fail('Broken.')));
    await t.refreshModTest('a');
    expect([t.ModTestState.mc, t.ModTestState.view]).toEqual(['a', FIND]);
    await t.refreshModTest('b');
    expect([t.ModTestState.mc, t.ModTestState.view]).toEqual(['b', null]);
    await t.refreshModTest('a');
    await t.refreshModTest(null);
    expect([t.ModTestState.mc, t.ModTestState.view]).toEqual([null, null]);
    expect(backend.callsOf('modtest_status')).toEqual([{ mc: 'a' }, { mc: 'b' }, { mc: 'a' }]);
  });

  it('the runner sends the record key, keeps the view on failure and toasts the sentence', async () => {
    const t = await tester();
    backend.answer('modtest_start', FIND);
    await t.startModTest('a', 'find');
    backend.answer('modtest_answer', fail('The game is running.'));
    const answering = t.answerModTest(true);
    expect(t.ModTestState.busy).toBe(true);
    await answering;
    expect(t.ModTestState).toMatchObject({ mc: 'a', view: FIND, busy: false });
    expect(t.toasts.map((x) => [x.kind, x.text])).toEqual([['error', 'The game is running.']]);
    backend.answer('modtest_stop', { ignored: true });
    await t.stopModTest(true);
    expect(t.ModTestState.view).toBeNull();
    expect(backend.calls.filter((c) => c.cmd.startsWith('modtest_')).map((c) => [c.cmd, c.args])).toEqual([
      ['modtest_start', { mc: 'a', kind: 'find' }],
      ['modtest_answer', { mc: 'a', crashed: true }],
      ['modtest_stop', { mc: 'a', keepOff: true }],
    ]);
  });

  it('refreshes for A then B settled in reverse keep B', async () => {
    const t = await tester();
    const a = deferred();
    const b = deferred();
    backend.route('modtest_status', ({ mc }) => (mc === 'a' ? a.promise : b.promise));
    const first = t.refreshModTest('a');
    const second = t.refreshModTest('b');
    b.resolve(null);
    await second;
    a.resolve(FIND);
    await first;
    expect([t.ModTestState.mc, t.ModTestState.view]).toEqual(['b', null]);
  });

  it('a start for A answering after a refresh for B leaves B alone', async () => {
    const t = await tester();
    const started = deferred();
    backend.answer('modtest_start', started.promise);
    backend.answer('modtest_status', SAFE);
    const starting = t.startModTest('a', 'find');
    await t.refreshModTest('b');
    started.resolve(FIND);
    await starting;
    expect([t.ModTestState.mc, t.ModTestState.view]).toEqual(['b', SAFE]);
  });

  it('an older status answering after the start of the same key is dropped', async () => {
    const t = await tester();
    const status = deferred();
    backend.answer('modtest_status', status.promise);
    backend.answer('modtest_start', FIND);
    const refreshing = t.refreshModTest('a');
    await t.startModTest('a', 'find');
    status.resolve(null);
    await refreshing;
    await settle();
    expect(t.ModTestState.view).toEqual(FIND);
  });
});
