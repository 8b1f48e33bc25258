import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, deferred, fail } from '../../lib/testing/fakeBackend';
import { freshPage, settle, showScreen, toastsOf, $, $$, text } from '../../lib/testing/freshPage';

vi.mock('../../lib/transport', async () => (await import('../../lib/testing/fakeBackend')).transport);

const PRACTICE = { id: 'practice', name: 'Practice Bot', version: '2.1', description: 'Fight a bot.', mc: '1.21.4', loader: 'fabric', recommendedRamMb: 3000, size: 5 * 1024 * 1024 };
const SKY = { id: 'sky', name: 'Skyblock', version: '1.0', description: '', mc: '1.20.1', loader: 'paper', minRamMb: 6000 };
const ZIP = { id: 'zip', name: 'Zipped', version: '0.3', description: 'From disk.', mc: '1.21.1', loader: 'neoforge', minRamMb: 8192 };
const CREATED = { id: 'survival', name: 'Survival', loader: 'fabric', mc: '1.21.4', ramMb: 4096, port: 25570, status: 'stopped', players: [], eulaAccepted: false, public: false };
const VERSIONS: Record<string, string[]> = {
  paper: ['1.21.4', '1.21.1', '1.20.1'],
  fabric: ['1.21.4', '1.20.1'],
  vanilla: ['1.21.5', '1.20.1'],
  neoforge: ['1.21.1'],
};

let close: (() => void) | null = null;
let closed = 0;
let created: unknown[] = [];

async function openDialog(before?: (p: Awaited<ReturnType<typeof freshPage>>) => unknown) {
  const p = await freshPage();
  (await import('../../lib/i18n.svelte')).setPlatform('linux');
  await before?.(p);
  close?.();
  const { default: Dialog } = await import('./CreateServerDialog.svelte');
  close = await showScreen(Dialog, { onclose: () => closed++, oncreated: (s: unknown) => created.push(s) });
  await settle();
  return p;
}

const field = (name: string) => $(`[data-field="${name}"]`) as HTMLInputElement;
const createButton = () => $('[data-footer="create"]') as HTMLButtonElement;
const options = () => $$('[data-version] option').map((o) => o.textContent);
async function click(el: HTMLElement | null) {
  el!.click();
  await settle();
  await settle();
}
async function type(el: HTMLInputElement | HTMLSelectElement, value: string) {
  el.value = value;
  el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
  await settle();
}

beforeEach(() => {
  backend.reset();
  localStorage.clear();
  vi.useFakeTimers();
  closed = 0;
  created = [];
  backend.answer('system_info', { totalMemoryMb: 16_000 });
  backend.answer('hosting_free_port', 25570);
  backend.answer('hosting_templates', [PRACTICE, SKY]);
  backend.route('hosting_versions', (a) => VERSIONS[a.loader as string]);
});
afterEach(() => {
  close?.();
  close = null;
  vi.clearAllTimers();
  vi.useRealTimers();
});

describe('plain servers', () => {
  it('Paper loads at once; a late list of the old software is dropped; a version offered again stays', async () => {
    const paper = deferred();
    backend.route('hosting_versions', (a) => (a.loader === 'paper' ? paper.promise : VERSIONS[a.loader as string]));
    await openDialog();
    expect(backend.callsOf('hosting_versions')).toEqual([{ loader: 'paper' }]);
    expect($('[data-skeleton="versions"]')).not.toBeNull();
    expect(backend.callsOf('hosting_free_port')).toEqual([{ except: null }]);
    expect(field('port').value).toBe('25570');
    await click($('[data-software="fabric"]'));
    paper.resolve(VERSIONS.paper);
    await settle();
    expect(options()).toEqual(['1.21.4', '1.20.1']);
    await type($('[data-version]') as HTMLSelectElement, '1.20.1');
    await click($('[data-software="vanilla"]'));
    expect([options(), ($('[data-version]') as HTMLSelectElement).value]).toEqual([VERSIONS.vanilla, '1.20.1']);
    await click($('[data-software="neoforge"]'));
    expect(($('[data-version]') as HTMLSelectElement).value).toBe('1.21.1');
    // Each software shows its hint, the chosen one pressed.
    expect(text($('[data-software="neoforge"]'))).toBe('NeoForge NeoForge mods');
    expect($('[data-software="neoforge"]')!.getAttribute('aria-pressed')).toBe('true');
  });

  it('a failed version list shows in its row and Try again loads it again', async () => {
    backend.route('hosting_versions', () => fail('Paper is down.'));
    await openDialog();
    expect(text($('[data-versions-error]'))).toBe('Paper is down. Try again');
    backend.route('hosting_versions', (a) => VERSIONS[a.loader as string]);
    await click($('[data-versions-error] button'));
    expect(options()).toEqual(VERSIONS.paper);
  });

  it('the memory slider ends at the computer memory and warns past 70%', async () => {
    await openDialog();
    expect(field('ram').max).toBe('15872');
    await type(field('ram'), '11264');
    expect(text($('[data-ram-warn]'))).toBe("That's more than 70% of this computer's 15.6 GB. The game and your system need some too.");
    await type(field('ram'), '10752');
    expect($('[data-ram-warn]')).toBeNull();
  });

  it.each([
    ['port 1023', 'Survival', '1023'],
    ['an empty port', 'Survival', ''],
    ['a blank name', '   ', '25565'],
  ])('%s keeps Create disabled', async (_n, name, port) => {
    await openDialog();
    await type(field('name'), 'Survival');
    expect(createButton().disabled).toBe(false);
    await type(field('name'), name);
    await type(field('port'), port);
    expect(createButton().disabled).toBe(true);
  });
});

