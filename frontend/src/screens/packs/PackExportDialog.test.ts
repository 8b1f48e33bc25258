import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, deferred, fail } from '../../lib/testing/fakeBackend';
import { freshPage, settle, showScreen, toastsOf, $, $$, text } from '../../lib/testing/freshPage';
import type { ExportPlan, ExportScan } from '../../lib/generated/records/instance_pack';

vi.mock('../../lib/transport', async () => (await import('../../lib/testing/fakeBackend')).transport);

const PX_ID = '1.21.1@fun';
const PX_VERSIONS = {
  recommended: ['1.21.1'],
  versions: [{ mc: '1.21.1', installed: true }],
  instances: [{ id: PX_ID, mc: '1.21.1', name: 'Fun', installed: true }],
};
const PX_SCAN: ExportScan = {
  name: 'Fun <b>',
  items: [
    { item: 'mods', count: 3, size: 2_000_000 },
    { item: 'resourcePacks', count: 0, size: 0 },
    { item: 'options', count: 1, size: 999_999 },
    { item: 'worlds', count: 2, size: 5_000_000 },
    { item: 'screenshots', count: 4, size: 1_000_000 },
    { item: 'quarven', count: 1, size: 1_000_000 },
  ],
  worlds: [
    { folder: 'Alpha <i>', size: 3_000_000 },
    { folder: 'Beta', size: 2_000_000 },
  ],
  builtin: 2,
};
const PX_PLAN: ExportPlan = {
  linked: 3,
  lookupFailed: true,
  custom: [
    { path: 'mods/secret-mod.jar', item: 'mods', size: 2048 },
    { path: 'shaderpacks/Glow <x>.zip', item: 'shaderPacks', size: 10 },
  ],
};
const PX_DONE = { path: '/home/ada/Fun.zip', size: 2_500_000, linked: 3, files: 7 };

let pxHide: (() => void) | null = null;
let pxCloses = 0;

async function pxPage() {
  const page = await freshPage();
  page.AppState.versions = structuredClone(PX_VERSIONS);
  return { ...page, ...(await import('../../lib/state/packJob.svelte')) };
}
let p: Awaited<ReturnType<typeof pxPage>>;

beforeEach(async () => {
  backend.reset();
  vi.useFakeTimers();
  p = await pxPage();
  pxCloses = 0;
});
afterEach(() => {
  pxHide?.();
  pxHide = null;
  vi.clearAllTimers();
  vi.useRealTimers();
});

async function open(scan: unknown = PX_SCAN) {
  backend.answer('instance_pack_scan', scan);
  const { default: Dialog } = await import('./PackExportDialog.svelte');
  pxHide = await showScreen(Dialog, { id: PX_ID, onclose: () => pxCloses++ });
}

const dialog = () => $('[role="dialog"]')!;
const phase = () => $('[data-phase]')!.dataset.phase;
const footer = () =>
  $$('footer button', dialog()).map(
    (b) => `${text(b)}${(b as HTMLButtonElement).disabled ? ' (off)' : ''}${b.title ? ` [${b.title}]` : ''}`,
  );
const press = async (label: string) => {
  const button = $$('button', dialog()).find((b) => text(b) === label);
  if (!button) throw new Error(`no button ${label}: ${$$('button', dialog()).map(text).join(' | ')}`);
  button.click();
  await settle();
};
const row = (item: string) => $(`[data-item="${item}"]`)!;
const tick = async (item: string) => {
  ($('input', row(item)) as HTMLInputElement).click();
  await settle();
};
const tickWorld = async (folder: string) => {
  ($(`[data-world="${folder}"] input`) as HTMLInputElement).click();
  await settle();
};
const saveDialogs = () => backend.callsOf('plugin:dialog|save');

