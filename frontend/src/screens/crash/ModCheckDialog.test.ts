import { beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, fail } from '../../lib/testing/fakeBackend';
import { settle } from '../../lib/testing/freshPage';
import { screen, signedInTests } from '../../lib/testing/signedInApp';

vi.mock('../../lib/transport', async () => (await import('../../lib/testing/fakeBackend')).transport);

const VERSIONS = { recommended: ['1.21.4'], versions: [{ mc: '1.21.4', installed: true }], instances: [] };
const MISSING = { kind: 'missing', file: 'tweaks.jar', name: 'Tweaks', other: 'cloth-config' };
const BREAKS = { kind: 'breaks', file: 'optifine.jar', name: 'OptiFine', other: 'Sodium' };
const DUPLICATE = { kind: 'duplicate', file: 'iris-1.jar', name: 'Iris', other: 'iris-2.jar' };

const openPage = signedInTests();

// Play on 1.21.4 with `mods_check` answering these issues first.
async function checked(...answers: unknown[]) {
  backend.answer('mods_check', ...answers);
  const page = await openPage(VERSIONS);
  void page.play('1.21.4', 'pvp.example.net', 'PvP Arena');
  await settle();
  await settle();
  return page;
}

const rows = () => [...document.querySelectorAll('[data-issue]')].map((r) => [r.getAttribute('data-issue'), screen.text(r.querySelector('.text'))]);
const button = (label: string, within?: ParentNode) => screen.button(label, within ?? screen.dialog() ?? document);
const row = (kind: string) => screen.one(`[data-issue="${kind}"]`)!;

beforeEach(() => {
  backend.answer('get_instance', { optimizations: [] });
  backend.answer('mods_add', null);
  backend.answer('mods_toggle', []);
  backend.answer('launch', null);
});

