// Procedural 2D imitations of the in-game kill effects: a 2.6 s loop built from square particles,
// soft glows, bursts and tiny pixel bitmaps. Particle randomness is seeded per (name, count), so
// every frame is a closed-form function of t and every run of an effect looks the same.

type Ctx = CanvasRenderingContext2D;

export const effectCycle = 2.6;
const FADE_OUT = 0.25;
const GENERIC_STILL = 0.6;

export const effectStillTimes: Record<string, number> = {
  lightning: 0.12,
  firework: 0.85,
  soul_fire: 0.9,
  totem_burst: 0.35,
  ender_poof: 0.55,
  confetti: 0.7,
  shockwave: 0.45,
  meteor: 0.62,
  sculk_burst: 0.8,
  cherry_petals: 1.0,
  present_pop: 0.62,
  splash: 0.5,
  heart_burst: 0.75,
  gold_rush: 0.9,
  ink_burst: 0.5,
  supernova: 1.0,
  vip_kill_effect: 0.7,
  crimson_moon: 1.4,
  void_rift: 0.95,
  frost_shatter: 0.5,
  crown_fall: 0.4,
  phoenix_rise: 1.0,
};

export function stillTimeOf(id: string): number {
  return Object.hasOwn(effectStillTimes, id) ? effectStillTimes[id] : GENERIC_STILL;
}

export const clamp01 = (v: number) => Math.max(0, Math.min(1, v));
export const easeOut = (v: number) => 1 - (1 - clamp01(v)) ** 3;
// 1 until `from`, then down to 0 at `to`.
const fadeBetween = (t: number, from: number, to: number) => 1 - clamp01((t - from) / (to - from));

// Mulberry32 over an unsigned 32-bit state.
export function seededRandom(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let r = Math.imul(a ^ (a >>> 15), 1 | a);
    r = (r + Math.imul(r ^ (r >>> 7), 61 | r)) ^ r;
    return ((r ^ (r >>> 14)) >>> 0) / 4294967296;
  };
}

export interface Particle {
  a: number;
  b: number;
  c: number;
  d: number;
  e: number;
  f: number;
  col: string;
}

const particleCache = new Map<string, Particle[]>();

export function particleSet(name: string, count: number, colours: readonly string[]): Particle[] {
  const key = `${name}:${count}`;
  const cached = particleCache.get(key);
  if (cached) return cached;
  let seed = 7;
  for (let i = 0; i < name.length; i++) seed = (Math.imul(seed, 31) + name.charCodeAt(i)) | 0;
  const next = seededRandom(seed);
  const list: Particle[] = [];
  for (let i = 0; i < count; i++) {
    const [a, b, c, d, e, f] = [next(), next(), next(), next(), next(), next()];
    list.push({ a, b, c, d, e, f, col: colours[Math.floor(next() * colours.length)] });
  }
  particleCache.set(key, list);
  return list;
}

export function drawSquare(ctx: Ctx, x: number, y: number, size: number, colour: string, alpha: number): void {
  if (alpha <= 0.01) return;
  const s = Math.max(1, Math.round(size));
  ctx.globalAlpha = Math.min(1, alpha);
  ctx.fillStyle = colour;
  ctx.fillRect(Math.round(x - s / 2), Math.round(y - s / 2), s, s);
}

export function drawGlow(ctx: Ctx, x: number, y: number, rx: number, ry: number, colour: string, alpha: number): void {
  if (alpha <= 0.01 || rx <= 0) return;
  ctx.save();
  ctx.globalAlpha = Math.min(1, alpha);
  ctx.translate(x, y);
  ctx.scale(1, ry / rx);
  const g = ctx.createRadialGradient(0, 0, 0, 0, 0, rx);
  g.addColorStop(0, colour);
  g.addColorStop(1, 'rgba(0, 0, 0, 0)');
  ctx.fillStyle = g;
  ctx.beginPath();
  ctx.arc(0, 0, rx, 0, Math.PI * 2);
  ctx.fill();
  ctx.restore();
}

export function drawBurst(
  ctx: Ctx,
  particles: Particle[],
  t: number,
  x: number,
  y: number,
  spread: number,
  gravity: number,
  life: number,
  size: number,
  lift = 0,
): void {
  if (t < 0) return;
  const travel = (1 - Math.exp(-2.2 * t)) / 2.2;
  for (const p of particles) {
    const angle = 2 * Math.PI * p.a;
    const distance = spread * (0.35 + 0.65 * p.b);
    const px = x + Math.cos(angle) * distance * travel;
    const py = y + (Math.sin(angle) * distance - lift * spread) * travel + 0.5 * gravity * t * t;
    const remaining = 1 - t / (life * (0.7 + 0.3 * p.c));
    const flicker = remaining < 0.35 && Math.sin((t + p.d) * 40) <= 0 ? 0.3 : 1;
    drawSquare(ctx, px, py, size * (0.7 + 0.6 * p.e) * (0.5 + 0.5 * clamp01(2 * remaining)), p.col, remaining * flicker);
  }
}