describe('templates', () => {
  it('the name a template set is replaced by the next one, a typed name stays; memory as asked', async () => {
    await openDialog();
    await click($('[data-mode="template"]'));
    expect(createButton().disabled).toBe(true);
    await click($('[data-template="practice"]'));
    expect([field('name').value, field('ram').value]).toEqual(['Practice Bot', '3072']);
    expect($('[data-template="practice"]')!.getAttribute('aria-pressed')).toBe('true');
    await click($('[data-template="sky"]'));
    expect([field('name').value, field('ram').value]).toEqual(['Skyblock', '6144']);
    await type(field('name'), 'Mine');
    await click($('[data-template="practice"]'));
    expect(field('name').value).toBe('Mine');
    expect(createButton().disabled).toBe(false);
  });

  it.each([
    ['offline without a list', 'offline', "Server templates need the internet and Quarven's website. You can still start from a file or a plain server."],
    ['loading', 'loading', ''],
    ['failed', 'error', 'The website is down.'],
    ['empty', 'empty', 'No templates on the Quarven website yet. You can still install one from a file.'],
    ['listed', 'list', 'Practice Bot 2.1 Fight a bot. Fabric 1.21.4 5.0 MB | Skyblock 1.0 Paper 1.20.1'],
  ])('template area %s', async (_n, shown, words) => {
    await openDialog((p) => {
      if (shown === 'offline' || shown === 'loading') backend.answer('hosting_templates', deferred().promise);
      if (shown === 'offline') p.ConnectionState.state = 'offline';
      if (shown === 'error') backend.answer('hosting_templates', fail('The website is down.'));
      if (shown === 'empty') backend.answer('hosting_templates', []);
    });
    await click($('[data-mode="template"]'));
    expect($$('[data-templates]').map((e) => e.dataset.templates)).toEqual([shown]);
    const area = $('[data-templates]')!;
    expect(shown === 'list' ? $$('[data-template]', area).map(text).join(' | ') : text(area)).toBe(words);
  });

  it('the list loads again when the connection comes back while it failed or was empty', async () => {
    backend.answer('hosting_templates', fail('Offline.'), [], [PRACTICE]);
    const p = await openDialog();
    await click($('[data-mode="template"]'));
    p.ConnectionState.epoch += 1;
    await settle();
    expect($('[data-templates]')!.dataset.templates).toBe('empty');
    p.ConnectionState.epoch += 1;
    await settle();
    expect($('[data-templates]')!.dataset.templates).toBe('list');
    p.ConnectionState.epoch += 1;
    await settle();
    expect(backend.callsOf('hosting_templates')).toHaveLength(3);
  });

  it.each([['C:\\t\\b.zip'], ['/t/b.zip']])('a picked file %s: its card, its memory floor in template mode only', async (path) => {
    backend.answer('plugin:dialog|open', path);
    backend.answer('hosting_template_inspect', ZIP);
    await openDialog();
    await click($('[data-mode="template"]'));
    await click($('[data-act="fromFile"]'));
    expect(backend.callsOf('hosting_template_inspect')).toEqual([{ path }]);
    expect(text($('[data-file-card]'))).toBe('Zipped 0.3 b.zip From disk. NeoForge 1.21.1');
    expect([field('name').value, field('ram').value]).toEqual(['Zipped', '8192']);
    await type(field('ram'), '4096');
    expect(text($('[data-ram-below]'))).toBe('The template needs at least 8 GB.');
    // A listed template no longer shows chosen while a file is picked.
    expect($$('[aria-pressed="true"][data-template]')).toEqual([]);
    await click($('[data-mode="custom"]'));
    expect($('[data-ram-below]')).toBeNull();
  });

  it.each([
    ['the picker', () => backend.answer('plugin:dialog|open', fail('No portal.')), "Couldn't open the file picker: No portal."],
    ['the inspection', () => backend.answer('hosting_template_inspect', fail('That zip has no template.json.')), 'That zip has no template.json.'],
  ])('a failure of %s shows under the form', async (_n, script, error) => {
    backend.answer('plugin:dialog|open', '/t/b.zip');
    script();
    await openDialog();
    await click($('[data-mode="template"]'));
    await click($('[data-act="fromFile"]'));
    expect(text($('[data-create-error]'))).toBe(error);
    expect($('[data-file-card]')).toBeNull();
  });
});

