import { beforeEach, describe, expect, it } from 'vitest';
import { freshModules } from '../testing/freshPage';

type Hud = typeof import('./hudPreview');
let hud: Hud;

// A fresh module for each test, so the page-wide drawing counter starts at 0.
beforeEach(async () => {
  freshModules();
  hud = await import('./hudPreview');
});

const parse = (svg: string) => {
  const doc = new DOMParser().parseFromString(svg, 'image/svg+xml');
  expect(doc.querySelector('parsererror')).toBeNull();
  return doc.documentElement;
};
const num = (el: Element, name: string) => Number(el.getAttribute(name));
// Every rectangle as "x1,y1-x2,y2 fill opacity".
const rectsOf = (root: Element) =>
  [...root.querySelectorAll('rect')].map(
    (r) =>
      `${num(r, 'x')},${num(r, 'y')}-${num(r, 'x') + num(r, 'width')},${num(r, 'y') + num(r, 'height')} ${r.getAttribute('fill')} ${r.getAttribute('fill-opacity') ?? ''}`.trim(),
  );
const draw = (preview: unknown) => parse(hud.drawHudPreview(preview, { backdrop: false }));
const full = (look: Record<string, unknown>) => ({ look: { panel: true, background: 'FF000000', padding: 0, ...look } });

describe('HUD colours and text', () => {
  it.each([
    ['#ffaa00', '#FFFFAA00'],
    ['80ff0000', '#80FF0000'],
    ['FF0000', '#FFFF0000'],
    ['#12345', '#00000000'],
    ['GGGGGG', '#00000000'],
    [7, '#00000000'],
  ])('reads %s as %s', (input, written) => {
    expect(hud.argbText(hud.parseArgb(input))).toBe(written);
  });

  it.each([
    ['Ping: 32 ms', 54],
    ["i!.,:;|'·", 18],
    ['lI t', 15],
    ['kf<>', 20],
    ['😀', 6],
  ])('measures %s as %i pixels', (text, width) => {
    expect(hud.textWidth(text)).toBe(width);
  });

  it('cycles the rainbow back to its first colour', () => {
    const colours = hud.rainbowColours();
    expect(colours).toHaveLength(13);
    expect(colours[0]).toBe(0xff5959);
    expect(colours[12]).toBe(colours[0]);
  });

  it('draws a text at y + 7 stretched to its width, with its shadow a pixel down-right in the dark form', () => {
    const texts = [...draw({ background: '00000000' }).querySelectorAll('text')].filter((t) => t.textContent === 'Steve');
    expect(texts.map((t) => [num(t, 'x'), num(t, 'y'), num(t, 'textLength'), t.getAttribute('fill')])).toEqual([
      [133, 26, 27, '#3f3f3f'],
      [132, 25, 27, '#ffffff'],
    ]);
  });

  it('escapes texts: & as an entity, characters above 127 as decimal references', () => {
    expect(hud.escapeText('ü & <b>"')).toBe('&#252; &amp; &lt;b&gt;&quot;');
    const svg = hud.drawHudPreview({}, { ariaLabel: 'Neon & ü <script>' });
    expect(svg).toContain('aria-label="Neon &amp; &#252; &lt;script&gt;"');
    expect(parse(svg).querySelector('script')).toBeNull();
  });
});

describe('HUD panels', () => {
  it('draws no panels for a clear background, and the target part gets its plain box', () => {
    for (const preview of [{ background: '00000000' }, {}]) {
      expect(rectsOf(draw(preview)).filter((r) => !/#(8b5a2b|c69c6d|ffffff|4b3a8c|6b3a1e|333333|88ff55|932423|e0a33a)/.test(r))).toEqual([
        '100,14-230,46 #000000 0.565',
      ]);
    }
  });

  it('draws the simple form\'s info panel with one-pixel corners and padding 3', () => {
    const rects = rectsOf(draw({ background: '#80000000' }));
    expect(rects.slice(0, 3)).toEqual(['11,12-71,46 #000000 0.502', '12,11-70,12 #000000 0.502', '12,46-70,47 #000000 0.502']);
  });

  it('makes accent bars and rainbow flags of the simple form', () => {
    const root = draw({ accent: '#FF0000FF', flags: ['accent bars', 'rainbow text'] });
    expect(rectsOf(root)).toContain('132,28-207,33 #0000ff 1.000');
    const animated = [...root.querySelectorAll('text')].filter((t) => t.querySelector('animate')).map((t) => t.textContent);
    // Every text cycles but the muted ones.
    expect(new Set(animated)).toEqual(new Set(['CPS: 12 | 9', 'FPS: 240', 'Ping: 32 ms', 'Steve', '16.0 · 3.1 m', 'Strength II', '2 combo · 2.87 m']));
    expect(draw({ accent: '#FF0000FF' }).querySelectorAll('animate')).toHaveLength(0);
  });
});

