// A HUD theme of the in-game mod drawn as a small scene: four HUD parts over a sky and ground,
// pixel by pixel as SVG shapes in the theme's colours, borders, corners, shadows and rainbow
// cycles. The output is SVG text; the page shows it as an image, never as markup, so nothing in
// a shared look can add elements or scripts.
import { isObject, type Raw } from '../json';

// One look as it comes from outside: every field optional and unchecked.
export type HudLook = Raw;

export interface HudPreviewInput {
  look?: HudLook;
  parts?: Partial<Record<PartName, HudLook>>;
  background?: unknown;
  text?: unknown;
  accent?: unknown;
  flags?: unknown;
  [field: string]: unknown;
}

type PartName = 'info_hud' | 'target_hud' | 'potion_timers' | 'combo_reach';

// ---- colours ----------------------------------------------------------------------------------

// "AARRGGBB" or "RRGGBB" (alpha FF), "#" optional, any case; anything else gives the default.
export function parseArgb(text: unknown, fallback = 0): number {
  if (typeof text !== 'string') return fallback >>> 0;
  const m = /^#?([0-9a-f]{6}|[0-9a-f]{8})$/i.exec(text);
  if (!m) return fallback >>> 0;
  const value = parseInt(m[1], 16);
  return (m[1].length === 6 ? 0xff000000 + value : value) >>> 0;
}

export function argbText(argb: number): string {
  return '#' + (argb >>> 0).toString(16).toUpperCase().padStart(8, '0');
}

const alphaOf = (argb: number) => (argb >>> 24) & 0xff;
const rgbOf = (argb: number) => argb & 0xffffff;
const withAlpha = (argb: number, alpha: number) => ((clampByte(alpha) << 24) | rgbOf(argb)) >>> 0;
const clampByte = (v: number) => Math.min(255, Math.max(0, Math.round(v)));
const darkRgb = (rgb: number) => (rgb & 0xfcfcfc) >>> 2;
const rgbText = (rgb: number) => '#' + rgb.toString(16).padStart(6, '0');
const opacityText = (alpha: number) => (alpha / 255).toFixed(3);

// The 13 hues of the cycle (the last equals the first) at saturation 0.65 and value 1, as RGB.
export function rainbowColours(): number[] {
  const s = 0.65;
  const v = 1;
  return Array.from({ length: 13 }, (_, step) => {
    const h = (step / 12) * 6;
    const sector = Math.floor(h) % 6;
    const f = h - Math.floor(h);
    const p = v * (1 - s);
    const q = v * (1 - f * s);
    const t = v * (1 - (1 - f) * s);
    const [r, g, b] = [
      [v, t, p],
      [q, v, p],
      [p, v, t],
      [p, q, v],
      [t, p, v],
      [v, p, q],
    ][sector];
    return (clampByte(r * 255) << 16) | (clampByte(g * 255) << 8) | clampByte(b * 255);
  });
}

const RAINBOW = rainbowColours();
const DARK_RAINBOW = RAINBOW.map(darkRgb);

// ---- text -------------------------------------------------------------------------------------

const NARROW = new Map<string, number>([
  ...[...'i!.,:;|\'·'].map((c): [string, number] => [c, 2]),
  ...[...'l`'].map((c): [string, number] => [c, 3]),
  ...[...' It[](){}*'].map((c): [string, number] => [c, 4]),
  ...[...'kf<>'].map((c): [string, number] => [c, 5]),
]);

// Width in the game font's pixels, counted by code point.
export function textWidth(text: string): number {
  let width = 0;
  for (const c of text) width += NARROW.get(c) ?? 6;
  return width;
}

// &, <, > and " as entities; everything above 127 as a decimal reference.
export function escapeText(text: string): string {
  let out = '';
  for (const c of text) {
    const code = c.codePointAt(0)!;
    if (c === '&') out += '&amp;';
    else if (c === '<') out += '&lt;';
    else if (c === '>') out += '&gt;';
    else if (c === '"') out += '&quot;';
    else if (code > 127) out += `&#${code};`;
    else out += c;
  }
  return out;
}

// ---- looks ------------------------------------------------------------------------------------

const MAX_BORDER_WIDTH = 16;
const CORNER_RADIUS: Record<string, number> = { SQUARE: 0, ROUNDED: 1, SOFT: 2, ROUND: 3 };

