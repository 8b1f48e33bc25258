import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { freshModules } from './testing/freshPage';
import { backend, deferred, fail } from './testing/fakeBackend';

vi.mock('./transport', async () => (await import('./testing/fakeBackend')).transport);

type Heads = typeof import('./heads');
let heads: Heads;

const UUID = '069a79f4-44e9-4726-a5be-fca90e38aaf5';
const BARE = '069a79f444e94726a5befca90e38aaf5';
const src = (img: HTMLImageElement) => img.getAttribute('src');
const skinCalls = () => backend.callsOf('player_skin');
const settle = () => vi.advanceTimersByTimeAsync(0);
const fire = (img: HTMLImageElement, kind: 'load' | 'error') => img.dispatchEvent(new Event(kind));

beforeEach(async () => {
  backend.reset();
  vi.useFakeTimers();
  freshModules();
  heads = await import('./heads');
});
afterEach(() => {
  vi.clearAllTimers();
  vi.useRealTimers();
});

function head(id: string, size?: number) {
  const img = document.createElement('img');
  const action = heads.playerHead(img, { id, size });
  return { img, action };
}

describe('avatarUrls', () => {
  it.each([
    ['Alex', 64, ['https://mc-heads.net/avatar/Alex/64', 'https://minotar.net/helm/Alex/64']],
    [` ${UUID} `, 32, [
      `https://mc-heads.net/avatar/${BARE}/32`,
      `https://crafatar.com/avatars/${BARE}?size=32&overlay`,
      `https://minotar.net/helm/${BARE}/32`,
    ]],
    ['a/b?c', 20, ['https://mc-heads.net/avatar/a%2Fb%3Fc/20', 'https://minotar.net/helm/a%2Fb%3Fc/20']],
    ['', 64, []],
    [' - ', 64, []],
  ])('%j at %s', (id, size, urls) => {
    expect(heads.avatarUrls(id, size)).toEqual(urls);
  });

  it('the default head is an 8 x 8 face of single squares', () => {
    const svg = decodeURIComponent(heads.defaultHead.slice('data:image/svg+xml,'.length));
    expect(svg).toContain('viewBox="0 0 8 8"');
    expect(svg.match(/<rect /g)?.length).toBe(64);
    expect(svg).toContain('<rect x="1" y="4" width="1" height="1" fill="#ffffff"/>');
  });
});

describe('playerHead', () => {
  it('an empty id shows the default head at once, without a request', async () => {
    const { img } = head('  ');
    await settle();
    expect(src(img)).toBe(heads.defaultHead);
    expect(backend.calls).toEqual([]);
  });

  it('shows a blank while the skin is fetched, then the default head of a player without a skin', async () => {
    const skin = deferred();
    backend.answer('player_skin', skin.promise);
    const { img } = head(UUID, 32);
    expect(src(img)).toBe(heads.blankPixel);
    skin.resolve(null);
    await settle();
    expect(src(img)).toBe(heads.defaultHead);
    expect(skinCalls()).toEqual([{ id: BARE }]);
  });

  it('five heads of one player share one player_skin call', async () => {
    const skin = deferred();
    backend.answer('player_skin', skin.promise);
    const imgs = ['Alex', 'alex', ' ALEX ', 'Alex', 'Alex'].map((id, i) => head(id, 20 + i).img);
    skin.resolve(null);
    await settle();
    expect(imgs.map(src)).toEqual(Array(5).fill(heads.defaultHead));
    expect(skinCalls()).toEqual([{ id: 'alex' }]);
  });

  it('after a failed call the avatars show, and a later head asks again', async () => {
    backend.answer('player_skin', fail('Mojang is limiting requests.'));
    const first = head('Alex').img;
    await settle();
    expect(src(first)).toBe('https://mc-heads.net/avatar/Alex/64');
    head('Alex');
    await settle();
    expect(skinCalls().length).toBe(2);
  });

  it('every candidate failing: the default, after 1.5 s the same order once more, then the default stays', async () => {
    backend.answer('player_skin', fail('no skin service answered.'));
    const { img } = head(UUID, 48);
    await settle();
    const urls = heads.avatarUrls(UUID, 48);
    const seen: (string | null)[] = [];
    for (let round = 0; round < 2; round++) {
      for (const _ of urls) {
        seen.push(src(img));
        fire(img, 'error');
      }
      expect(src(img)).toBe(heads.defaultHead);
      fire(img, 'error');
      expect(src(img)).toBe(heads.defaultHead);
      await vi.advanceTimersByTimeAsync(1_499);
      if (round === 0) {
        expect(src(img)).toBe(heads.defaultHead);
        await vi.advanceTimersByTimeAsync(1);
      }
    }
    expect(seen).toEqual([...urls, ...urls]);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(src(img)).toBe(heads.defaultHead);
  });

  it('an address that loaded comes first for its key; one that failed comes last', async () => {
    backend.answer('player_skin', fail('no skin service answered.'));
    const one = head(UUID).img;
    await settle();
    fire(one, 'error');
    expect(src(one)).toBe(`https://crafatar.com/avatars/${BARE}?size=64&overlay`);
    fire(one, 'load');
    const two = head(UUID).img;
    await settle();
    const order = [src(two)];
    fire(two, 'error');
    order.push(src(two));
    fire(two, 'error');
    order.push(src(two));
    expect(order).toEqual([
      `https://crafatar.com/avatars/${BARE}?size=64&overlay`,
      `https://minotar.net/helm/${BARE}/64`,
      `https://mc-heads.net/avatar/${BARE}/64`,
    ]);
    const other = head(UUID, 32).img;
    await settle();
    expect(src(other)).toBe(`https://mc-heads.net/avatar/${BARE}/32`);
  });

  it('a size change sets the head up again, a change of letter case does not', async () => {
    backend.answer('player_skin', fail('no skin service answered.'));
    const { img, action } = head('Alex', 32);
    await settle();
    action.update({ id: 'Alex', size: 48 });
    expect(src(img)).toBe(heads.blankPixel);
    await settle();
    expect(src(img)).toBe('https://mc-heads.net/avatar/Alex/48');
    action.update({ id: 'ALEX', size: 48 });
    await settle();
    expect(src(img)).toBe('https://mc-heads.net/avatar/Alex/48');
    expect(skinCalls().length).toBe(2);
  });

  it('a late skin never lands on a head set up again or destroyed', async () => {
    const slow = deferred();
    backend.answer('player_skin', slow.promise, fail('no skin service answered.'));
    const { img, action } = head('Alex');
    action.update({ id: 'Steve' });
    await settle();
    expect(src(img)).toBe('https://mc-heads.net/avatar/Steve/64');
    const gone = head('Kai');
    gone.action.destroy();
    slow.resolve(null);
    await settle();
    expect(src(img)).toBe('https://mc-heads.net/avatar/Steve/64');
    expect(src(gone.img)).toBe(heads.blankPixel);
  });

  it('load failures of data addresses change nothing', async () => {
    backend.answer('player_skin', null);
    const { img } = head('Alex');
    await settle();
    fire(img, 'error');
    await vi.advanceTimersByTimeAsync(2_000);
    expect(src(img)).toBe(heads.defaultHead);
  });
});
