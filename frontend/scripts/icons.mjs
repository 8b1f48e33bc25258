// Writes src/components/iconPaths.ts: every icon of the page as one path on a 24 x 24 grid.
// The drawings come from lucide-static (ISC), the Discord mark from simple-icons (CC0); play
// and check are drawn here. Run it by hand after changing the table; its output is committed.
//
//   node scripts/icons.mjs
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const HERE = dirname(fileURLToPath(import.meta.url));
const MODULES = join(HERE, '..', 'node_modules');
const lucideDir = join(MODULES, 'lucide-static', 'icons');
const simpleDir = join(MODULES, 'simple-icons', 'icons');

// Icon name -> where its drawing comes from: a Lucide icon, a Simple Icons mark or our own path.
const ICONS = {
  home: { lucide: 'house' },
  globe: { lucide: 'globe' },
  image: { lucide: 'image' },
  archive: { lucide: 'archive' },
  import: { lucide: 'import' },
  signal: { lucide: 'signal' },
  maximize2: { lucide: 'maximize-2' },
  versions: { lucide: 'layers' },
  skins: { lucide: 'shirt' },
  leaderboard: { lucide: 'trophy' },
  gallery: { lucide: 'images' },
  settings: { lucide: 'settings' },
  play: { own: 'M7 4v16l13-8z' },
  star: { lucide: 'star' },
  stop: { lucide: 'square' },
  folder: { lucide: 'folder' },
  copy: { lucide: 'copy' },
  check: { own: 'M5 12.5 10 17 19 7' },
  x: { lucide: 'x' },
  chevron: { lucide: 'chevron-down' },
  external: { lucide: 'external-link' },
  shortcut: { lucide: 'link-2' },
  upload: { lucide: 'upload' },
  trash: { lucide: 'trash-2' },
  refresh: { lucide: 'refresh-cw' },
  search: { lucide: 'search' },
  terminal: { lucide: 'terminal' },
  minimize: { lucide: 'minus' },
  maximize: { lucide: 'square' },
  restore: { lucide: 'square-stack' },
  close: { lucide: 'x' },
  sliders: { lucide: 'sliders-horizontal' },
  logout: { lucide: 'log-out' },
  alert: { lucide: 'triangle-alert' },
  lock: { lucide: 'lock' },
  info: { lucide: 'info' },
  reset: { lucide: 'rotate-ccw' },
  key: { lucide: 'key-round' },
  mods: { lucide: 'puzzle' },
  plus: { lucide: 'plus' },
  cloud: { lucide: 'cloud' },
  cloudoff: { lucide: 'cloud-off' },
  sun: { lucide: 'sun' },
  server: { lucide: 'server' },
  more: { lucide: 'ellipsis' },
  download: { lucide: 'download' },
  gauge: { lucide: 'gauge' },
  users: { lucide: 'users' },
  bolt: { lucide: 'zap' },
  bell: { lucide: 'bell' },
  sparkle: { lucide: 'sparkles' },
  userplus: { lucide: 'user-plus' },
  coin: { lucide: 'coins' },
  clock: { lucide: 'clock' },
  pencil: { lucide: 'pencil' },
  heart: { lucide: 'heart' },
  message: { lucide: 'message-circle' },
  flag: { lucide: 'flag' },
  discord: { simple: 'discord' },
};

const num = (n) => String(Math.round(Number(n) * 1000) / 1000);

function attrs(text) {
  const out = {};
  for (const m of text.matchAll(/([a-zA-Z][\w:-]*)="([^"]*)"/g)) out[m[1]] = m[2];
  return out;
}

function points(text) {
  const n = text.trim().split(/[\s,]+/).map(num);
  const pairs = [];
  for (let i = 0; i + 1 < n.length; i += 2) pairs.push(`${n[i]} ${n[i + 1]}`);
  return pairs;
}

function ellipse(cx, cy, rx, ry) {
  const [x, y, a, b] = [cx - rx, cy, rx, ry].map(num);
  return `M${x} ${y}a${a} ${b} 0 1 0 ${num(2 * rx)} 0a${a} ${b} 0 1 0 ${num(-2 * rx)} 0z`;
}