export interface Look {
  panel: boolean;
  background: number;
  gradient: number;
  border: string;
  borderColor: number;
  borderWidth: number;
  corners: number;
  panelShadow: string;
  text: number;
  muted: number;
  accent: number;
  // The accent as the border compares it: read with the default 0.
  accentOrZero: number;
  shadow: boolean;
  padding: number;
  opacity: number;
  accentBars: boolean;
  rainbowAccent: boolean;
  rainbowText: boolean;
  rainbowSpeed: number;
}

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const word = (v: unknown) => (typeof v === 'string' ? v : '');

export function readLook(raw: HudLook): Look {
  // A huge width would draw that many glow fills and freeze the page.
  const width = finite(raw.borderWidth) ? Math.min(MAX_BORDER_WIDTH, Math.max(0, Math.trunc(raw.borderWidth))) : 0;
  const speed = finite(raw.rainbowSpeed) && raw.rainbowSpeed > 0 ? raw.rainbowSpeed : 1;
  return {
    panel: raw.panel === true,
    background: parseArgb(raw.background, 0),
    gradient: parseArgb(raw.gradient, 0),
    border: word(raw.border),
    borderColor: parseArgb(raw.borderColor, 0),
    borderWidth: width,
    corners: CORNER_RADIUS[word(raw.corners)] ?? 0,
    panelShadow: word(raw.panelShadow),
    text: parseArgb(raw.text, 0xffffffff),
    muted: parseArgb(raw.muted, 0xffaaaaaa),
    accent: parseArgb(raw.accent, 0xffffaa00),
    accentOrZero: parseArgb(raw.accent, 0),
    shadow: raw.shadow === true,
    padding: finite(raw.padding) ? Math.max(0, raw.padding) : 0,
    opacity: finite(raw.opacity) ? raw.opacity : 1,
    accentBars: raw.accentBars === true,
    rainbowAccent: raw.rainbowAccent === true,
    rainbowText: raw.rainbowText === true,
    rainbowSpeed: speed,
  };
}

function flagsOf(flags: unknown): string[] {
  const list = Array.isArray(flags) ? flags : [flags];
  return list.filter((f): f is string => typeof f === 'string');
}

// The full form's look, else the one look the simple form stands for.
export function hudLookOf(preview: unknown): HudLook {
  const input = isObject(preview) ? preview : {};
  if (isObject(input.look)) return input.look;
  const background = parseArgb(input.background, 0);
  const flags = flagsOf(input.flags);
  const accent = typeof input.accent === 'string' ? input.accent : '#FFFFAA00';
  return {
    panel: alphaOf(background) > 0,
    background: argbText(background),
    gradient: '#00000000',
    border: 'NONE',
    borderColor: accent,
    borderWidth: 0,
    corners: 'ROUNDED',
    panelShadow: 'NONE',
    text: typeof input.text === 'string' ? input.text : '#FFFFFFFF',
    muted: '#FFAAAAAA',
    accent,
    shadow: true,
    padding: 3,
    opacity: 1,
    accentBars: flags.includes('accent bars'),
    rainbowAccent: flags.includes('rainbow accent'),
    rainbowText: flags.includes('rainbow text'),
    rainbowSpeed: 1,
  };
}

// ---- drawing ----------------------------------------------------------------------------------

export interface Paint {
  argb: number;
  rainbow: boolean;
  dark: boolean;
  speed: number;
}

export const plain = (argb: number): Paint => ({ argb: argb >>> 0, rainbow: false, dark: false, speed: 1 });
const samePaint = (a: Paint, b: Paint) => a.argb === b.argb && a.rainbow === b.rainbow && a.dark === b.dark;
const paintAlpha = (p: Paint, alpha: number): Paint => ({ ...p, argb: withAlpha(p.argb, alpha) });

type Box = [number, number, number, number];

const INSETS: number[][] = [[], [1], [2, 1], [3, 1, 1]];

function clampRadius(box: Box, r: number): number {
  const [x1, y1, x2, y2] = box;
  return Math.max(0, Math.min(r, Math.floor((x2 - x1) / 2), Math.floor((y2 - y1) / 2), 3));
}

function lerpArgb(a: number, b: number, t: number): number {
  let out = 0;
  for (const shift of [24, 16, 8, 0]) {
    const ca = (a >>> shift) & 0xff;
    const cb = (b >>> shift) & 0xff;
    out = out * 256 + clampByte(ca + (cb - ca) * t);
  }
  return out >>> 0;
}

export class HudDrawing {
  readonly defs: string[] = [];
  readonly shapes: string[] = [];
  gradients = 0;

  constructor(readonly prefix: string) {}

  // The shapes so far as a document of their own.
  svg(): string {
    const defs = this.defs.length ? `<defs>${this.defs.join('')}</defs>` : '';
    return `<svg xmlns="http://www.w3.org/2000/svg">${defs}${this.shapes.join('')}</svg>`;
  }