describe('creating', () => {
  async function fillPlain() {
    await type(field('name'), ' Survival ');
    await click($('[data-software="fabric"]'));
  }

  it('sends the plain request; template mode sends the template beside the software and version', async () => {
    backend.answer('hosting_create', fail('Nope.'));
    await openDialog();
    await fillPlain();
    await click(createButton());
    await click($('[data-mode="template"]'));
    await click($('[data-template="sky"]'));
    await click(createButton());
    const base = { name: 'Survival', loader: 'fabric', mc: '1.21.4', port: 25570 };
    expect(backend.callsOf('hosting_create')).toEqual([
      { req: { ...base, ramMb: 4096, templateId: null, templateFile: null } },
      { req: { ...base, ramMb: 6144, templateId: 'sky', templateFile: null } },
    ]);
  });

  it('shows progress of its own creation only, locks the form, and keeps the values on failure', async () => {
    const answer = deferred();
    backend.answer('hosting_create', answer.promise);
    await openDialog();
    backend.emit('hosting://progress', { id: 'before', message: 'Not ours', done: 1, total: 2 });
    await fillPlain();
    await click(createButton());
    expect(text($('[data-progress]'))).toBe('Setting up the server…');
    backend.emit('hosting://progress', { id: 'survival', message: 'Downloading Fabric', done: 42, total: 100 });
    backend.emit('hosting://progress', { id: 'other', message: 'Someone else', done: 9, total: 10 });
    await settle();
    expect(text($('[data-progress]'))).toBe('Downloading Fabric 42%');
    const controls = $$('[role="dialog"] button, [role="dialog"] input, [role="dialog"] select').filter((e) => !e.classList.contains('scrim'));
    expect(controls.filter((c) => !(c as HTMLButtonElement).disabled).map((c) => c.outerHTML)).toEqual([]);
    $('[role="dialog"]')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await click($('.scrim'));
    expect(closed).toBe(0);
    answer.resolve(fail('Port 25570 is taken.'));
    await settle();
    expect(text($('[data-create-error]'))).toBe('Port 25570 is taken.');
    expect($('[data-progress]')).toBeNull();
    expect([field('name').value, createButton().disabled]).toEqual([' Survival ', false]);
    expect(created).toEqual([]);
  });

  it('success opens the new server on its console with the toast', async () => {
    backend.answer('hosting_list', []);
    backend.answer('playit_status', fail('Unknown command.'));
    backend.answer('hosting_console', []);
    backend.answer('list_versions', { recommended: [], versions: [], instances: [] });
    backend.answer('hosting_create', CREATED);
    const p = await freshPage();
    const { ServersView } = await import('../../lib/state/servers.svelte');
    const { registerServerSlot } = await import('./slots');
    const { default: Dialog } = await import('./CreateServerDialog.svelte');
    registerServerSlot('create', Dialog);
    ServersView.tab = 'files';
    close?.();
    const { default: ServersPage } = await import('./ServersPage.svelte');
    close = await showScreen(ServersPage);
    await click($('[data-act="createEmpty"]'));
    await fillPlain();
    await click(createButton());
    await vi.advanceTimersByTimeAsync(500);
    expect($('[role="dialog"]')).toBeNull();
    expect([ServersView.selected, ServersView.tab]).toEqual(['survival', 'console']);
    expect($('[data-dashboard="survival"]')).not.toBeNull();
    expect(toastsOf(p)).toEqual([['ok', null, 'Survival is ready. Start it when you are.']]);
  });
});