export function drawPixelPattern(ctx: Ctx, rows: readonly string[], x: number, y: number, pixel: number, colour: string, alpha: number): void {
  if (alpha <= 0.01) return;
  const k = Math.max(1, Math.round(pixel));
  const left = Math.round(x - (rows[0].length * k) / 2);
  const top = Math.round(y - (rows.length * k) / 2);
  ctx.globalAlpha = Math.min(1, alpha);
  ctx.fillStyle = colour;
  rows.forEach((row, r) => {
    for (let c = 0; c < row.length; c++) if (row[c] === '1') ctx.fillRect(left + c * k, top + r * k, k, k);
  });
}

const PATTERNS = {
  heart: ['01010', '11111', '11111', '01110', '00100'],
  bell: ['010', '111', '111', '111', '010'],
  coin: ['01110', '11111', '11111', '11111', '01110'],
  star: ['00100', '01110', '11111', '01110', '01010'],
  plus: ['010', '111', '010'],
} as const;

type Drawing = (ctx: Ctx, t: number, w: number, h: number, u: number, x: number, y: number) => void;

// A burst of the named seeded list, its lengths in units of u.
function burst(
  ctx: Ctx,
  name: string,
  n: number,
  colours: readonly string[],
  t: number,
  x: number,
  y: number,
  u: number,
  [spread, gravity, life, size, lift = 0]: readonly number[],
): void {
  drawBurst(ctx, particleSet(name, n, colours), t, x, y, spread * u, gravity * u, life, size * u, lift);
}

// Particles drawn toward a point along a tightening spiral, under a growing glow.
function spiralIn(ctx: Ctx, name: string, n: number, colours: readonly string[], t: number, dur: number, x: number, y: number, u: number, radius: number) {
  const k = clamp01(t / dur);
  for (const p of particleSet(name, n, colours)) {
    const r = radius * u * (0.5 + 0.5 * p.b) * (1 - easeOut(k));
    const angle = 2 * Math.PI * p.a + k * (3 + 2 * p.c);
    drawSquare(ctx, x + Math.cos(angle) * r, y + Math.sin(angle) * r * 0.8, u * 0.025 * (0.7 + 0.6 * p.e), p.col, (0.3 + 0.7 * k) * (0.6 + 0.4 * p.d));
  }
}

const ring = (ctx: Ctx, n: number, colour: string, x: number, y: number, rx: number, ry: number, size: number, alpha: number) => {
  for (let i = 0; i < n; i++) {
    const angle = (2 * Math.PI * i) / n;
    drawSquare(ctx, x + Math.cos(angle) * rx, y + Math.sin(angle) * ry, size, colour, alpha);
  }
};

const generic: Drawing = (ctx, t, _w, _h, u, x, y) => {
  const cy = y - 0.3 * u;
  drawGlow(ctx, x, cy, 0.25 * u, 0.25 * u, 'rgba(255, 170, 0, 0.5)', 1 - t / 1.4);
  burst(ctx, 'generic', 50, ['#ffaa00', '#ffbe3d', '#ffffff'], t, x, cy, u, [0.6, 0.4, 1.4, 0.03]);
};

function bolt(ctx: Ctx, seed: number, x: number, y: number, u: number): void {
  const next = seededRandom(seed);
  const points: [number, number][] = [];
  for (let i = 0; i <= 9; i++) points.push([x + (i === 9 ? 0 : (next() - 0.5) * 0.22 * u), (y * i) / 9]);
  const branchAt = points[4];
  const path = () => {
    ctx.beginPath();
    points.forEach(([px, py], i) => (i ? ctx.lineTo(px, py) : ctx.moveTo(px, py)));
    ctx.moveTo(branchAt[0], branchAt[1]);
    ctx.lineTo(branchAt[0] + (next() < 0.5 ? -1 : 1) * 0.14 * u, branchAt[1] + 0.16 * u);
  };
  ctx.save();
  ctx.lineJoin = 'round';
  ctx.shadowColor = '#8fd0ff';
  ctx.shadowBlur = 0.06 * u;
  path();
  ctx.lineWidth = 0.035 * u;
  ctx.strokeStyle = 'rgba(140, 200, 255, 0.55)';
  ctx.stroke();
  ctx.lineWidth = 0.013 * u;
  ctx.strokeStyle = '#ffffff';
  ctx.stroke();
  ctx.restore();
}