  private fill(p: Paint): { attrs: string; animate: string } {
    const table = p.dark ? DARK_RAINBOW : RAINBOW;
    const rgb = p.rainbow ? table[0] : p.dark ? darkRgb(rgbOf(p.argb)) : rgbOf(p.argb);
    const attrs = `fill="${rgbText(rgb)}" fill-opacity="${opacityText(alphaOf(p.argb))}"`;
    const animate = p.rainbow
      ? `<animate attributeName="fill" values="${table.map(rgbText).join(';')}" dur="${(6 / Math.max(0.05, p.speed)).toFixed(2)}s" repeatCount="indefinite"/>`
      : '';
    return { attrs, animate };
  }

  rect(box: Box, p: Paint): void {
    const [x1, y1, x2, y2] = box;
    if (x2 <= x1 || y2 <= y1 || alphaOf(p.argb) === 0) return;
    const { attrs, animate } = this.fill(p);
    const head = `<rect x="${x1}" y="${y1}" width="${x2 - x1}" height="${y2 - y1}" ${attrs}`;
    this.shapes.push(animate ? `${head}>${animate}</rect>` : `${head}/>`);
  }

  verticalGradient(box: Box, top: Paint, bottom: Paint): void {
    const [x1, y1, x2, y2] = box;
    if (x2 <= x1 || y2 <= y1) return;
    if (samePaint(top, bottom) || top.rainbow || bottom.rainbow) {
      this.rect(box, top);
      return;
    }
    const id = `${this.prefix}g${this.gradients++}`;
    const stop = (offset: number, p: Paint) =>
      `<stop offset="${offset}" stop-color="${rgbText(rgbOf(p.argb))}" stop-opacity="${opacityText(alphaOf(p.argb))}"/>`;
    this.defs.push(`<linearGradient id="${id}" x1="0" y1="0" x2="0" y2="1">${stop(0, top)}${stop(1, bottom)}</linearGradient>`);
    this.shapes.push(`<rect x="${x1}" y="${y1}" width="${x2 - x1}" height="${y2 - y1}" fill="url(#${id})"/>`);
  }

  roundedFill(box: Box, top: Paint, bottom: Paint, useGradient: boolean, radius: number): void {
    const [x1, y1, x2, y2] = box;
    const r = clampRadius(box, radius);
    const gradient = useGradient && bottom.argb !== 0 && !samePaint(top, bottom);
    const low = gradient ? bottom : top;
    if (r === 0) {
      this.verticalGradient(box, top, low);
      return;
    }
    const h = y2 - y1;
    if (gradient) this.verticalGradient([x1, y1 + r, x2, y2 - r], plain(lerpArgb(top.argb, low.argb, r / h)), plain(lerpArgb(top.argb, low.argb, 1 - r / h)));
    else this.rect([x1, y1 + r, x2, y2 - r], top);
    const insets = INSETS[r];
    for (let k = 0; k < r; k++) {
      this.rect([x1 + insets[k], y1 + k, x2 - insets[k], y1 + k + 1], top);
      this.rect([x1 + insets[k], y2 - 1 - k, x2 - insets[k], y2 - k], low);
    }
  }

  outline(box: Box, p: Paint, radius: number): void {
    const [x1, y1, x2, y2] = box;
    const r = clampRadius(box, radius);
    this.rect([x1 + r, y1, x2 - r, y1 + 1], p);
    this.rect([x1 + r, y2 - 1, x2 - r, y2], p);
    this.rect([x1, y1 + r, x1 + 1, y2 - r], p);
    this.rect([x2 - 1, y1 + r, x2, y2 - r], p);
    const t = INSETS[r];
    for (let k = 1; k < r; k++) {
      const from = t[k];
      const to = Math.max(t[k] + 1, t[k - 1]);
      for (const y of [y1 + k, y2 - 1 - k]) {
        this.rect([x1 + from, y, x1 + to, y + 1], p);
        this.rect([x2 - to, y, x2 - from, y + 1], p);
      }
    }
  }

  thickOutline(box: Box, p: Paint, radius: number, width: number): void {
    const [x1, y1, x2, y2] = box;
    for (let i = 0; i < width; i++) {
      if (!(x2 - x1 > 2 * i && y2 - y1 > 2 * i)) break;
      this.outline([x1 + i, y1 + i, x2 - i, y2 - i], p, Math.max(0, radius - i));
    }
  }

