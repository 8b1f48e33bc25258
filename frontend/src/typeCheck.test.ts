// @vitest-environment node
// The page's type check: every module and component script compiled together under the page's
// tsconfig, with no error. The build bundles without checking types, so this is where a
// generated op whose argument changed type, or a record whose field was renamed, fails at the
// caller that still sends or reads the old one. The tests themselves are not held to it: their
// fixtures give records only the fields a case needs.
//
// A component's scripts (its module script and its instance script, `lang="ts"`) are checked as
// one module of their own, as the compiler joins them; the markup is not read. A variable the
// markup binds (`bind:this={canvas}`) is assigned there, so its "used before being assigned" is
// no fault. A generic component's type parameters stand for their constraints (or defaults).
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..');
const USED_BEFORE_ASSIGNED = 2454;

function walk(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? walk(path) : [path];
  });
}

interface Script {
  // The module checked in its place, and where each of its lines stands in the component.
  text: string;
  lines: number[];
  bound: Set<string>;
}

// A component's TypeScript as one module; null for a component without any.
export function componentScript(source: string): Script | null {
  const lines: number[] = [];
  let text = '';
  const add = (chunk: string, firstLine: number) => {
    chunk.split('\n').forEach((line, i) => {
      text += `${line}\n`;
      lines.push(firstLine + i);
    });
  };
  let found = false;
  for (const m of source.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)) {
    if (!/\blang=["']ts["']/.test(m[1])) continue;
    found = true;
    const firstLine = source.slice(0, m.index + m[0].indexOf('>') + 1).split('\n').length;
    const generics = /\bgenerics=["']([^"']*)["']/.exec(m[1]);
    if (generics) add(typeParameters(generics[1]), firstLine);
    add(m[2], firstLine);
  }
  if (!found) return null;
  // A module, so that its names don't meet the document's globals (onclose, onchange).
  add('export {};', lines.at(-1) ?? 1);
  const markup = source.replace(/<(script|style)\b[^>]*>[\s\S]*?<\/\1>/g, '');
  const bound = new Set([...markup.matchAll(/\bbind:[\w-]+=\{\s*([\w$]+)\s*\}/g)].map((b) => b[1]));
  return { text, lines, bound };
}

// "T extends Item, K = string" as aliases of what each parameter stands for, on one line.
function typeParameters(list: string): string {
  const parts: string[] = [];
  let depth = 0;
  let current = '';
  for (const c of list) {
    if ('<([{'.includes(c)) depth++;
    if ('>)]}'.includes(c)) depth--;
    if (c === ',' && depth === 0) {
      parts.push(current);
      current = '';
    } else current += c;
  }
  parts.push(current);
  return parts
    .map((p) => {
      const [, name, constraint, fallback] = /^\s*([\w$]+)(?:\s+extends\s+([\s\S]*?))?(?:\s*=\s*([\s\S]*))?$/.exec(p) ?? [];
      return name ? `type ${name} = ${constraint?.trim() || fallback?.trim() || 'unknown'};` : '';
    })
    .join(' ');
}

// The faults of the page's sources, as lines "file:line: message".
export function typeFaults(root: string, files: string[]): string[] {
  const config = ts.getParsedCommandLineOfConfigFile(join(root, 'tsconfig.json'), {}, {
    ...ts.sys,
    onUnRecoverableConfigFileDiagnostic: (d) => {
      throw new Error(ts.flattenDiagnosticMessageText(d.messageText, '\n'));
    },
  })!;
  const scripts = new Map<string, Script & { component: string }>();
  for (const file of files.filter((f) => f.endsWith('.svelte'))) {
    const script = componentScript(readFileSync(file, 'utf8'));
    if (script) scripts.set(`${file}.script.ts`, { ...script, component: file });
  }
  const host = ts.createCompilerHost(config.options);
  const { getSourceFile, fileExists, readFile } = host;
  host.getSourceFile = (name, language, ...rest) => {
    const script = scripts.get(name);
    return script ? ts.createSourceFile(name, script.text, language, true) : getSourceFile(name, language, ...rest);
  };
  host.fileExists = (name) => scripts.has(name) || fileExists(name);
  host.readFile = (name) => scripts.get(name)?.text ?? readFile(name);
  const roots = [...files.filter((f) => f.endsWith('.ts')), ...scripts.keys()];
  const program = ts.createProgram(roots, config.options, host);
  return ts.getPreEmitDiagnostics(program).flatMap((d) => {
    const message = ts.flattenDiagnosticMessageText(d.messageText, '\n');
    if (!d.file || d.start === undefined) return [message];
    const line = d.file.getLineAndCharacterOfPosition(d.start).line;
    const script = scripts.get(d.file.fileName);
    if (!script) return [`${relative(root, d.file.fileName)}:${line + 1}: ${message}`];
    const name = /'([\w$]+)'/.exec(message)?.[1];
    if (d.code === USED_BEFORE_ASSIGNED && name && script.bound.has(name)) return [];
    return [`${relative(root, script.component)}:${script.lines[line]}: ${message}`];
  });
}

describe("a component's script as a module", () => {
  const COMPONENT = [
    '<script module lang="ts">',
    '  export const SIZE = 2;',
    '</script>',
    '<script lang="ts" generics="T extends { id: string }, K = number">',
    '  let canvas: HTMLCanvasElement;',
    '  let { item }: { item: T } = $props();',
    '</script>',
    '<canvas bind:this={canvas}></canvas>',
    '<script>let untyped = 1;</script>',
  ].join('\n');
  const script = componentScript(COMPONENT)!;

  it('joins the typed scripts, keeps their lines and turns type parameters into aliases', () => {
    const lines = script.text.split('\n');
    expect(lines[script.lines.indexOf(5)]).toBe('  let canvas: HTMLCanvasElement;');
    expect(lines[script.lines.indexOf(2)]).toBe('  export const SIZE = 2;');
    expect(script.text).toContain('type T = { id: string }; type K = number;');
    expect(script.text).not.toContain('untyped');
    expect([...script.bound]).toEqual(['canvas']);
  });

  it('has no TypeScript without a typed script', () => {
    expect(componentScript('<script>let a = 1;</script><p>{a}</p>')).toBeNull();
  });
});

describe("the page's type check", () => {
  it('finds no fault in a module or component', () => {
    const files = walk(join(ROOT, 'src')).filter((f) => /\.(ts|svelte)$/.test(f) && !f.endsWith('.test.ts'));
    expect(typeFaults(ROOT, [...files, join(ROOT, 'vite.config.ts')])).toEqual([]);
  });
});