describe('PackExportDialog, choosing', () => {
  it('lists the scan with its found texts, ticks the usual items and sums them up', async () => {
    await open();
    expect([text($('h2', dialog())), text($('.subtitle', dialog())), dialog().style.width]).toEqual([
      'Export 1.21.1 · Fun',
      'Pick what goes into the file. Accounts, logs and caches never do.',
      '680px',
    ]);
    const read = (r: HTMLElement) => {
      const box = $('input', r) as HTMLInputElement;
      return [r.dataset.item, box.checked, box.disabled, r.classList.contains('dim'), text($('[data-found]', r))];
    };
    expect($$('[data-item]').map(read)).toEqual([
      ['mods', true, false, false, '3 mods · 1.9 MB'],
      ['resourcePacks', false, true, true, 'Nothing found'],
      ['options', true, false, false, '1 setting'],
      ['worlds', false, false, false, '2 worlds · 4.8 MB'],
      ['screenshots', false, false, false, '4 screenshots · 977 KB'],
      ['quarven', true, false, false, 'Found · 977 KB'],
    ]);
    expect(text($('[data-links-note]'))).toBe(
      "The file is a Modrinth pack, so other launchers can import it too. Those of the launcher's own 2 mods that Modrinth has go in as links. Quarven Launcher puts all of them back on import.",
    );
    await tick('mods');
    expect(text($('[data-links-note]'))).toBe(
      "The file is a Modrinth pack, so other launchers can import it too. The launcher's own 2 mods stay out of the file: Quarven Launcher puts them back on import, other launchers don't.",
    );
    await tick('mods');
    expect([text($('[data-picked]')), footer()]).toEqual(['3 items · 3.8 MB', ['Cancel', 'Save as…']]);
    await press('Cancel');
    expect(pxCloses).toBe(1);
  });

  it('ticking worlds ticks every world; with none left it is out of the count and of what is sent', async () => {
    await open();
    expect($('[data-worlds]')).toBeNull();
    await tick('worlds');
    expect($$('[data-world]').map((w) => [text(w), ($('input', w) as HTMLInputElement).checked])).toEqual([
      ['Alpha <i> 2.9 MB', true],
      ['Beta 1.9 MB', true],
    ]);
    expect(text($('[data-picked]'))).toBe('4 items · 8.6 MB');
    await tickWorld('Alpha <i>');
    await tickWorld('Beta');
    expect([($('input', row('worlds')) as HTMLInputElement).checked, text($('[data-picked]'))]).toEqual([true, '3 items · 3.8 MB']);
    backend.answer('instance_pack_plan', fail('stop here'));
    await press('Save as…');
    await tickWorld('Beta');
    await press('Save as…');
    expect(backend.callsOf('instance_pack_plan')).toEqual([
      { id: PX_ID, items: ['mods', 'options', 'quarven'], worlds: [] },
      { id: PX_ID, items: ['mods', 'options', 'worlds', 'quarven'], worlds: ['Beta'] },
    ]);
    // Unticked and ticked again, the worlds keep their own ticks.
    await tick('worlds');
    await tick('worlds');
    expect($$('[data-world] input').map((b) => (b as HTMLInputElement).checked)).toEqual([false, true]);
  });

  it('with this instance running, worlds block the export and say why; without them it goes on', async () => {
    await open();
    Object.assign(p.GameState, { mc: PX_ID, phase: 'running' });
    await tick('worlds');
    expect([text($('[data-notice="closeGame"]')), footer()]).toEqual(['Close the game to export worlds.', ['Cancel', 'Save as… (off)']]);
    Object.assign(p.GameState, { mc: '1.21.1', phase: 'running' });
    await settle();
    expect([$('[data-notice="closeGame"]'), footer()]).toEqual([null, ['Cancel', 'Save as…']]);
    Object.assign(p.GameState, { mc: PX_ID });
    await tick('worlds');
    expect([$('[data-notice="closeGame"]'), footer()]).toEqual([null, ['Cancel', 'Save as…']]);
    backend.answer('instance_pack_plan', { linked: 0, custom: [], lookupFailed: false });
    await press('Save as…');
    expect(backend.callsOf('instance_pack_plan')).toHaveLength(1);
  });

  it('nothing to send disables Save as…; a failed scan shows its sentence and tries again', async () => {
    await open(fail('The instance folder is gone.'));
    expect(text($('[data-notice="scanError"]'))).toBe("Couldn't read the instance The instance folder is gone. Try again");
    backend.answer('instance_pack_scan', { ...PX_SCAN, builtin: 0 });
    await press('Try again');
    expect([backend.callsOf('instance_pack_scan'), text($('[data-links-note]'))]).toEqual([
      [{ id: PX_ID }, { id: PX_ID }],
      'The file is a Modrinth pack, so other launchers can import it too.',
    ]);
    for (const item of ['mods', 'options', 'quarven']) await tick(item);
    expect([text($('[data-picked]')), footer()]).toEqual(['', ['Cancel', 'Save as… (off)']]);
  });
});

