// @vitest-environment node
// The page's modules import one another without a cycle (type-only imports count too), and
// the records and components below the screens never reach up into screens/.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';

const SRC = dirname(fileURLToPath(import.meta.url));

function walk(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? walk(path) : [path];
  });
}

function code(file: string): string {
  const text = readFileSync(file, 'utf8');
  if (!file.endsWith('.svelte')) return text;
  return [...text.matchAll(/<script[^>]*>([\s\S]*?)<\/script>/g)].map((m) => m[1]).join('\n');
}

// A relative import as the bundler resolves it; null for packages and for assets.
function target(from: string, imported: string): string | null {
  if (!imported.startsWith('.')) return null;
  // A query (like "?raw") only says how the file is read.
  const base = resolve(dirname(from), imported.replace(/\?.*$/, ''));
  for (const path of [base, `${base}.ts`, join(base, 'index.ts')]) {
    try {
      if (statSync(path).isFile()) return /\.(ts|svelte)$/.test(path) ? path : null;
    } catch {
      // not this one
    }
  }
  throw new Error(`${relative(SRC, from)} imports ${imported}, which is not there`);
}

const files = walk(SRC).filter((f) => /\.(ts|svelte)$/.test(f));
const graph = new Map(
  files.map((f) => [
    f,
    ts
      .preProcessFile(code(f), true, true)
      .importedFiles.map((i) => target(f, i.fileName))
      .filter((t): t is string => t !== null),
  ]),
);
const name = (f: string) => relative(SRC, f);

// One cycle through each module that lies on one, as the list of modules around it.
function cycles(): string[][] {
  const found: string[][] = [];
  const done = new Set<string>();
  const path: string[] = [];
  const onPath = new Set<string>();
  function visit(file: string): void {
    path.push(file);
    onPath.add(file);
    for (const next of graph.get(file) ?? []) {
      if (onPath.has(next)) found.push([...path.slice(path.indexOf(next)), next].map(name));
      else if (!done.has(next)) visit(next);
    }
    path.pop();
    onPath.delete(file);
    done.add(file);
  }
  for (const file of files) if (!done.has(file)) visit(file);
  return found;
}

describe('the import graph', () => {
  it('reads every module and its imports', () => {
    expect(files.length).toBeGreaterThan(50);
    expect(graph.get(join(SRC, 'lib', 'generated', 'tables.ts'))?.map(name)).toContain('lib/backend.ts');
    expect(graph.get(join(SRC, 'App.svelte'))?.map(name)).toContain('lib/pages.ts');
  });

  it('has no cycle', () => {
    expect(cycles()).toEqual([]);
  });

  it('lib/ and components/ import nothing of screens/', () => {
    const upward = files
      .filter((f) => /^(lib|components)\//.test(name(f)))
      .flatMap((f) => graph.get(f)!.filter((t) => name(t).startsWith('screens/')).map((t) => `${name(f)} -> ${name(t)}`));
    expect(upward).toEqual([]);
  });
});
