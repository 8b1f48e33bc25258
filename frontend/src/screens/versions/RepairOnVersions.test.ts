import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, deferred } from '../../lib/testing/fakeBackend';
import { freshPage, settle, showScreen, $ } from '../../lib/testing/freshPage';

vi.mock('../../lib/transport', async () => (await import('../../lib/testing/fakeBackend')).transport);

const REPAIR_LIST = {
  recommended: ['1.21.1'],
  quarvenVersion: '2.3.0',
  versions: [
    { mc: '1.21.1', quarvenFile: 'quarven-2.3.0+1.21.1.jar', installed: true },
    { mc: '1.20.1', quarvenFile: 'quarven-2.3.0+1.20.1.jar', installed: true },
  ],
  instances: [{ id: '1.21.1@pvp', mc: '1.21.1', name: 'PvP', quarven: true, installed: true }],
};

async function repairVersionsPage() {
  const page = await freshPage();
  const repair = await import('../../lib/state/repair.svelte');
  const { default: RepairDialog } = await import('../../components/RepairDialog.svelte');
  page.registerDialog('repair', RepairDialog);
  page.AppState.auth = { loggedIn: true, profile: { id: 'a1', name: 'Alex' } };
  page.AppState.page = 'versions';
  await repair.watchRepairAndTray();
  return { ...page, ...repair };
}

let p: Awaited<ReturnType<typeof repairVersionsPage>>;
let leave: (() => void) | null = null;

async function visit() {
  const { default: VersionsPage } = await import('./VersionsPage.svelte');
  leave = await showScreen(VersionsPage);
}

beforeEach(async () => {
  backend.reset();
  localStorage.clear();
  vi.useFakeTimers();
  backend.answer('list_versions', structuredClone(REPAIR_LIST));
  backend.answer('get_settings', { lastVersion: '1.21.1' });
  backend.answer('cloud_backup_info', { exists: false });
  p = await repairVersionsPage();
});
afterEach(() => {
  leave?.();
  leave = null;
  vi.clearAllTimers();
  vi.useRealTimers();
});

const squash = (el: Element | null) => el?.textContent?.replace(/\s+/g, ' ').trim() ?? '';
const card = (key: string) => $(`[data-entry="${key}"]`)!;
const dialog = () => $('[role="dialog"]');
const repairEntry = () => $('[data-action="repair"]') as HTMLButtonElement | null;

async function openMenu(key: string) {
  ($('[data-act="more"]', card(key)) as HTMLButtonElement).click();
  await settle();
}

async function startFromMenu(key: string) {
  await openMenu(key);
  repairEntry()!.click();
  await settle();
  ($('[data-repair-start]') as HTMLButtonElement).click();
  await settle();
}

describe('repair on the versions page', () => {
  it('the menu opens the dialog; while it runs the card has a repairing button that opens it again', async () => {
    const answer = deferred();
    backend.answer('repair', answer.promise);
    await visit();
    await startFromMenu('1.21.1@pvp');
    expect(backend.callsOf('repair')).toEqual([{ mc: '1.21.1@pvp' }]);
    expect(squash($('h2', dialog()!))).toBe('Repair 1.21.1 · PvP');
    ($('footer .btn.ghost', dialog()!) as HTMLButtonElement).click();
    await vi.advanceTimersByTimeAsync(400);
    expect(dialog()).toBeNull();

    const button = $('[data-badge="repairing"]', card('1.21.1@pvp'))!;
    expect([button.tagName, squash(button), !!$('.spinner', button)]).toEqual(['BUTTON', 'Repairing', true]);
    expect([$('[data-badge="repairing"]', card('1.21.1')), $('[data-badge="repairing"]', card('1.20.1'))]).toEqual([null, null]);
    button.click();
    await settle();
    expect($('[data-repair="running"]', dialog()!)).not.toBeNull();

    answer.resolve({ checked: 3, fixed: 0 });
    await settle();
    expect($('[data-badge="repairing"]')).toBeNull();
  });

  it('the repair entry of other installations waits while one is repaired', async () => {
    const answer = deferred();
    backend.answer('repair', answer.promise);
    await visit();
    await startFromMenu('1.21.1');
    p.closeRepair();
    await settle();
    const entry = async (key: string) => {
      await openMenu(key);
      const e = repairEntry()!;
      const seen = [e.disabled, e.title];
      await openMenu(key);
      return seen;
    };
    const hint = 'Checks every game file and downloads broken or missing ones again';
    expect([await entry('1.21.1'), await entry('1.20.1'), await entry('1.21.1@pvp')]).toEqual([
      [false, hint],
      [true, hint],
      [true, hint],
    ]);
    answer.resolve({ checked: 3, fixed: 0 });
    await settle();
    expect(await entry('1.20.1')).toEqual([false, hint]);
  });

  it('leaving the page with the dialog open: the result comes without a toast and the dialog is there on return', async () => {
    const answer = deferred();
    backend.answer('repair', answer.promise);
    await visit();
    await startFromMenu('1.21.1');
    leave!();
    leave = null;
    expect(dialog()).toBeNull();
    answer.resolve({ checked: 3400, fixed: 3 });
    await settle();
    expect([p.toasts.length, p.RepairState.open]).toEqual([0, true]);
    await visit();
    expect([squash($('h3', dialog()!)), squash($('[data-figure="fixed"]', dialog()!))]).toEqual(['Repaired', '3 Fixed']);
  });
});