describe('PackExportDialog, plan and save', () => {
  it('a plan without custom files goes straight to the save dialog; failures toast and stay', async () => {
    await open();
    const plan = deferred();
    backend.answer('instance_pack_plan', plan.promise, { linked: 2, custom: [], lookupFailed: false });
    await press('Save as…');
    expect(footer()).toEqual(['Cancel', 'Checking Modrinth… (off)']);
    plan.resolve(fail('Modrinth said no.'));
    await settle();
    expect([phase(), toastsOf(p), footer()]).toEqual([
      'items',
      [['error', "Couldn't export the instance", 'Modrinth said no.']],
      ['Cancel', 'Save as…'],
    ]);
    backend.answer('plugin:dialog|save', fail('No portal.'), null);
    await press('Save as…');
    expect([phase(), toastsOf(p)[1]]).toEqual(['items', ['error', "Couldn't export the instance", 'No portal.']]);
    await press('Save as…');
    expect([phase(), backend.callsOf('instance_pack_export')]).toEqual(['items', []]);
    expect(saveDialogs()[0]).toMatchObject({ options: { defaultPath: 'Fun  b.zip' } });
  });

  it('custom files are named before saving; leaving them out sends includeCustom false', async () => {
    await open();
    await tick('screenshots');
    backend.answer('instance_pack_plan', PX_PLAN);
    await press('Save as…');
    expect(phase()).toBe('warn');
    expect(text($('[data-warn-head]'))).toBe("Modrinth couldn't be reached, so these files are put in the zip:");
    expect(text($('[data-warning]'))).toContain('Only share the file with people you trust to have these mods.');
    expect($$('[data-custom]').map((li) => [text($('[data-custom-name]', li)), text(li)])).toEqual([
      ['secret-mod.jar', 'secret-mod.jar 2 KB'],
      ['Glow <x>.zip', 'Glow <x>.zip 10 B'],
    ]);
    expect([text($('[data-linked]')), footer()]).toEqual(['3 mods and packs go in as Modrinth links.', ['Back', 'Save as…']]);
    ($('[data-leave-out]') as HTMLInputElement).click();
    await settle();
    // The save dialog cancelled: the warning and its choice stay.
    backend.answer('plugin:dialog|save', null, '/home/ada/Fun.zip');
    await press('Save as…');
    expect([phase(), ($('[data-leave-out]') as HTMLInputElement).checked, backend.callsOf('instance_pack_export')]).toEqual(['warn', true, []]);
    backend.answer('instance_pack_export', PX_DONE);
    await press('Save as…');
    expect(backend.callsOf('instance_pack_export')).toEqual([
      { id: PX_ID, items: ['mods', 'options', 'screenshots', 'quarven'], worlds: [], includeCustom: false, path: '/home/ada/Fun.zip' },
    ]);
  });

  it('a plan of unknown mods says so; Back keeps the choices; a new plan clears Leave them out', async () => {
    await open();
    await tick('worlds');
    await tickWorld('Beta');
    backend.answer('instance_pack_plan', { ...PX_PLAN, lookupFailed: false, linked: 1 });
    await press('Save as…');
    expect([text($('[data-warn-head]')), text($('[data-linked]'))]).toEqual([
      "These mods aren't on Modrinth, so their files are put in the zip:",
      '1 mod or pack goes in as a Modrinth link.',
    ]);
    ($('[data-leave-out]') as HTMLInputElement).click();
    await press('Back');
    expect([phase(), $$('[data-world] input').map((b) => (b as HTMLInputElement).checked), text($('[data-picked]'))]).toEqual([
      'items',
      [true, false],
      '4 items · 6.7 MB',
    ]);
    backend.answer('instance_pack_plan', { ...PX_PLAN, linked: 0 });
    await press('Save as…');
    expect([($('[data-leave-out]') as HTMLInputElement).checked, $('[data-linked]')]).toEqual([false, null]);
  });
});