const drawings: Record<string, Drawing> = {
  lightning(ctx, t, w, h, u, x, y) {
    const flash = 0.28 * (1 - t / 0.22);
    if (flash > 0.01) {
      ctx.globalAlpha = flash;
      ctx.fillStyle = '#dff4ff';
      ctx.fillRect(0, 0, w, h);
      ctx.globalAlpha = 1;
    }
    drawGlow(ctx, x, y, 0.3 * u, 0.07 * u, 'rgba(150, 200, 255, 0.9)', 1 - t / 1.2);
    if (t >= 0.02 && t < 0.14) bolt(ctx, 5, x, y, u);
    if (t >= 0.2 && t < 0.3) bolt(ctx, 11, x, y, u);
    burst(ctx, 'lightning', 18, ['#ffffff', '#bfe6ff', '#7cc4ff'], t - 0.05, x, y, u, [0.5, 1.4, 0.9, 0.025, 0.6]);
  },

  firework(ctx, t, _w, h, u, x, y) {
    const top = Math.max(0.3 * h, y - 0.6 * u);
    if (t < 0.45) {
      for (let i = 5; i >= 0; i--) {
        const k = easeOut(Math.max(0, t - i * 0.03) / 0.45);
        drawSquare(ctx, x, y + (top - y) * k, (i ? 0.018 : 0.03) * u, i ? '#ffbe3d' : '#fff1c2', i ? 1 - i / 6 : 1);
      }
      return;
    }
    const s = t - 0.45;
    drawGlow(ctx, x, top, 0.35 * u, 0.35 * u, 'rgba(255, 190, 61, 0.55)', 1 - s / 1.2);
    burst(ctx, 'firework', 70, ['#ffaa00', '#ffbe3d', '#fff1c2', '#ffd36b'], s, x, top, u, [0.75, 0.35, 1.6, 0.03]);
  },

  soul_fire(ctx, t, _w, _h, u, x, y) {
    drawGlow(ctx, x, y, 0.22 * u, 0.06 * u, 'rgba(60, 200, 255, 0.9)', fadeBetween(t, 1.5, 2.1));
    for (const p of particleSet('soul_fire', 80, ['#5fe3ff', '#2fb7ff', '#a8f3ff', '#1f8fe0'])) {
      const age = t - p.a * 1.5;
      const life = 0.7 + 0.5 * p.b;
      if (age < 0 || age > life) continue;
      const k = age / life;
      const px = x + (p.c - 0.5) * 0.32 * u + Math.sin(age * (5 + 4 * p.d) + p.e * 6) * 0.03 * u;
      drawSquare(ctx, px, y - age * (0.45 + 0.35 * p.f) * u, 0.035 * u * (1 - 0.7 * k), p.col, 1 - k);
    }
  },

  totem_burst(ctx, t, _w, _h, u, x, y) {
    const cy = y - 0.28 * u;
    drawGlow(ctx, x, cy, 0.3 * u, 0.3 * u, 'rgba(240, 220, 90, 0.6)', 1 - t / 1.3);
    burst(ctx, 'totem_burst', 80, ['#9ce35f', '#f2d64b', '#5fbf3a', '#e8f07a', '#c6e84a'], t, x, cy, u, [0.85, 0.8, 1.5, 0.03, 0.35]);
  },

  ender_poof(ctx, t, _w, _h, u, x, y) {
    const cy = y - 0.3 * u;
    if (t < 1) {
      drawGlow(ctx, x, cy, 0.2 * u * t, 0.2 * u * t, 'rgba(138, 43, 226, 0.7)', t);
      spiralIn(ctx, 'ender_poof', 70, ['#c35bff', '#8a2be2', '#e7b5ff', '#5b1a9e'], t, 1, x, cy, u, 0.55);
      return;
    }
    const s = t - 1;
    drawGlow(ctx, x, cy, 0.22 * u, 0.22 * u, 'rgba(195, 91, 255, 0.85)', 1 - s / 0.8);
    burst(ctx, 'ender_puff', 22, ['#c35bff', '#8a2be2', '#e7b5ff', '#5b1a9e'], s, x, cy, u, [0.35, 0, 0.6, 0.025]);
  },

  confetti(ctx, t, _w, _h, u, x, y) {
    const cy = y - 0.25 * u;
    drawGlow(ctx, x, cy, 0.25 * u, 0.25 * u, 'rgba(255, 255, 255, 0.8)', 1 - t / 0.3);
    for (const p of particleSet('confetti', 90, ['#ff4d6d', '#ffd23f', '#3ec1ff', '#7bd88f', '#c77dff', '#ff9f1c', '#ffffff'])) {
      const s = t - p.f * 0.1;
      if (s < 0) continue;
      const angle = -Math.PI / 2 + (p.a * 2 - 1) * 1.2;
      const speed = (0.9 + 0.8 * p.b) * u;
      const travel = (1 - Math.exp(-3 * s)) / 3;
      const px = x + Math.cos(angle) * speed * travel + Math.sin(s * (4 + 3 * p.c)) * 0.04 * u;
      const py = cy + Math.sin(angle) * speed * travel + 0.18 * u * s * s;
      const width = 0.03 * u * Math.abs(Math.cos(s * (6 + 6 * p.d) + p.e * 6));
      ctx.globalAlpha = fadeBetween(s, 1.8, 2.2);
      if (ctx.globalAlpha <= 0.01) continue;
      ctx.fillStyle = p.col;
      ctx.fillRect(Math.round(px - width / 2), Math.round(py - 0.02 * u), Math.max(1, Math.round(width)), Math.max(1, Math.round(0.04 * u)));
    }
  },

  shockwave(ctx, t, _w, _h, u, x, y) {
    const colours = ['#d9cfb8', '#bfb39a', '#efe8d8', '#9a8f7a'];
    drawGlow(ctx, x, y, 0.4 * u, 0.08 * u, 'rgba(217, 207, 184, 0.6)', 1 - t / 1.2);
    for (const [start, radius, strength] of [[0, 0.62, 1], [0.16, 0.46, 0.7]]) {
      const s = t - start;
      if (s < 0) continue;
      const k = easeOut(s / 1.1);
      for (const p of particleSet(`shockwave${start}`, 56, colours)) {
        const angle = 2 * Math.PI * p.a;
        const r = radius * u * k * (0.9 + 0.1 * p.b);
        const hop = Math.abs(Math.sin(s * 8 + p.c * 6)) * 0.03 * u * (1 - k);
        drawSquare(ctx, x + Math.cos(angle) * r, y + Math.sin(angle) * r * 0.18 - hop, 0.03 * u * (0.7 + 0.6 * p.e), p.col, strength * (1 - s / 1.1));
      }
    }
    for (const p of particleSet('shockwave_puff', 26, colours)) {
      const s = t - p.a * 0.3;
      if (s < 0) continue;
      drawSquare(ctx, x + (p.b - 0.5) * 0.8 * u, y - s * (0.15 + 0.2 * p.c) * u, 0.05 * u * (0.6 + 0.6 * p.e), p.col, 0.8 * (1 - s / 1.4));
    }
  },

  meteor(ctx, t, w, _h, u, x, y) {
    const sx = Math.min(x + 0.6 * u, w - 4);
    const sy = -0.1 * u;
    if (t < 0.5) {
      const trail = ['#ffd36b', '#ff8a1f', '#7a5a4a'];
      for (let i = 9; i >= 0; i--) {
        const k = Math.max(0, t - i * 0.025) / 0.5;
        drawSquare(ctx, sx + (x - sx) * k, sy + (y - sy) * k, (0.06 - i * 0.004) * u, trail[Math.min(2, Math.floor(i / 4))], 1 - i / 10);
      }
      return;
    }
    const s = t - 0.5;
    drawGlow(ctx, x, y, 0.5 * u, 0.5 * u, '#ffe2b0', 1 - s / 0.2);
    drawGlow(ctx, x, y, 0.35 * u, 0.12 * u, 'rgba(255, 120, 30, 0.85)', 1 - s / 1.4);
    burst(ctx, 'meteor', 60, ['#ff8a1f', '#ffd36b', '#ff4d1a', '#fff1c2'], s, x, y, u, [0.7, 1.3, 1.3, 0.03, 0.75]);
    for (const p of particleSet('meteor_smoke', 22, ['#6e6a66', '#8c8782', '#55514d'])) {
      const a = s - p.a * 0.3;
      if (a < 0) continue;
      drawSquare(ctx, x + (p.b - 0.5) * 0.4 * u, y - a * (0.2 + 0.2 * p.c) * u, 0.06 * u * (0.6 + 0.8 * p.e), p.col, 0.7 * (1 - a / 1.5));
    }
  },

  sculk_burst(ctx, t, _w, _h, u, x, y) {
    const fade = fadeBetween(t, 1.6, 2.2);
    const pulse = 0.75 + 0.25 * Math.sin(t * 9);
    drawGlow(ctx, x, y, 0.35 * u, 0.09 * u, 'rgba(41, 223, 235, 0.65)', pulse * fade);
    const k = easeOut(t / 0.9);
    for (const p of particleSet('sculk_burst', 70, ['#0b3a46', '#0f5a68', '#1b7f8f', '#29dfeb'])) {
      const angle = 2 * Math.PI * p.a;
      const r = 0.55 * u * (0.3 + 0.7 * p.b) * k;
      const bright = p.col === '#29dfeb' ? pulse : 1;
      drawSquare(ctx, x + Math.cos(angle) * r, y + Math.sin(angle) * r * 0.2, 0.03 * u, p.col, bright * fade);
    }
    [0.2, 0.7].forEach((start, i) => {
      const s = t - start;
      if (s < 0 || s > 0.8) return;
      for (const p of particleSet(`sculk_charge${i}`, 20, ['#29dfeb', '#1b7f8f'])) {
        const angle = 2 * Math.PI * p.a;
        const r = 0.5 * u * easeOut(s / 0.8);
        drawSquare(ctx, x + Math.cos(angle) * r, y + Math.sin(angle) * r * 0.2, 0.025 * u, p.col, 1 - s / 0.8);
      }
    });
    for (const p of particleSet('sculk_soul', 12, ['#29dfeb', '#a8f3ff'])) {
      const s = t - 0.3 - p.a * 0.8;
      if (s < 0) continue;
      drawPixelPattern(ctx, PATTERNS.plus, x + (p.b - 0.5) * 0.5 * u, y - 0.1 * u - s * (0.25 + 0.2 * p.c) * u, 0.012 * u, p.col, 1 - s / 1.2);
    }
  },

  cherry_petals(ctx, t, _w, h, u, x, y) {
    const top = Math.max(0.1 * h, y - 0.9 * u);
    for (const p of particleSet('cherry_petals', 70, ['#ffb7d5', '#f78fb3', '#ffd1e3', '#e86fa0', '#ffc8dd'])) {
      const s = t - p.a * 0.6;
      const life = 1.6 + 0.4 * p.b;
      if (s < 0 || s > life) continue;
      const k = s / life;
      const radius = 0.45 * u * (1 - k) * (0.5 + 0.5 * p.c);
      const angle = 2 * Math.PI * p.d + s * 3;
      const flutter = 0.6 + 0.4 * Math.abs(Math.cos(s * 7 + p.e * 6));
      drawSquare(ctx, x + Math.cos(angle) * radius, top + (y - top) * k, 0.03 * u * flutter, p.col, Math.min(1, (1 - k) * 3));
    }
  },

  present_pop(ctx, t, _w, _h, u, x, y) {
    const side = 0.2 * u;
    if (t < 0.45) {
      const shake = Math.sin(t * 60) * 0.02 * u * (t / 0.45);
      ctx.fillStyle = '#d6303a';
      ctx.fillRect(Math.round(x - side / 2 + shake), Math.round(y - side), Math.round(side), Math.round(side));
      ctx.fillStyle = '#b02029';
      ctx.fillRect(Math.round(x - side * 0.08 + shake), Math.round(y - side), Math.max(1, Math.round(side * 0.16)), Math.round(side));
      ctx.fillStyle = '#ffd23f';
      ctx.fillRect(Math.round(x - side * 0.6 + shake), Math.round(y - side * 1.15), Math.round(side * 1.2), Math.max(1, Math.round(side * 0.18)));
      return;
    }
    const s = t - 0.45;
    const cy = y - 0.28 * u;
    drawGlow(ctx, x, cy, 0.3 * u, 0.3 * u, 'rgba(255, 220, 120, 0.7)', 1 - s / 1);
    ctx.save();
    ctx.globalAlpha = clamp01(1 - s / 0.9);
    ctx.translate(x + s * 0.3 * u, y - side - s * 0.8 * u + 0.6 * u * s * s);
    ctx.rotate(s * 8);
    ctx.fillStyle = '#ffd23f';
    ctx.fillRect(-side * 0.6, -side * 0.09, side * 1.2, side * 0.18);
    ctx.restore();
    burst(ctx, 'present_pop', 60, ['#ffd23f', '#ffffff', '#d6303a', '#3fbf5a', '#fff1c2'], s, x, cy, u, [0.8, 0.6, 1.4, 0.026, 0.4]);
    for (const p of particleSet('present_bell', 6, ['#ffd23f'])) {
      const vx = (p.a - 0.5) * 0.9 * u;
      drawPixelPattern(ctx, PATTERNS.bell, x + vx * s, cy - (0.9 + 0.4 * p.b) * u * s + 1.1 * u * s * s, 0.014 * u, p.col, 1 - s / 1.5);
    }
  },

  splash(ctx, t, _w, _h, u, x, y) {
    const colours = ['#3f8fff', '#6cb6ff', '#bfe2ff', '#2a6fd6', '#ffffff'];
    drawGlow(ctx, x, y, (0.15 + 0.25 * easeOut(t)) * u, 0.06 * u, 'rgba(63, 143, 255, 0.7)', 1 - t / 1.6);
    for (const p of particleSet('splash', 70, colours)) {
      const angle = -Math.PI / 2 + (p.a * 2 - 1) * 0.95;
      const speed = (0.9 + 0.9 * p.b) * u;
      const px = x + Math.cos(angle) * speed * t * 0.6;
      const py = y + Math.sin(angle) * speed * t + 1.6 * u * t * t;
      if (py > y && t > 0.05) continue;
      drawSquare(ctx, px, py, 0.025 * u * (0.7 + 0.6 * p.e), p.col, 1);
    }
    for (const p of particleSet('splash_bubble', 14, colours)) {
      const s = t - p.a * 0.6;
      if (s < 0 || s > 1.4) continue;
      const side = Math.max(2, Math.round(0.035 * u * (0.6 + 0.6 * p.e)));
      ctx.globalAlpha = 1 - s / 1.4;
      ctx.strokeStyle = p.col;
      ctx.lineWidth = 1;
      ctx.strokeRect(Math.round(x + (p.b - 0.5) * 0.4 * u), Math.round(y - 0.05 * u - s * 0.3 * u), side, side);
    }
    for (const p of particleSet('splash_drip', 10, colours)) {
      const s = t - 0.7 - p.a * 0.4;
      if (s < 0) continue;
      const py = y - 0.3 * u + 1.2 * u * s * s;
      if (py > y) continue;
      drawSquare(ctx, x + (p.b - 0.5) * 0.5 * u, py, 0.02 * u, p.col, 0.9);
    }
  },

  heart_burst(ctx, t, _w, _h, u, x, y) {
    const cy = y - 0.28 * u;
    drawGlow(ctx, x, cy, 0.26 * u, 0.26 * u, 'rgba(255, 92, 138, 0.6)', 1 - t / 1.2);
    burst(ctx, 'heart_spark', 30, ['#ff9bb5', '#ffffff', '#ff5c8a'], t, x, cy, u, [0.5, 0.2, 0.9, 0.02]);
    for (const p of particleSet('heart_burst', 16, ['#ff5c8a', '#ff2d55', '#ff9bb5', '#e8336b'])) {
      const angle = 2 * Math.PI * p.a;
      const k = easeOut(t / 1.2);
      const r = 0.4 * u * (0.4 + 0.6 * p.b) * k;
      drawPixelPattern(ctx, PATTERNS.heart, x + Math.cos(angle) * r, cy + Math.sin(angle) * r * 0.6 - t * 0.15 * u, 0.012 * u, p.col, fadeBetween(t, 1.4, 2.1));
    }
  },

  gold_rush(ctx, t, _w, _h, u, x, y) {
    const cy = y - 0.28 * u;
    drawGlow(ctx, x, cy, 0.28 * u, 0.28 * u, 'rgba(255, 200, 61, 0.6)', 1 - t / 1.4);
    burst(ctx, 'gold_spark', 36, ['#ffc83d', '#ffe27a', '#e8a820'], t, x, cy, u, [0.5, 0.22, 0.9, 0.02]);
    for (const p of particleSet('gold_coin', 18, ['#ffc83d', '#ffe27a', '#e8a820'])) {
      const s = t - p.a * 1.2;
      if (s < 0) continue;
      const py = y - 0.7 * u + 1.4 * u * s * s;
      const k = clamp01((py - (y - 0.7 * u)) / (0.7 * u));
      drawPixelPattern(ctx, PATTERNS.coin, x + (p.b - 0.5) * 0.6 * u, Math.min(py, y), 0.012 * u, p.col, 1 - k);
    }
  },

  ink_burst(ctx, t, _w, _h, u, x, y) {
    const cy = y - 0.28 * u;
    drawGlow(ctx, x, cy, 0.26 * u, 0.24 * u, 'rgba(20, 16, 30, 0.85)', 1 - t / 1.5);
    burst(ctx, 'ink_drop', 54, ['#14101e', '#1e1830', '#463e60', '#0c0a14'], t, x, cy, u, [0.55, 0.5, 1.3, 0.03]);
  },

  supernova(ctx, t, _w, _h, u, x, y) {
    const cy = y - 0.3 * u;
    if (t < 0.6) {
      drawGlow(ctx, x, cy, 0.25 * u * (t / 0.6), 0.25 * u * (t / 0.6), 'rgba(150, 195, 255, 0.85)', t / 0.6);
      spiralIn(ctx, 'nova_in', 34, ['#cfe0ff', '#e6f0ff', '#96c3ff'], t, 0.6, x, cy, u, 0.5);
      return;
    }
    const s = t - 0.6;
    const k = easeOut(s / 1.3);
    const alpha = 1 - s / 1.3;
    drawGlow(ctx, x, cy, 0.42 * u, 0.42 * u, 'rgba(150, 195, 255, 0.85)', alpha);
    ring(ctx, 48, '#6096ff', x, cy, 0.62 * u * k, 0.2 * u * k, 0.025 * u, alpha);
    ring(ctx, 48, '#e6f0ff', x, cy, 0.42 * u * k, 0.42 * u * k, 0.02 * u, alpha);
  },

  vip_kill_effect(ctx, t, _w, _h, u, x, y) {
    const cy = y - 0.28 * u;
    drawGlow(ctx, x, cy, 0.3 * u, 0.3 * u, 'rgba(61, 220, 132, 0.6)', 1 - t / 1.4);
    burst(ctx, 'vip_spark', 46, ['#3ddc84', '#b8ffd6', '#ffffff', '#1fae5f'], t, x, cy, u, [0.62, 0.3, 1.2, 0.024]);
    for (const p of particleSet('vip_star', 12, ['#3ddc84', '#b8ffd6', '#1fae5f'])) {
      const sway = Math.sin(t * (3 + 2 * p.c) + p.d * 6) * 0.05 * u;
      drawPixelPattern(ctx, PATTERNS.star, x + (p.a - 0.5) * 0.6 * u + sway, cy - t * (0.2 + 0.2 * p.b) * u, 0.012 * u, p.col, fadeBetween(t, 1.2, 1.9));
    }
  },

  crimson_moon(ctx, t, _w, _h, u, x, y) {
    const fade = fadeBetween(t, 1.8, 2.3);
    const cy = y - 0.62 * u;
    const r = 0.15 * u * easeOut(t / 0.7);
    drawGlow(ctx, x, cy, r * 2.2, r * 2.2, 'rgba(200, 16, 46, 0.6)', fade);
    for (const p of particleSet('crimson_moon', 60, ['#c8102e', '#ff5a5a', '#8d0b20'])) {
      const angle = 2 * Math.PI * p.a;
      const d = r * Math.sqrt(p.b);
      drawSquare(ctx, x + Math.cos(angle) * d, cy + Math.sin(angle) * d, 0.03 * u, p.col, fade);
    }
    for (const p of particleSet('crimson_drop', 18, ['#c8102e', '#8d0b20'])) {
      const s = t - 0.6 - p.a * 0.6;
      if (s < 0) continue;
      const loop = s % 0.8;
      drawSquare(ctx, x + (p.b - 0.5) * 0.22 * u, cy + r + loop * 0.7 * u, 0.022 * u, p.col, fade * (1 - loop / 0.8));
    }
  },

  void_rift(ctx, t, _w, _h, u, x, y) {
    const cy = y - 0.3 * u;
    const colours = ['#8e4bff', '#e6d6ff', '#6a2bd9', '#ffffff'];
    if (t < 0.8) {
      drawGlow(ctx, x, cy, 0.25 * u * (t / 0.8), 0.25 * u * (t / 0.8), 'rgba(106, 43, 217, 0.5)', t / 0.8);
      spiralIn(ctx, 'void_in', 50, colours, t, 0.8, x, cy, u, 0.55);
      return;
    }
    const s = t - 0.8;
    drawGlow(ctx, x, cy, 0.34 * u, 0.34 * u, 'rgba(142, 75, 255, 0.7)', 1 - s / 1.2);
    burst(ctx, 'void_out', 46, colours, s, x, cy, u, [0.7, 0.08, 1.2, 0.024]);
  },

  frost_shatter(ctx, t, _w, _h, u, x, y) {
    if (t < 0.6) {
      const height = 0.62 * u * easeOut(t / 0.6);
      const width = 0.22 * u;
      ctx.globalAlpha = 0.55;
      ctx.fillStyle = '#9be7ff';
      ctx.fillRect(Math.round(x - width / 2), Math.round(y - height), Math.round(width), Math.round(height));
      ctx.globalAlpha = 1;
      ctx.strokeStyle = '#eafbff';
      ctx.lineWidth = Math.max(1, 0.012 * u);
      ctx.strokeRect(Math.round(x - width / 2), Math.round(y - height), Math.round(width), Math.round(height));
      return;
    }
    const s = t - 0.6;
    const cy = y - 0.3 * u;
    drawGlow(ctx, x, cy, 0.3 * u, 0.3 * u, 'rgba(155, 231, 255, 0.6)', 1 - s / 1.2);
    burst(ctx, 'frost', 50, ['#9be7ff', '#eafbff', '#ffffff', '#5cc8f2'], s, x, cy, u, [0.72, 0.5, 1.5, 0.026]);
  },

  crown_fall(ctx, t, _w, _h, u, x, y) {
    if (t < 0.95) {
      const hang = y - 0.66 * u;
      const fall = t < 0.55 ? 0 : ((t - 0.55) / 0.4) ** 2;
      const by = hang + (y - hang) * fall;
      const width = 0.26 * u;
      const band = 0.07 * u;
      ctx.globalAlpha = clamp01(t / 0.25);
      ctx.fillStyle = '#ffc857';
      ctx.beginPath();
      ctx.moveTo(x - width / 2, by);
      ctx.lineTo(x + width / 2, by);
      ctx.lineTo(x + width / 2, by - band - 0.08 * u);
      ctx.lineTo(x + width / 4, by - band);
      ctx.lineTo(x, by - band - 0.1 * u);
      ctx.lineTo(x - width / 4, by - band);
      ctx.lineTo(x - width / 2, by - band - 0.08 * u);
      ctx.closePath();
      ctx.fill();
      ctx.globalAlpha = 1;
      return;
    }
    const s = t - 0.95;
    drawGlow(ctx, x, y, 0.3 * u, 0.1 * u, 'rgba(255, 200, 87, 0.7)', 1 - s / 1.2);
    burst(ctx, 'crown', 40, ['#ffc857', '#ffe7a3', '#ffffff'], s, x, y - 0.05 * u, u, [0.6, 0.5, 1.3, 0.024, 0.45]);
  },

  phoenix_rise(ctx, t, _w, _h, u, x, y) {
    const fade = fadeBetween(t, 1.8, 2.3);
    const cy = y - 0.25 * u - 0.62 * u * easeOut(t / 2);
    const colours = ['#ff8a1e', '#ffd34d', '#ff5a1e'];
    drawGlow(ctx, x, cy, 0.3 * u, 0.3 * u, 'rgba(255, 138, 30, 0.6)', fade);
    const flap = 0.5 + 0.5 * Math.sin(t * 9);
    for (const p of particleSet('phoenix_rise', 44, colours)) {
      const side = p.a < 0.5 ? -1 : 1;
      const along = p.b;
      const px = x + side * along * 0.35 * u;
      const py = cy - along * (0.1 + 0.2 * flap) * u + (p.c - 0.5) * 0.04 * u;
      drawSquare(ctx, px, py, 0.028 * u * (1 - 0.5 * along), p.col, fade);
    }
    for (const p of particleSet('phoenix_tail', 16, colours)) {
      const k = p.a;
      drawSquare(ctx, x + Math.sin(t * 5 + k * 6) * 0.03 * u, cy + k * 0.3 * u, 0.025 * u * (1 - k), p.col, fade * (1 - k));
    }
  },
};

export const killEffectDrawers: Readonly<Record<string, Drawing>> = drawings;

export function drawKillEffect(ctx: Ctx, id: string, t: number, w: number, h: number, groundAt: number): void {
  ctx.clearRect(0, 0, w, h);
  const u = Math.min(w, 0.8 * h);
  ctx.save();
  (Object.hasOwn(drawings, id) ? drawings[id] : generic)(ctx, t, w, h, u, w / 2, h * groundAt);
  ctx.restore();
  const fade = clamp01((effectCycle - t) / FADE_OUT);
  if (fade < 1) {
    ctx.globalCompositeOperation = 'destination-in';
    ctx.globalAlpha = fade;
    ctx.fillStyle = '#000000';
    ctx.fillRect(0, 0, w, h);
    ctx.globalCompositeOperation = 'source-over';
  }
  ctx.globalAlpha = 1;
}
