// @vitest-environment node
// Checks over the page's sources: every literal key given to tr has its English text, and
// no markup ever takes outside text as HTML.
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { en } from './en';

const SRC = join(import.meta.dirname, '../../');

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const path = join(dir, e.name);
    if (e.isDirectory()) return sources(path);
    return /\.(ts|svelte)$/.test(e.name) && !/\.test\.ts$/.test(e.name) ? [path] : [];
  });
}

const files = sources(SRC).map((path) => ({ path: path.slice(SRC.length), text: readFileSync(path, 'utf8') }));

describe('page sources', () => {
  it('every literal key given to tr is in the English table', () => {
    const used = new Map<string, string[]>();
    for (const { path, text } of files)
      for (const m of text.matchAll(/\btr\(\s*(['"`])([^'"`$]+)\1/g)) used.set(m[2], [...(used.get(m[2]) ?? []), path]);
    expect(used.get('net.retry')).toContain('components/OfflinePage.svelte');
    const missing = [...used].filter(([key]) => !Object.hasOwn(en, key)).map(([key, path]) => `${key} (${path})`);
    expect(missing).toEqual([]);
  });

  it('no markup renders text as HTML', () => {
    const offenders = files.filter((f) => f.path.endsWith('.svelte') && f.text.includes('{@html')).map((f) => f.path);
    expect(offenders).toEqual([]);
  });
});
