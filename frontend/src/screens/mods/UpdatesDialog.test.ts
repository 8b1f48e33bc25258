import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, deferred, fail } from '../../lib/testing/fakeBackend';
import { freshPage, settle, showScreen, toastsOf, $, $$, text } from '../../lib/testing/freshPage';

vi.mock('../../lib/transport', async () => (await import('../../lib/testing/fakeBackend')).transport);

const MC = '1.21.1';
const NOW = new Date('2026-06-01T12:00:00Z').getTime();
const item = (key: string, name: string, extra: Record<string, unknown> = {}) => ({
  key,
  kind: 'mod',
  name,
  iconUrl: '',
  enabled: true,
  from: '1.0',
  to: '1.1',
  ...extra,
});
const SODIUM = item('m:sodium', 'Sodium');
const IRIS = item('m:iris', 'Iris', { from: '', to: '1.8', enabled: false });
const BSL = item('s:bsl', 'BSL', { kind: 'shader', from: 'v8', to: 'v9' });

let close: (() => void) | null = null;
let page: Awaited<ReturnType<typeof freshPage>>;
let changed = 0;
let closes = 0;

async function open() {
  page = await freshPage();
  close?.();
  const { default: UpdatesDialog } = await import('./UpdatesDialog.svelte');
  changed = 0;
  closes = 0;
  close = await showScreen(UpdatesDialog, {
    mc: MC,
    onclose: () => closes++,
    onchanged: () => changed++,
  });
  await flush();
}

const flush = async () => {
  await settle();
  await settle();
};
const rows = () => $$('[data-item]').map((r) => r.getAttribute('data-item'));
const updateOf = (key: string) => $(`[data-item="${key}"] [data-act="update"]`) as HTMLButtonElement;
async function click(el: Element | null) {
  (el as HTMLElement).click();
  await flush();
}
const asked = () => backend.calls.map((c) => c.cmd).filter((c) => c.startsWith('updates_'));

beforeEach(() => {
  backend.reset();
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  backend.answer('updates_check', [SODIUM, IRIS]);
  backend.answer('updates_undo_info', null);
  backend.answer('updates_apply', { updated: [], failed: [] });
  backend.answer('updates_undo', null);
});
afterEach(() => {
  close?.();
  close = null;
  vi.clearAllTimers();
  vi.useRealTimers();
});

describe('updates: the list', () => {
  it('rows with their version lines, kind and Off badge; "Update all 2"', async () => {
    await open();
    expect(rows()).toEqual(['m:sodium', 'm:iris']);
    expect($$('[data-version]').map(text)).toEqual(['1.0 → 1.1', 'New version 1.8']);
    expect(text($('[data-item="m:iris"] [data-off]'))).toBe('Off');
    expect($('[data-item="m:sodium"] [data-off]')).toBeNull();
    expect($('[data-item="m:iris"]')!.classList.contains('off')).toBe(true);
    expect(text($('[data-update-all]'))).toBe('Update all 2');
  });

  it('looking, a failed check with retry, and everything current', async () => {
    const later = deferred();
    backend.answer('updates_check', later.promise);
    await open();
    expect(text($('[data-looking]'))).toBe('Looking on Modrinth…');
    expect($$('[data-placeholder]')).toHaveLength(3);
    later.resolve(fail('Modrinth is down'));
    await flush();
    expect(text($('[data-check-error]'))).toBe("Couldn't check for updates Modrinth is down Try again");
    backend.answer('updates_check', []);
    await click($('[data-check-error] button'));
    expect(text($('[data-all-current]'))).toBe("Everything is up to date There's no newer version of anything the launcher added.");
    expect($('[data-update-all]')).toBeNull();
  });

  it.each([
    ['this instance running', MC, 'running', true],
    ['another instance preparing', '1.20.1', 'preparing', true],
    ['another instance checking', '1.20.1', 'checking', true],
    ['another instance running', '1.20.1', 'running', false],
  ])('locked with %s', async (_n, gameMc, phase, locked) => {
    backend.answer('updates_undo_info', NOW - 60_000);
    await open();
    Object.assign(page.GameState, { mc: gameMc, phase });
    await flush();
    expect(!!$('[data-locked]')).toBe(locked);
    expect([updateOf('m:sodium').disabled, ($('[data-update-all]') as HTMLButtonElement).disabled, ($('[data-undo]') as HTMLButtonElement).disabled]).toEqual([
      locked,
      locked,
      locked,
    ]);
  });
});

