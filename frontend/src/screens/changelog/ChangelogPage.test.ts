import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { backend, deferred, fail, type Answer } from '../../lib/testing/fakeBackend';
import { freshPage, settle, showScreen, $, $$, text } from '../../lib/testing/freshPage';
import { changelogBackLabel, matchReleases, mcChips, type Release } from './releases';

vi.mock('../../lib/transport', async () => (await import('../../lib/testing/fakeBackend')).transport);

const RELEASES: Release[] = [
  {
    version: '2.3.0',
    published: '2026-02-20T12:00:00Z',
    changelog: '### New\n- Zoom keeps its level\n- Faster chunk loading',
    assets: [{ mc: '1.21.4' }, { mc: '1.21.4' }, { mc: '1.20.1' }, { name: 'no mc' }],
  },
  { version: '2.2.1', changelog: 'Fixed the ZOOM key on some keyboards' },
  { version: '2.1.0', published: '2026-01-05T12:00:00Z', changelog: '   ', assets: [] },
];

let clAnswer: Answer;
let clClose: (() => void) | null = null;
let clScrolled: ReturnType<typeof vi.fn<Element['scrollIntoView']>>;

async function openChangelogPage(focus: string | null = null, back = 'home') {
  const p = await freshPage();
  p.AppState.page = back;
  p.openChangelog(focus);
  const { default: ChangelogPage } = await import('./ChangelogPage.svelte');
  clClose = await showScreen(ChangelogPage);
  await settle();
  return p;
}

const versions = () => $$('[data-version]').map((c) => c.dataset.version);
async function search(words: string) {
  const input = $('[data-search]') as HTMLInputElement;
  input.value = words;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  await settle();
}

beforeEach(() => {
  backend.reset();
  vi.useFakeTimers();
  vi.setSystemTime(Date.parse('2026-03-06T12:00:00Z'));
  clAnswer = { releases: RELEASES };
  backend.route('api_get', (args) => (args.path === '/v1/releases' ? clAnswer : fail('Not found on the Quarven website.')));
  clScrolled = vi.fn<Element['scrollIntoView']>();
  const before = Element.prototype.scrollIntoView;
  Element.prototype.scrollIntoView = clScrolled;
  onTestFinished(() => {
    Element.prototype.scrollIntoView = before;
  });
});
afterEach(() => {
  clClose?.();
  clClose = null;
  vi.clearAllTimers();
  vi.useRealTimers();
});

describe('changelog rules', () => {
  it.each([
    ['', ['2.3.0', '2.2.1', '2.1.0']],
    ['   ', ['2.3.0', '2.2.1', '2.1.0']],
    ['2.2', ['2.2.1']],
    ['  zoom ', ['2.3.0', '2.2.1']],
    ['CHUNK', ['2.3.0']],
    ['1.0', ['2.1.0']],
    ['elytra', []],
  ])('search %j finds %j', (words, found) => expect(matchReleases(RELEASES, words).map((r) => r.version)).toEqual(found));

  it('gives one chip per Minecraft version in order of first appearance', () => {
    expect(mcChips(RELEASES[0].assets)).toEqual(['1.21.4', '1.20.1']);
    expect(mcChips(undefined)).toEqual([]);
    expect(mcChips([null, { mc: 3 }, { mc: '' }])).toEqual([]);
  });

  it.each([
    ['home', 'Home'],
    ['versions', 'Versions'],
    ['mods', 'Mods'],
    ['skins', 'Skins'],
    ['leaderboard', 'Leaderboard'],
    ['gallery', 'Gallery'],
    ['settings', 'Settings'],
    ['worlds', 'Back'],
    ['cosmetics', 'Back'],
  ])('back from %s reads %s', (page, label) => expect(changelogBackLabel(page)).toBe(label));
});

describe('changelog page', () => {
  it('lists the releases newest first with headings, dates, notes, chips and "Latest" on the first', async () => {
    await openChangelogPage();
    expect(versions()).toEqual(['2.3.0', '2.2.1', '2.1.0']);
    expect($$('[data-version] h2').map((h) => text(h))).toEqual(['Quarven 2.3.0', 'Quarven 2.2.1', 'Quarven 2.1.0']);
    expect($$('[data-latest]').map((b) => b.closest<HTMLElement>('[data-version]')!.dataset.version)).toEqual(['2.3.0']);
    expect(text($('[data-version="2.3.0"] .date'))).toBe('Feb 20, 2026');
    expect($('[data-version="2.2.1"] .date')).toBeNull();
    expect($$('[data-version="2.3.0"] li').map((li) => text(li))).toEqual(['Zoom keeps its level', 'Faster chunk loading']);
    expect($$('[data-version="2.3.0"] [data-mc]').map((c) => text(c))).toEqual(['1.21.4', '1.20.1']);
    expect(text($('[data-version="2.1.0"] [data-no-notes]'))).toBe('No notes for this release.');
    expect($('[data-version="2.1.0"] footer')).toBeNull();
    expect(text($('[data-back]'))).toBe('Home');
  });

  it('never marks a search match "Latest", and says when nothing matches', async () => {
    await openChangelogPage();
    await search('2.3');
    expect(versions()).toEqual(['2.3.0']);
    expect($('[data-latest]')).toBeNull();
    await search('elytra');
    expect(text($('[data-empty]'))).toBe('Nothing matches "elytra" Try another word.');
  });

  it('says there are no releases yet for a missing list, and shows three skeletons before', async () => {
    const slow = deferred();
    clAnswer = slow.promise;
    await openChangelogPage();
    expect($$('[data-skeleton]')).toHaveLength(3);
    slow.resolve({});
    await settle();
    expect(text($('[data-empty]'))).toBe('No releases yet Release notes show up here once Quarven publishes them.');
  });

  it('shows a failure with "Try again", which loads again', async () => {
    clAnswer = fail('The Quarven website is down.');
    await openChangelogPage();
    expect(text($('[data-error]'))).toBe("Couldn't load the changelog The Quarven website is down. Try again");
    clAnswer = { releases: RELEASES };
    $('[data-error] button')!.click();
    await settle();
    expect(versions()).toHaveLength(3);
  });

  it.each([
    ['a later version scrolls its card to the top', '2.1.0', 1],
    ['the newest version does not scroll', '2.3.0', 0],
    ['an unknown version does not scroll', '9.9.9', 0],
  ])('focus: %s', async (_case, focus, calls) => {
    await openChangelogPage(focus);
    expect(clScrolled).toHaveBeenCalledTimes(calls);
    if (calls) expect(clScrolled.mock.contexts[0]).toBe($(`[data-version="${focus}"]`));
  });

  it('goes back to the page it came from with the button and with Escape', async () => {
    const p = await openChangelogPage(null, 'leaderboard');
    expect(text($('[data-back]'))).toBe('Leaderboard');
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(p.AppState.page).toBe('leaderboard');
  });
});
