import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend } from './testing/fakeBackend';
import { settle } from './testing/freshPage';
import { guardShownText, visibleControls } from './shownText';

vi.mock('./transport', async () => (await import('./testing/fakeBackend')).transport);

describe('visibleControls', () => {
  it('marks controls and the characters that reorder text; letters, marks of other scripts, tabs and line ends stay', () => {
    const cases: [string, string][] = [
      ['report\u202Egnp.exe', 'report⟨U+202E⟩gnp.exe'],
      ['\u2066a\u2067b\u2068c\u2069', '⟨U+2066⟩a⟨U+2067⟩b⟨U+2068⟩c⟨U+2069⟩'],
      ['\u202Aa\u202Bb\u202Cc\u202Dd', '⟨U+202A⟩a⟨U+202B⟩b⟨U+202C⟩c⟨U+202D⟩d'],
      ['x\u200Ey\u200Fz\u061C', 'x⟨U+200E⟩y⟨U+200F⟩z⟨U+061C⟩'],
      ['nul\u0000bell\u0007esc\u001Bdel\u007Fcsi\u009B', 'nul⟨U+0000⟩bell⟨U+0007⟩esc⟨U+001B⟩del⟨U+007F⟩csi⟨U+009B⟩'],
      ['line\none\ttab\r\n', 'line\none\ttab\r\n'],
      ['Ünïcødé 世界 שלום مرحبا 🙂', 'Ünïcødé 世界 שלום مرحبا 🙂'],
      ['', ''],
    ];
    for (const [raw, shown] of cases) expect(visibleControls(raw), JSON.stringify(raw)).toBe(shown);
  });
});

describe('the guard on the page', () => {
  let stop: (() => void) | null = null;
  beforeEach(() => {
    backend.reset();
    vi.useFakeTimers();
    stop = guardShownText(document.body);
  });
  afterEach(() => {
    stop?.();
    vi.clearAllTimers();
    vi.useRealTimers();
  });

  it('follows text and shown attributes as they change', async () => {
    const el = document.body.appendChild(document.createElement('span'));
    el.textContent = 'Alex';
    el.title = 'Alex';
    await settle();
    (el.firstChild as Text).data = 'Al\u202Eex';
    el.setAttribute('title', 'playing \u2066Hypixel');
    el.setAttribute('data-name', 'Al\u202Eex');
    el.append(document.createElement('b'));
    el.lastElementChild!.textContent = '\u200Fx';
    await settle();
    expect([el.textContent, el.title, el.dataset.name]).toEqual(['Al⟨U+202E⟩ex⟨U+200F⟩x', 'playing ⟨U+2066⟩Hypixel', 'Al\u202Eex']);
    el.remove();
  });
});