describe('updates: updating', () => {
  it('one item: "Update 1", and updating it alone names it', async () => {
    backend.answer('updates_check', [SODIUM]);
    backend.answer('updates_apply', { updated: ['Sodium'], failed: [] });
    await open();
    expect(text($('[data-update-all]'))).toBe('Update 1');
    await click(updateOf('m:sodium'));
    expect(backend.callsOf('updates_apply')).toEqual([{ mc: MC, keys: ['m:sodium'] }]);
    expect(toastsOf(page)).toEqual([['ok', 'Updated', 'Sodium is up to date.']]);
  });

  it('toasts by the answer: several, failures together with success, every one failed, nothing left', async () => {
    const cases: [unknown, string[][]][] = [
      [{ updated: ['A', 'B'], failed: [] }, [['ok', 'Updated', '2 updates installed.']]],
      [
        { updated: ['A', 'B'], failed: ['C'] },
        [
          ['ok', 'Updated', '2 updates installed.'],
          ['error', 'Some updates failed', 'Kept as it was: C. Try again in a moment.'],
        ],
      ],
      [{ updated: [], failed: ['a', 'b'] }, [['error', 'Some updates failed', 'Kept as it was: a, b. Try again in a moment.']]],
      [{ updated: [], failed: [] }, [['info', null as never, 'Nothing to update anymore.']]],
      [fail('Disk full'), [['error', 'Some updates failed', 'Disk full']]],
    ];
    for (const [answer, toasts] of cases) {
      backend.answer('updates_apply', answer);
      await open();
      await click($('[data-update-all]'));
      expect(toastsOf(page)).toEqual(toasts);
      expect(backend.callsOf('updates_apply').at(-1)).toEqual({ mc: MC, keys: null });
      // The list is back after the run.
      expect(rows()).toEqual(['m:sodium', 'm:iris']);
    }
  });

  it('after an update: onchanged, a check, then the undo time, in that order; no close while it runs', async () => {
    const apply = deferred();
    backend.answer('updates_apply', apply.promise);
    await open();
    const from = backend.calls.length;
    await click($('[data-update-all]'));
    expect($('[data-update-all] .spinner')).not.toBeNull();
    expect(($('[data-close]') as HTMLButtonElement).disabled).toBe(true);
    document.querySelector<HTMLElement>('.modal')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    await click($('.scrim'));
    expect(closes).toBe(0);
    backend.answer('updates_undo_info', NOW - 5 * 60_000);
    apply.resolve({ updated: ['Sodium'], failed: [] });
    await flush();
    const after = backend.calls.slice(from).map((c) => c.cmd).filter((c) => c.startsWith('updates_'));
    expect(after).toEqual(['updates_apply', 'updates_check', 'updates_undo_info']);
    expect(changed).toBe(1);
    expect($('[data-undo]')!.title).toBe('Updated 5 minutes ago');
    await click($('[data-close]'));
    expect(closes).toBe(1);
  });
});

describe('updates: undo', () => {
  it('asks by a second press in time, then undoes, reloads and hides the button', async () => {
    backend.answer('updates_undo_info', NOW - 60_000);
    await open();
    await click($('[data-undo]'));
    expect(backend.callsOf('updates_undo')).toHaveLength(0);
    expect(toastsOf(page)).toEqual([['info', null, 'Press again to undo']]);
    // The hint and the armed look go when the second press stops counting; a press after that
    // only asks again.
    vi.advanceTimersByTime(2_999);
    expect($('[data-undo]')!.classList.contains('armed')).toBe(true);
    vi.advanceTimersByTime(1);
    await settle();
    expect([toastsOf(page), $('[data-undo]')!.classList.contains('armed')]).toEqual([[], false]);
    await click($('[data-undo]'));
    expect(backend.callsOf('updates_undo')).toHaveLength(0);
    const checks = backend.callsOf('updates_check').length;
    await click($('[data-undo]'));
    expect(backend.callsOf('updates_undo')).toEqual([{ mc: MC }]);
    expect(toastsOf(page).at(-1)).toEqual(['ok', null, 'Back to the files from before the update.']);
    expect(changed).toBe(1);
    expect(backend.callsOf('updates_check')).toHaveLength(checks + 1);
    expect($('[data-undo]')).toBeNull();
  });

  it('a failing undo is titled; a failing undo-time request hides the button', async () => {
    backend.answer('updates_undo_info', NOW - 60_000);
    backend.answer('updates_undo', fail('Snapshot is gone'));
    await open();
    await click($('[data-undo]'));
    await click($('[data-undo]'));
    expect(toastsOf(page).at(-1)).toEqual(['error', "Couldn't undo the update", 'Snapshot is gone']);
    expect(changed).toBe(0);

    backend.answer('updates_undo_info', fail('no disk'));
    await open();
    expect($('[data-undo]')).toBeNull();
    expect(asked()).toContain('updates_undo_info');
  });
});