  dropShadow(box: Box, q: number, argb: number): void {
    const [x1, y1, x2, y2] = box;
    this.rect([x1 + q + 1, y2, x2 + q, y2 + q], plain(argb));
    this.rect([x2, y1 + q + 1, x2 + q, y2], plain(argb));
  }

  text(text: string, x: number, y: number, p: Paint, shadow: boolean): void {
    const length = Math.max(1, textWidth(text) - 1);
    const one = (at: number, bt: number, paint: Paint) => {
      const { attrs, animate } = this.fill(paint);
      this.shapes.push(
        `<text x="${at}" y="${bt}" textLength="${length}" lengthAdjust="spacingAndGlyphs" ${attrs}>${escapeText(text)}${animate}</text>`,
      );
    };
    if (shadow) one(x + 1, y + 8, { ...p, dark: true });
    one(x, y + 7, p);
  }
}

// The paints one look draws with.
class LookPaints {
  readonly text: Paint;
  readonly accent: Paint;
  readonly muted: Paint;

  constructor(readonly look: Look) {
    const speed = look.rainbowSpeed;
    this.text = look.rainbowText ? { argb: withAlpha(0, 255), rainbow: true, dark: false, speed } : { ...plain(look.text), speed };
    this.accent = { ...plain(look.accent), rainbow: look.rainbowAccent, speed };
    this.muted = { ...plain(look.muted), speed };
  }

  // A text's game colour: white is the text paint, the greys the muted paint, each with the
  // given alpha; anything else stays.
  game(argb: number): Paint {
    const rgb = rgbOf(argb);
    if (rgb === 0xffffff) return paintAlpha(this.text, alphaOf(argb));
    if ([0xaaaaaa, 0xbbbbbb, 0x999999, 0x888888].includes(rgb)) return paintAlpha(this.muted, alphaOf(argb));
    return plain(argb);
  }
}

export function drawPanel(d: HudDrawing, look: Look, x: number, y: number, w: number, h: number): void {
  if (!look.panel || !(w > 0) || !(h > 0)) return;
  const p = look.padding;
  const box: Box = [x - p, y - p, x + w + p, y + h + p];
  const top = plain(withAlpha(look.background, alphaOf(look.background) * look.opacity));
  const bottom = look.gradient === 0 ? top : plain(withAlpha(look.gradient, alphaOf(look.gradient) * look.opacity));
  const rainbow = look.rainbowAccent && look.borderColor === look.accentOrZero;
  const baseAlpha = rainbow ? 255 : alphaOf(look.borderColor);
  const border = (alpha = baseAlpha): Paint => ({ argb: withAlpha(look.borderColor, alpha), rainbow, dark: false, speed: look.rainbowSpeed });
  const r = look.corners;
  const b = look.borderWidth;
  const L = (d: number) => (b > 0 ? b : d);

  if (look.panelShadow === 'SOFT') {
    d.dropShadow(box, 1, 0x40000000);
    d.dropShadow([box[0] + 1, box[1] + 1, box[2] + 1, box[3] + 1], 1, 0x20000000);
  } else if (look.panelShadow === 'HARD') {
    d.dropShadow(box, 2, 0x90000000);
  }
  if (look.border === 'GLOW') {
    const grow = (i: number): Box => [box[0] - i, box[1] - i, box[2] + i, box[3] + i];
    if (b > 0) {
      const n = 2 + b;
      for (let i = n; i >= 1; i--) {
        const paint = border(Math.trunc((72 * (n + 1 - i)) / (n + 1)));
        d.roundedFill(grow(i), paint, paint, false, r);
      }
    } else {
      for (let i = 3; i >= 1; i--) {
        const paint = border(24 * (4 - i));
        d.roundedFill(grow(i), paint, paint, false, r);
      }
    }
  }
  d.roundedFill(box, top, bottom, true, r);
  const [x1, y1, x2, y2] = box;
  switch (look.border) {
    case 'OUTLINE':
      d.thickOutline(box, border(), r, L(1));
      break;
    case 'DOUBLE': {
      const m = L(1);
      d.thickOutline(box, border(), r, m);
      const inner: Box = [x1 + m + 1, y1 + m + 1, x2 - m - 1, y2 - m - 1];
      d.thickOutline(inner, border(Math.floor(baseAlpha / 2)), m === 1 ? r : Math.max(0, r - m - 1), m);
      break;
    }
    case 'LEFT_BAR':
      d.rect([x1, y1 + r, x1 + L(2), y2 - r], border());
      break;
    case 'TOP_BAR':
      d.rect([x1 + r, y1, x2 - r, y1 + L(2)], border());
      break;
    case 'BOTTOM_LINE':
      d.rect([x1 + r, y2 - L(1), x2 - r, y2], border());
      break;
    case 'GLOW':
      d.thickOutline(box, border(192), r, L(1));
      break;
  }
}