function rect(a) {
  const x = +(a.x ?? 0), y = +(a.y ?? 0), w = +a.width, h = +a.height;
  let rx = a.rx !== undefined ? +a.rx : a.ry !== undefined ? +a.ry : 0;
  let ry = a.ry !== undefined ? +a.ry : rx;
  rx = Math.min(rx, w / 2);
  ry = Math.min(ry, h / 2);
  if (!rx || !ry) return `M${num(x)} ${num(y)}h${num(w)}v${num(h)}h${num(-w)}z`;
  const arc = (dx, dy) => `a${num(rx)} ${num(ry)} 0 0 1 ${num(dx)} ${num(dy)}`;
  return (
    `M${num(x + rx)} ${num(y)}h${num(w - 2 * rx)}${arc(rx, ry)}v${num(h - 2 * ry)}${arc(-rx, ry)}` +
    `h${num(-(w - 2 * rx))}${arc(-rx, -ry)}v${num(-(h - 2 * ry))}${arc(rx, -ry)}z`
  );
}

// A path that starts with a relative move would move from the previous shape's end once
// joined to it: its first move is made absolute. Coordinates that follow the first pair of
// a move are line segments, relative ones here, so they get their own "l".
const NUMBER = '[-+]?(?:\\d+\\.?\\d*|\\.\\d+)(?:[eE][-+]?\\d+)?';
const RELATIVE_START = new RegExp(`^m\\s*(${NUMBER})[\\s,]*(${NUMBER})(.*)$`, 's');
function absoluteStart(d) {
  const m = RELATIVE_START.exec(d.trim());
  if (!m) return d.trim();
  const rest = m[3].replace(/^[\s,]+/, '');
  return `M${m[1]} ${m[2]}${rest && !/^[a-zA-Z]/.test(rest) ? 'l' : ''}${rest}`;
}

// Every shape of an SVG drawing as one path.
function onePath(svg) {
  const parts = [];
  for (const m of svg.matchAll(/<(path|circle|ellipse|rect|line|polyline|polygon)\b([^>]*?)\/?>/g)) {
    const a = attrs(m[2]);
    switch (m[1]) {
      case 'path':
        parts.push(absoluteStart(a.d));
        break;
      case 'circle':
        parts.push(ellipse(+a.cx, +a.cy, +a.r, +a.r));
        break;
      case 'ellipse':
        parts.push(ellipse(+a.cx, +a.cy, +a.rx, +a.ry));
        break;
      case 'rect':
        parts.push(rect(a));
        break;
      case 'line':
        parts.push(`M${num(a.x1)} ${num(a.y1)}L${num(a.x2)} ${num(a.y2)}`);
        break;
      case 'polyline':
      case 'polygon': {
        const [first, ...rest] = points(a.points);
        parts.push(`M${first}L${rest.join(' ')}${m[1] === 'polygon' ? 'z' : ''}`);
        break;
      }
    }
  }
  if (!parts.length) throw new Error('no shapes in drawing');
  return parts.join('');
}

const lines = [];
for (const [name, source] of Object.entries(ICONS)) {
  let path;
  let from;
  if (source.lucide) {
    path = onePath(readFileSync(join(lucideDir, `${source.lucide}.svg`), 'utf8'));
    from = `Lucide "${source.lucide}"`;
  } else if (source.simple) {
    path = onePath(readFileSync(join(simpleDir, `${source.simple}.svg`), 'utf8'));
    from = `Simple Icons "${source.simple}"`;
  } else {
    path = source.own;
    from = 'drawn here';
  }
  lines.push(`  // ${from}`, `  ${name}: '${path}',`);
}

const out = `// Generated by scripts/icons.mjs (run it again rather than editing this file).
// Drawings from Lucide (lucide-static, ISC licence) and the Discord mark from Simple Icons
// (CC0); their notices ship with the page. Each icon is one path on a 24 x 24 grid.
export const iconPaths = {
${lines.join('\n')}
} as const;

export type IconName = keyof typeof iconPaths;

export const iconNames = Object.keys(iconPaths) as IconName[];
`;
writeFileSync(join(HERE, '..', 'src', 'components', 'iconPaths.ts'), out);
console.log(`${Object.keys(ICONS).length} icons written`);
