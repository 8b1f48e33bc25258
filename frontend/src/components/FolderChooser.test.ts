// The page's own chooser of a folder or a file, over the back end's listings: home first, into
// folders and up again, hidden ones on request, a typed path checked by the back end, and the
// chosen path answered as it was listed.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, fail } from '../lib/testing/fakeBackend';
import { settle, showScreen, $, $$, text } from '../lib/testing/freshPage';

// The chooser is the browser tab's: only the bridge lists folders.
vi.mock('../lib/transport', async () => ({ ...(await import('../lib/testing/fakeBackend')).transport, shellKind: 'bridge' }));

const HOME = '/home/alex';
const LISTINGS: Record<string, { parent: string | null; entries: { name: string; folder: boolean }[] }> = {
  [HOME]: { parent: null, entries: [{ name: '.minecraft', folder: true }, { name: 'Games', folder: true }, { name: 'notes.txt', folder: false }] },
  [`${HOME}/Games`]: { parent: HOME, entries: [{ name: 'Old game', folder: true }, { name: 'java', folder: false }] },
};

function listing(args: Record<string, unknown>) {
  const path = String(args.path || HOME).replace(/^~/, HOME).replace(/\/$/, '');
  const found = LISTINGS[path];
  if (!found) return fail("That folder isn't there.");
  const entries = found.entries.filter((e) => (args.hidden || !e.name.startsWith('.')) && (args.files || e.folder));
  return { path, parent: found.parent, home: HOME, entries, more: false };
}

const entries = () => $$('[data-entry]').map((e) => e.dataset.entry);
async function click(el: HTMLElement | null) {
  el!.click();
  await settle();
}

let chosen: (string | null)[];
let close: () => void;

async function open(files = false) {
  chosen = [];
  close = await showScreen((await import('./FolderChooser.svelte')).default, { files, onchoose: (p: string | null) => chosen.push(p) });
}

beforeEach(() => {
  vi.useFakeTimers();
  backend.reset();
  backend.route('plugin:browser|folders', listing);
});
afterEach(() => {
  close?.();
  vi.useRealTimers();
});

describe('the folder chooser', () => {
  it('starts at home, goes in and up, shows hidden folders on request and answers the folder shown', async () => {
    await open();
    expect(($('[data-field="path"]') as HTMLInputElement).value).toBe(HOME);
    expect(entries()).toEqual(['Games']);
    expect(($('[data-act="up"]') as HTMLButtonElement).disabled).toBe(true);
    await click($('[data-field="hidden"]'));
    expect(entries()).toEqual(['.minecraft', 'Games']);
    await click($('[data-entry="Games"]'));
    expect(entries()).toEqual(['Old game']);
    expect(backend.callsOf('plugin:browser|folders').at(-1)).toEqual({ path: `${HOME}/Games`, hidden: true, files: false });
    // Hidden ones turned off again where the chooser is: it stays there.
    await click($('[data-field="hidden"]'));
    expect(($('[data-field="path"]') as HTMLInputElement).value).toBe(`${HOME}/Games`);
    await click($('[data-field="hidden"]'));
    await click($('[data-act="up"]'));
    expect(($('[data-field="path"]') as HTMLInputElement).value).toBe(HOME);
    await click($('[data-entry="Games"]'));
    await click($('[data-act="choose"]'));
    expect(chosen).toEqual([`${HOME}/Games`]);
  });

  it('a typed path the back end refuses is said, and the folder shown stays', async () => {
    await open();
    const field = $('[data-field="path"]') as HTMLInputElement;
    field.value = '/etc';
    field.dispatchEvent(new Event('input', { bubbles: true }));
    backend.route('plugin:browser|folders', (a) =>
      a.path === '/etc' ? fail('That folder is outside the places the launcher may look in: /home/alex.') : listing(a),
    );
    await click($('[data-act="go"]'));
    expect(text($('[data-problem]'))).toBe('That folder is outside the places the launcher may look in: /home/alex.');
    expect(entries()).toEqual(['Games']);
    await click($('[data-act="cancel"]'));
    expect(chosen).toEqual([null]);
  });

  it('for a program: files are listed, and one must be picked before choosing', async () => {
    await open(true);
    await click($('[data-entry="Games"]'));
    expect(entries()).toEqual(['Old game', 'java']);
    const choose = $('[data-act="choose"]') as HTMLButtonElement;
    expect(choose.disabled).toBe(true);
    await click($('[data-entry="java"]'));
    expect(choose.disabled).toBe(false);
    await click(choose);
    expect(chosen).toEqual([`${HOME}/Games/java`]);
  });
});
