// The browser tab's ways to files: picked and dropped files sent to the back end one at a time
// and let go again, refusals as the back end words them, and a saved file handed to the
// browser's downloads.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, fail } from './testing/fakeBackend';

const sent: [string, string][] = [];
vi.mock('./transport', async () => ({
  ...(await import('./testing/fakeBackend')).transport,
  shellKind: 'bridge',
  async sendFile(id: string, file: File) {
    sent.push([id, file.name]);
    return `/data/uploads/${id}/${file.name}`;
  },
}));

// The browser's chooser, answered with these files.
function chooserGives(...files: File[]) {
  vi.spyOn(HTMLInputElement.prototype, 'click').mockImplementationOnce(function (this: HTMLInputElement) {
    Object.defineProperty(this, 'files', { value: files });
    this.dispatchEvent(new Event('change'));
  });
}

const file = (name: string, bytes = 3) => new File([new Uint8Array(bytes)], name);
const released = () => backend.callsOf('plugin:browser|release').map((a) => a.path);

beforeEach(() => {
  backend.reset();
  sent.length = 0;
  vi.resetModules();
  let n = 0;
  backend.route('plugin:browser|upload', () => ({ id: String(++n) }));
});
afterEach(() => vi.restoreAllMocks());

describe('files in a browser tab', () => {
  it('a picked file is sent under the id the program gives; a new pick of its kind lets the older go', async () => {
    const { pickSkinFile, pickModFiles, releasePicked } = await import('./dialogs');
    chooserGives(file('Steve.png'));
    expect(await pickSkinFile()).toBe('/data/uploads/1/Steve.png');
    expect(backend.callsOf('plugin:browser|upload')).toEqual([{ kind: 'skin', name: 'Steve.png', size: 3 }]);

    chooserGives(file('notes.txt'));
    expect(await pickSkinFile()).toBeNull();
    chooserGives(file('Alex.PNG'));
    expect(await pickSkinFile()).toBe('/data/uploads/2/Alex.PNG');
    expect(released()).toEqual(['/data/uploads/1/Steve.png']);

    chooserGives(file('a.jar'), file('b.zip'), file('c.jar'));
    expect(await pickModFiles()).toEqual(['/data/uploads/3/a.jar', '/data/uploads/4/c.jar']);
    expect(sent).toEqual([['1', 'Steve.png'], ['2', 'Alex.PNG'], ['3', 'a.jar'], ['4', 'c.jar']]);
    releasePicked(['/data/uploads/3/a.jar', '/data/uploads/4/c.jar']);
    expect(released().slice(1)).toEqual(['/data/uploads/3/a.jar', '/data/uploads/4/c.jar']);
  });

  it('a refusal is the back end\'s sentence, and what was sent of a batch is let go', async () => {
    const { pickModFiles, pickServerIcon } = await import('./dialogs');
    backend.route('plugin:browser|upload', (a) =>
      a.name === 'big.jar' ? fail('There isn\'t enough free space in the launcher\'s folder for that file.') : { id: 'x' },
    );
    chooserGives(file('ok.jar'), file('big.jar'));
    await expect(pickModFiles()).rejects.toMatchObject({
      name: 'ApiError',
      command: 'upload',
      message: "There isn't enough free space in the launcher's folder for that file.",
    });
    expect(released()).toEqual(['/data/uploads/x/ok.jar']);

    backend.route('plugin:browser|upload', () => fail('A server icon can be at most 256 KB.'));
    chooserGives(file('icon.png'));
    await expect(pickServerIcon()).rejects.toThrow('A server icon can be at most 256 KB.');
  });

  it('dropped files of the kind are sent while the page wants them; the hover follows the drag', async () => {
    const { onFileDrop } = await import('./dialogs');
    let wants = true;
    const drops: string[][] = [];
    const hovers: boolean[] = [];
    const off = await onFileDrop((p) => drops.push(p), (h) => hovers.push(h), {
      kind: 'mods',
      extensions: ['jar'],
      wants: () => wants,
    });
    const drag = (type: string, files: File[] = []) => {
      const e = new Event(type, { cancelable: true });
      Object.assign(e, { dataTransfer: { types: ['Files'], files, dropEffect: 'none' } });
      window.dispatchEvent(e);
      return e.defaultPrevented;
    };
    expect(drag('dragenter')).toBe(true);
    drag('dragover');
    expect(drag('drop', [file('a.jar'), file('readme.txt')])).toBe(true);
    await vi.waitFor(() => expect(drops).toEqual([['/data/uploads/1/a.jar']]));
    expect(hovers).toEqual([true, false]);

    wants = false;
    drag('drop', [file('b.jar')]);
    off();
    drag('drop', [file('c.jar')]);
    await Promise.resolve();
    expect(sent.map(([, name]) => name)).toEqual(['a.jar']);
  });

  it('a saved file leaves as the browser\'s download under its name; the save target is the program\'s', async () => {
    const { deliverSaved, pickPackSaveTarget } = await import('./dialogs');
    backend.answer('plugin:browser|save_target', '/data/downloads/7/My pack 2.zip');
    backend.answer('plugin:browser|offer', { url: '/download/abc', name: 'My pack 2.zip' });
    expect(await pickPackSaveTarget('My pack: 2')).toBe('/data/downloads/7/My pack 2.zip');
    expect(backend.callsOf('plugin:browser|save_target')).toEqual([{ name: 'My pack  2.zip' }]);
    const clicked: [string, string][] = [];
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push([new URL(this.href).pathname, this.download]);
    });
    expect(await deliverSaved('/data/downloads/7/My pack 2.zip')).toBe('My pack 2.zip');
    expect(backend.callsOf('plugin:browser|offer')).toEqual([{ path: '/data/downloads/7/My pack 2.zip' }]);
    expect(clicked).toEqual([['/download/abc', 'My pack 2.zip']]);
    expect(document.querySelector('a[download]')).toBeNull();
  });
});