// One panel around the content box (10, 10) w x h, padding 0 unless set.
function panel(look: Record<string, unknown>, w = 20, h = 10) {
  const d = new hud.HudDrawing('t_');
  hud.drawPanel(d, hud.readLook({ panel: true, background: 'FF112233', ...look }), 10, 10, w, h);
  return parse(d.svg());
}
const opacities = (root: Element, fill: string) =>
  [...root.querySelectorAll(`rect[fill="${fill}"]`)].map((r) => r.getAttribute('fill-opacity'));

describe('HUD panel borders and corners', () => {
  it('clamps "ROUND" corners on a 4-pixel-high box to radius 2', () => {
    expect(rectsOf(panel({ corners: 'ROUND' }, 20, 4))).toEqual([
      '12,10-28,11 #112233 1.000',
      '12,13-28,14 #112233 1.000',
      '11,11-29,12 #112233 1.000',
      '11,12-29,13 #112233 1.000',
    ]);
  });

  it('insets the inner "DOUBLE" outline: width 1 keeps the radius, width 2 takes r - 3', () => {
    const inner = (width: number) =>
      rectsOf(panel({ corners: 'ROUND', border: 'DOUBLE', borderColor: 'FF00FF00', borderWidth: width }, 30, 20)).filter((r) => r.endsWith('0.498'));
    expect(inner(1)[0]).toBe('15,12-35,13 #00ff00 0.498');
    expect(inner(2)[0]).toBe('13,13-37,14 #00ff00 0.498');
  });

  it('makes the border rainbow only when it equals the accent exactly', () => {
    const look = { border: 'OUTLINE', rainbowAccent: true, accent: 'FFFF0000' };
    expect(panel({ ...look, borderColor: 'FFFF0000' }).querySelectorAll('rect animate').length).toBe(4);
    expect(panel({ ...look, borderColor: 'FFFF0001' }).querySelectorAll('rect animate').length).toBe(0);
  });

  it.each([
    [2, '3.00s'],
    [0, '6.00s'],
    [0.01, '120.00s'],
  ])('cycles the rainbow at speed %s in %s', (speed, dur) => {
    const root = panel({ border: 'OUTLINE', rainbowAccent: true, accent: 'FFFF0000', borderColor: 'FFFF0000', rainbowSpeed: speed });
    expect(root.querySelector('animate')?.getAttribute('dur')).toBe(dur);
  });

  it('grows the glow in steps of rising alpha, then outlines at 192', () => {
    const look = { border: 'GLOW', borderColor: 'FFFF0000' };
    expect(opacities(panel(look), '#ff0000')).toEqual(['0.094', '0.188', '0.282', ...Array(4).fill('0.753')]);
    expect(opacities(panel({ ...look, borderWidth: 2 }), '#ff0000')).toEqual(['0.055', '0.110', '0.169', '0.224', ...Array(8).fill('0.753')]);
  });

  it('draws a huge border width as 16, quickly, and a bad opacity as 1', () => {
    const look = { border: 'GLOW', borderColor: 'FFFF0000' };
    const started = performance.now();
    const huge = hud.drawHudPreview(full({ ...look, borderWidth: 1_000_000_000 }));
    expect(performance.now() - started).toBeLessThan(50);
    const same = hud.drawHudPreview(full({ ...look, borderWidth: 16 }));
    expect(huge.replace(/hp\d+_/g, '')).toBe(same.replace(/hp\d+_/g, ''));
    expect(opacities(panel({ opacity: 'x' }), '#112233')).toEqual(['1.000']);
    expect(opacities(panel({ opacity: 0.5 }), '#112233')).toEqual(['0.502']);
  });
});

describe('HUD drawing document', () => {
  it('keeps gradients under the drawing\'s own prefix, only when used, with a default label', () => {
    const first = parse(hud.drawHudPreview(full({ gradient: 'FFFFFFFF' })));
    expect([...first.querySelectorAll('defs linearGradient')].map((g) => g.id)).toEqual(['hp0_g0', 'hp0_g1', 'hp0_g2', 'hp0_g3']);
    expect(first.querySelector('rect[fill="url(#hp0_g0)"]')).not.toBeNull();
    expect(first.getAttribute('aria-label')).toBe('HUD preview');
    const second = parse(hud.drawHudPreview(full({})));
    expect(second.querySelector('defs')).toBeNull();
    expect(hud.drawHudPreview(full({ gradient: 'FFFFFFFF' }))).toContain('id="hp2_g0"');
  });

  it('draws the backdrop unless switched off', () => {
    const root = parse(hud.drawHudPreview({}));
    expect(rectsOf(root).slice(0, 2)).toEqual(['0,0-250,69 #7fa6d6 1.000', '0,69-250,104 #5e8f3f 1.000']);
    expect(root.getAttribute('viewBox')).toBe('0 0 250 104');
    expect(rectsOf(draw({}))[0]).not.toContain('#7fa6d6');
  });
});