const WHITE = 0xffffffff;
const INFO_LINES = ['CPS: 12 | 9', 'FPS: 240', 'Ping: 32 ms'];
const COMBO = '2 combo · 2.87 m';

export function drawScene(d: HudDrawing, base: Look, parts: Partial<Record<PartName, Look>>, backdrop: boolean): void {
  if (backdrop) {
    d.rect([0, 0, 250, 69], plain(0xff7fa6d6));
    d.rect([0, 69, 250, 104], plain(0xff5e8f3f));
  }
  const lookOf = (name: PartName) => parts[name] ?? base;

  {
    const look = lookOf('info_hud');
    const paints = new LookPaints(look);
    drawPanel(d, look, 14, 14, Math.max(...INFO_LINES.map(textWidth)), 30);
    INFO_LINES.forEach((line, i) => d.text(line, 14, 14 + 10 * i, paints.game(WHITE), look.shadow));
  }
  {
    const look = lookOf('target_hud');
    const paints = new LookPaints(look);
    if (look.panel) drawPanel(d, look, 100, 14, 130, 32);
    else d.rect([100, 14, 230, 46], plain(0x90000000));
    const face = (x1: number, y1: number, x2: number, y2: number, argb: number) => d.rect([104 + x1, 18 + y1, 104 + x2, 18 + y2], plain(argb));
    face(0, 0, 24, 24, 0xff8b5a2b);
    face(0, 6, 24, 24, 0xffc69c6d);
    face(3, 12, 9, 15, 0xffffffff);
    face(15, 12, 21, 15, 0xffffffff);
    face(6, 12, 9, 15, 0xff4b3a8c);
    face(15, 12, 18, 15, 0xff4b3a8c);
    face(9, 18, 15, 21, 0xff6b3a1e);
    d.text('Steve', 132, 18, paints.text, look.shadow);
    d.rect([132, 28, 226, 33], plain(0xff333333));
    d.rect([132, 28, 132 + Math.round(0.8 * 94), 33], look.accentBars ? paints.accent : plain(0xff88ff55));
    d.text('16.0 · 3.1 m', 132, 35, paints.text, look.shadow);
    d.text('Pops: 0', 226 - textWidth('Pops: 0'), 35, paints.muted, look.shadow);
  }
  {
    const look = lookOf('potion_timers');
    const paints = new LookPaints(look);
    drawPanel(d, look, 14, 62, 21 + Math.max(textWidth('Strength II'), textWidth('1:05')), 18);
    d.rect([15, 63, 31, 79], plain(0xff932423));
    d.rect([19, 66, 27, 76], plain(0xffe0a33a));
    d.text('Strength II', 35, 62, paints.game(WHITE), look.shadow);
    d.text('1:05', 35, 71, paints.game(0xffaaaaaa), look.shadow);
  }
  {
    const look = lookOf('combo_reach');
    const paints = new LookPaints(look);
    drawPanel(d, look, 100, 70, textWidth(COMBO), 9);
    d.text(COMBO, 100, 70, paints.game(WHITE), look.shadow);
  }
}

// Page-wide, so several previews on one page keep their gradient ids apart.
let drawings = 0;

const PART_NAMES: PartName[] = ['info_hud', 'target_hud', 'potion_timers', 'combo_reach'];

export function drawHudPreview(preview: unknown, options: { backdrop?: boolean; ariaLabel?: string } = {}): string {
  const d = new HudDrawing(`hp${drawings++}_`);
  const input = isObject(preview) ? preview : {};
  const base = readLook(hudLookOf(input));
  const parts: Partial<Record<PartName, Look>> = {};
  if (isObject(input.look) && isObject(input.parts)) {
    for (const name of PART_NAMES) {
      const own = input.parts[name];
      if (isObject(own)) parts[name] = readLook(own);
    }
  }
  drawScene(d, base, parts, options.backdrop !== false);
  const label = escapeText(options.ariaLabel || 'HUD preview');
  const defs = d.defs.length ? `<defs>${d.defs.join('')}</defs>` : '';
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" class="hudpv" viewBox="0 0 250 104" width="250" height="104" ` +
    `shape-rendering="crispEdges" font-family="Minecraft,Monocraft,ui-monospace,Consolas,monospace" font-size="8" ` +
    `role="img" aria-label="${label}">${defs}${d.shapes.join('')}</svg>`
  );
}

// The drawing as an image source.
export function hudPreviewUrl(svg: string): string {
  return `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
}