describe('ModCheckDialog', () => {
  it('lists the issues of the interrupted play, each kind in its words', async () => {
    const p = await checked([MISSING, BREAKS, DUPLICATE, { kind: 'wrongLoader', file: 'f.jar', name: 'Create', other: 'forge' }, { kind: 'odd', file: 'g.jar', name: 'G', other: 'quilt' }]);
    expect(screen.text(screen.dialog()?.querySelector('h2'))).toBe('These mods may not start');
    expect(screen.text(screen.dialog()?.querySelector('.subtitle'))).toBe('Found in 1.21.4');
    expect(rows()).toEqual([
      ['missing', 'Tweaks needs cloth-config'],
      ['breaks', "OptiFine doesn't work with Sodium"],
      ['duplicate', 'Iris is here twice, also as iris-2.jar'],
      ['wrongLoader', 'Create is made for forge'],
      ['odd', 'G is made for quilt'],
    ]);
    expect([button('Add', row('missing')), button('Turn off', row('breaks'))].every(Boolean)).toBe(true);
    expect([p.GameState.phase, backend.callsOf('launch')]).toEqual(['idle', []]);
  });

  it('a duplicate that names both copies says which one its Turn off ends, by version or else by file', async () => {
    const NEWER = { kind: 'duplicate', file: 'zoomify-2.13.0.jar', name: 'Zoomify', other: 'Zoomify' };
    await checked([
      { ...NEWER, version: '2.13.0', otherFile: 'zoomify-2.14.0.jar', otherVersion: '2.14.0' },
      { ...NEWER, file: 'Zoomify (1).jar', version: '2.14.0', otherFile: 'Zoomify.jar', otherVersion: '2.14.0' },
      { ...NEWER, file: 'zoomify-old.jar', version: '', otherFile: 'zoomify.jar', otherVersion: '' },
    ]);
    const shown = [...document.querySelectorAll('[data-issue]')].map((r) => {
      const fix = r.querySelector('button')!;
      return [screen.text(r.querySelector('.text')), screen.text(fix), fix.title];
    });
    expect(shown).toEqual([
      ['Zoomify is here twice: zoomify-2.14.0.jar (2.14.0) and zoomify-2.13.0.jar (2.13.0)', 'Turn off 2.13.0', 'Keeps zoomify-2.14.0.jar (2.14.0)'],
      ['Zoomify is here twice: Zoomify.jar (2.14.0) and Zoomify (1).jar (2.14.0)', 'Turn off Zoomify (1).jar', 'Keeps Zoomify.jar (2.14.0)'],
      ['Zoomify is here twice: zoomify.jar and zoomify-old.jar', 'Turn off zoomify-old.jar', 'Keeps zoomify.jar'],
    ]);
    button('Turn off 2.13.0')!.click();
    await settle();
    expect(backend.callsOf('mods_toggle')).toEqual([{ mc: '1.21.4', file: 'zoomify-2.13.0.jar', enabled: false }]);
  });

  it('two issues of one file with different others both show', async () => {
    await checked([BREAKS, { ...BREAKS, other: 'Iris' }]);
    expect(rows().map(([, text]) => text)).toEqual(["OptiFine doesn't work with Sodium", "OptiFine doesn't work with Iris"]);
  });

  it('a fix with issues left replaces the list', async () => {
    const p = await checked([MISSING, BREAKS], [BREAKS]);
    button('Add', row('missing'))!.click();
    await settle();
    await settle();
    expect(backend.callsOf('mods_add')).toEqual([{ mc: '1.21.4', slug: 'cloth-config' }]);
    expect(rows()).toEqual([['breaks', "OptiFine doesn't work with Sodium"]]);
    expect([p.AppState.modCheck?.issues.length, backend.callsOf('launch')]).toEqual([1, []]);
  });

  it.each([
    ['clean', []],
    ['failing', fail("Couldn't read the mods.")],
  ])('fixing the last issue with a %s check closes and plays once', async (_what, after) => {
    const p = await checked([BREAKS], after, []);
    button('Turn off', row('breaks'))!.click();
    await settle();
    await settle();
    await settle();
    expect(backend.callsOf('mods_toggle')).toEqual([{ mc: '1.21.4', file: 'optifine.jar', enabled: false }]);
    expect(p.AppState.modCheck).toBeNull();
    expect(backend.callsOf('launch')).toEqual([{ mc: '1.21.4', server: 'pvp.example.net' }]);
    expect(p.AppState.lastJoin).toEqual({ server: 'pvp.example.net', mc: '1.21.4', name: 'PvP Arena' });
  });

  it('a failed fix toasts and keeps the row', async () => {
    const p = await checked([MISSING]);
    backend.answer('mods_add', fail('Nothing on Modrinth is called that.'));
    button('Add', row('missing'))!.click();
    await settle();
    expect(p.toasts.map((t) => [t.kind, t.title, t.text])).toEqual([['error', "Couldn't fix that", 'Nothing on Modrinth is called that.']]);
    expect(backend.callsOf('mods_check')).toHaveLength(1);
    expect(button('Add', row('missing'))!.disabled).toBe(false);
  });

  it('Cancel launches nothing; Play anyway launches without another check; Open Mods shows the mods page', async () => {
    let p = await checked([MISSING]);
    button('Cancel')!.click();
    await vi.advanceTimersByTimeAsync(500);
    expect([p.AppState.modCheck, screen.dialog(), backend.callsOf('launch')]).toEqual([null, null, []]);

    void p.play('1.21.4', 'pvp.example.net', 'PvP Arena');
    await settle();
    button('Play anyway')!.click();
    await settle();
    expect(backend.callsOf('mods_check')).toHaveLength(2);
    expect(backend.callsOf('launch')).toEqual([{ mc: '1.21.4', server: 'pvp.example.net' }]);

    backend.reset();
    backend.answer('get_instance', { optimizations: [] });
    p = await checked([MISSING]);
    button('Open Mods')!.click();
    await vi.advanceTimersByTimeAsync(1_000);
    expect([p.AppState.modCheck, p.AppState.page, screen.one('[data-probe]')?.getAttribute('data-probe')]).toEqual([null, 'mods', 'mods']);
  });
});