describe('PackExportDialog, running and done', () => {
  async function running(from: 'items' | 'warn') {
    await open();
    const exp = deferred();
    backend.answer('instance_pack_plan', from === 'warn' ? PX_PLAN : { linked: 0, custom: [], lookupFailed: false });
    backend.answer('plugin:dialog|save', '/home/ada/Fun.zip');
    backend.answer('instance_pack_export', exp.promise);
    await press('Save as…');
    if (from === 'warn') await press('Save as…');
    return exp;
  }
  const view = () => [$('[data-fill]')!.style.width, text($('[data-progress-name]')), text($('[data-figures]'))];

  it('shows the progress, cannot close, and ends at the saved file', async () => {
    const exp = await running('items');
    expect([phase(), view(), footer()]).toEqual(['running', ['2%', 'Getting ready…', '0%'], ['Cancel', 'Saving… (off)']]);
    backend.emit('instance-pack://export', { name: 'mods/a <b>.jar', done: 400_000, total: 1_000_000 });
    await settle();
    expect(view()).toEqual(['40%', 'mods/a <b>.jar', '391 KB / 977 KB']);
    backend.emit('instance-pack://export', { name: 'overrides/x', done: 1_200, total: 1_000 });
    await settle();
    expect($('[data-fill]')!.style.width).toBe('100%');
    $('.scrim')!.click();
    document.activeElement?.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await settle();
    expect(pxCloses).toBe(0);
    exp.resolve(PX_DONE);
    await settle();
    expect([phase(), text($('h2', dialog())), text($('[data-path]')), text($('[data-done-line]'))]).toEqual([
      'done',
      'Export finished',
      '/home/ada/Fun.zip',
      '2.4 MB · 3 links · 7 files',
    ]);
    expect($('[data-path]')!.classList.contains('selectable')).toBe(true);
    expect(toastsOf(p)).toEqual([['ok', 'Exported', '1.21.1 · Fun was saved as a file.']]);
    backend.answer('instance_pack_reveal', null, fail('No file manager.'));
    await press('Open folder');
    await press('Open folder');
    expect([backend.callsOf('instance_pack_reveal'), toastsOf(p)[1]]).toEqual([[{}, {}], ['error', "Couldn't open the folder", 'No file manager.']]);
    await press('Done');
    expect(pxCloses).toBe(1);
  });

  it.each<['items' | 'warn', string, string | undefined, string[]]>([
    ['items', 'The disk is full.', undefined, ['error', "Couldn't export the instance", 'The disk is full.']],
    ['warn', 'Export CANCELLED by you', 'cancelled', ['info', null as never, 'Export cancelled.']],
    ['warn', 'Stopped.', 'cancelled', ['info', null as never, 'Export cancelled.']],
    ['items', 'Export cancelled.', undefined, ['error', "Couldn't export the instance", 'Export cancelled.']],
  ])('a failure from %s returns there: %s (code %s)', async (from, sentence, code, toastRow) => {
    const exp = await running(from);
    backend.answer('instance_pack_cancel', fail('nothing runs'));
    await press('Cancel');
    expect(backend.callsOf('instance_pack_cancel')).toEqual([{}]);
    exp.resolve(fail(sentence, code));
    await settle();
    expect([phase(), toastsOf(p)]).toEqual([from, [toastRow]]);
  });
});

describe('PackExportDialog and the pack-job slot', () => {
  it('an installing modpack holds Save as… back with a note', async () => {
    await open();
    expect(p.startPackJob()).toBe(true);
    await settle();
    expect([text($('[data-notice="waitImport"]')), footer()]).toEqual([
      'Wait until the modpack is installed, then export.',
      ['Cancel', 'Save as… (off) [Wait until the modpack is installed, then export.]'],
    ]);
    p.endPackJob();
    await settle();
    expect([$('[data-notice="waitImport"]'), footer()]).toEqual([null, ['Cancel', 'Save as…']]);
  });

  it('no pack job starts while the export runs; one starts again after it fails', async () => {
    await open();
    const exp = deferred();
    backend.answer('instance_pack_plan', { linked: 0, custom: [], lookupFailed: false });
    backend.answer('plugin:dialog|save', '/home/ada/Fun.zip');
    backend.answer('instance_pack_export', exp.promise);
    await press('Save as…');
    expect([p.PackJob.exporting, p.startPackJob()]).toEqual([true, false]);
    expect([p.PackJob.busy, phase(), backend.callsOf('instance_pack_cancel'), toastsOf(p)]).toEqual([
      false,
      'running',
      [],
      [['info', null, "An export is being written. Wait until it's done."]],
    ]);
    exp.resolve(fail('cancelled', 'cancelled'));
    await settle();
    expect([p.PackJob.exporting, p.startPackJob(), p.PackJob.busy]).toEqual([false, true, true]);
  });
});
