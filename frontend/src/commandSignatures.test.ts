// @vitest-environment node
// Every command of the program the page sends is held to the signature it was declared with
// (written by the build's page-commands tool): the keys the page sends are keys the command
// declares, every key it requires is sent, and the type the page names for the answer has the
// answer's shape. A key renamed or an answer changed on either side fails here instead of in a
// player's hands.
//
// A command goes out through a call of a sender with a text for its name,
// `callCommand<Answer>(command, { key: value })`, in a .ts module: the ops of the generated
// tables (lib/generated/tables.ts, each named by its entry there) and the calls a module makes
// itself, of the shells' own `plugin:` commands mostly. Components send only the shells' own
// commands themselves. An event of the tables, `on<Payload>(name)`, names its payload's type.
//
// An answer's shape and the type that matches it:
//   "string", "number", "boolean"        that type (or literal types of it)
//   "null"                               void, null or undefined
//   "json"                               any type but `any`
//   {"nullable": S}                      a union with null whose rest matches S
//   {"array": S} / {"map": S}            S[] / a type with a string index signature of S
//   {"enum": [texts]}                    string, or a union of some of the texts
//   {"record": R}                        an interface marked `// From the back end: R`
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';
import { pageProgram } from './lib/testing/pageProgram';

type Shape =
  | 'string'
  | 'number'
  | 'boolean'
  | 'null'
  | 'json'
  | { nullable: Shape }
  | { array: Shape }
  | { map: Shape }
  | { enum: string[] }
  | { record: string };

interface Signature {
  args: { key: string; required: boolean; type: Shape }[];
  answer: Shape;
}

// By command; null for a command registered without a declaration.
type Signatures = Record<string, Signature | null>;

const SRC = dirname(fileURLToPath(import.meta.url));
const COMMANDS_FILE = process.env.QUARVEN_PAGE_COMMANDS ?? resolve(SRC, '../../build/generated/page-commands.json');
const TABLES = [join(SRC, 'lib', 'generated', 'tables.ts')];
const MARK = /^\/\/ From the back end: ([\w:]+)\s*$/;
const SENDERS = new Set(['callCommand', 'windowCommand', 'bridgeCommand', 'invoke']);
const SENDER_MODULE = /(^|\/)(backend|transport)$/;
const SENDER_IMPORT = /import\s*\{[^}]*\b(callCommand|windowCommand|bridgeCommand|invoke)\b[^}]*\}\s*from\s+['"](?:[^'"]*\/)?(backend|transport)['"]/;

function walk(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? walk(path) : [path];
  });
}

function literal(node: ts.Node | undefined): string | null {
  return node && (ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) ? node.text : null;
}

const isPlugin = (name: string) => name.startsWith('plugin:');

function describeShape(shape: Shape): string {
  if (typeof shape === 'string') return shape === 'json' ? 'any JSON' : shape;
  if ('nullable' in shape) return `${describeShape(shape.nullable)} or null`;
  if ('array' in shape) return `a list of ${describeShape(shape.array)}`;
  if ('map' in shape) return `a map of ${describeShape(shape.map)}`;
  if ('enum' in shape) return `one of ${shape.enum.map((t) => `"${t}"`).join(', ')}`;
  return shape.record;
}

// What one op or direct call sends: where it is written, the command, the keys and the type
// named for the answer.
interface Sent {
  at: string;
  command: string;
  keys: string[];
  answer: ts.TypeNode | undefined;
}

// Where a node of a table stands: "table.entry" for an entry of an object held by a constant.
function entryName(node: ts.Node, fallback: string): string {
  const path: string[] = [];
  for (let at: ts.Node | undefined = node; at; at = at.parent) {
    if (ts.isPropertyAssignment(at) && (ts.isIdentifier(at.name) || ts.isStringLiteral(at.name))) path.unshift(at.name.text);
    if (ts.isVariableDeclaration(at) && ts.isIdentifier(at.name)) {
      path.unshift(at.name.text);
      break;
    }
  }
  return path.length ? path.join('.') : fallback;
}

// The name of the function whose first parameter this identifier is, seen from the node.
function firstParameterOf(node: ts.Node, name: string): string | null {
  for (let at: ts.Node | undefined = node; at; at = at.parent) {
    if (!ts.isFunctionLike(at)) continue;
    const index = at.parameters.findIndex((p) => ts.isIdentifier(p.name) && p.name.text === name);
    if (index < 0) continue;
    if (index > 0) return null;
    if (ts.isFunctionDeclaration(at) && at.name) return at.name.text;
    if ((ts.isArrowFunction(at) || ts.isFunctionExpression(at)) && ts.isVariableDeclaration(at.parent) && ts.isIdentifier(at.parent.name))
      return at.parent.name.text;
    return null;
  }
  return null;
}

// The calls and events of one source, and what can't be read of it. In a table file a call is
// named by its entry and `on` is the tables' own; elsewhere only the senders count. Without
// types (a component), a direct call of a program command is itself a fault.
function readSource(source: ts.SourceFile, file: string, table: boolean, typed: boolean, firstLine = 1) {
  const sent: Sent[] = [];
  const events: { at: string; payload: ts.TypeNode | undefined }[] = [];
  const faults: string[] = [];
  const senders = new Set<string>();
  for (const statement of source.statements) {
    if (!ts.isImportDeclaration(statement) || !SENDER_MODULE.test((statement.moduleSpecifier as ts.StringLiteral).text)) continue;
    const named = statement.importClause?.namedBindings;
    if (!named || !ts.isNamedImports(named)) continue;
    for (const element of named.elements) if (SENDERS.has((element.propertyName ?? element.name).text)) senders.add(element.name.text);
  }
  const calls: ts.CallExpression[] = [];
  const visit = (node: ts.Node): void => {
    if (ts.isCallExpression(node) && ts.isIdentifier(node.expression)) calls.push(node);
    ts.forEachChild(node, visit);
  };
  visit(source);
  const line = (node: ts.Node) => `${file}:${source.getLineAndCharacterOfPosition(node.getStart(source)).line + firstLine}`;

  for (const call of calls) {
    const callee = (call.expression as ts.Identifier).text;
    const [first] = call.arguments;
    if (table && callee === 'on') {
      events.push({ at: `${entryName(call, line(call))} (${literal(first) ?? first?.getText(source)})`, payload: call.typeArguments?.[0] });
    } else if (senders.has(callee)) {
      const command = literal(first);
      if (command === null) {
        faults.push(...unreadName(call, first, calls, source, line(call)));
        continue;
      }
      // A component's calls of the shells' own commands are held only to the shell that answers them.
      if (isPlugin(command) && !typed) continue;
      const at = table ? entryName(call, `${line(call)} ${callee}`) : `${line(call)} ${callee}`;
      if (!typed) {
        faults.push(`${at} (${command}): a component sends a command of the program: send it through an op of lib/commands.ts`);
        continue;
      }
      const args = call.arguments[1];
      const keys: string[] = [];
      if (args && !ts.isObjectLiteralExpression(args)) faults.push(`${at} (${command}): the keys are not written out: ${args.getText(source)}`);
      for (const p of args && ts.isObjectLiteralExpression(args) ? args.properties : []) {
        if ((ts.isPropertyAssignment(p) || ts.isShorthandPropertyAssignment(p)) && (ts.isIdentifier(p.name) || ts.isStringLiteral(p.name)))
          keys.push(p.name.text);
        else faults.push(`${at} (${command}): a key is not written out: ${p.getText(source)}`);
      }
      sent.push({ at, command, keys, answer: call.typeArguments?.[0] });
    }
  }
  return { sent, events, faults };
}

// A sender given something other than a text: a sender's own definition passing on what it is
// given, or a helper whose callers in the file give it only the shells' own commands; anything
// else could send a program command unchecked.
function unreadName(call: ts.CallExpression, name: ts.Node | undefined, calls: ts.CallExpression[], source: ts.SourceFile, at: string): string[] {
  const shown = `${at} ${call.expression.getText(source)}(${name?.getText(source) ?? ''})`;
  if (name && ts.isTemplateExpression(name) && isPlugin(name.head.text)) return [];
  const fn = name && ts.isIdentifier(name) ? firstParameterOf(call, name.text) : null;
  if (fn === null) return [`${shown}: can't tell which command this sends`];
  if (SENDERS.has(fn)) return [];
  const given = calls.filter((c) => (c.expression as ts.Identifier).text === fn).map((c) => literal(c.arguments[0]));
  if (!given.length) return [`${shown}: ${fn} is never called in this file`];
  return given.flatMap((g) =>
    g === null
      ? [`${shown}: a call of ${fn} gives it something other than a text`]
      : isPlugin(g)
        ? []
        : [`${shown}: ${fn} sends ${g}, a command of the program: send it through an op of lib/commands.ts`],
  );
}

// The faults of the type named for an answer against the answer's shape, as short phrases.
function shapeFaults(checker: ts.TypeChecker, type: ts.Type, shape: Shape, where = ''): string[] {
  const shown = (t: ts.Type) => checker.typeToString(t);
  const wrong = (t: ts.Type) => [`the back end answers ${describeShape(shape)}${where}, the page ${shown(t)}`];
  if (type.flags & ts.TypeFlags.Any) return [`the page answers any${where}: name the type`];
  if (shape === 'json') return [];
  const parts = type.isUnion() ? type.types : [type];
  const nothing = ts.TypeFlags.Null | ts.TypeFlags.Undefined | ts.TypeFlags.Void;
  const values = parts.filter((p) => !(p.flags & nothing));
  if (shape === 'null') return values.length ? wrong(type) : [];
  const nullable = typeof shape === 'object' && 'nullable' in shape;
  if (nullable && !parts.some((p) => p.flags & ts.TypeFlags.Null))
    return [`the back end may answer null${where}, the page ${shown(type)} can't be null`];
  if (!nullable && values.length < parts.length) return [`the back end never answers null${where}, the page ${shown(type)}`];
  const inner = nullable ? shape.nullable : shape;
  if (!values.length) return wrong(type);
  if (inner === 'boolean' && values.every((p) => p.flags & ts.TypeFlags.BooleanLike)) return [];
  return values.flatMap((part): string[] => {
    if (inner === 'json') return part.flags & ts.TypeFlags.Any ? wrong(part) : [];
    if (inner === 'null') return wrong(part);
    if (inner === 'string') return part.flags & ts.TypeFlags.StringLike ? [] : wrong(part);
    if (inner === 'number') return part.flags & ts.TypeFlags.NumberLike ? [] : wrong(part);
    if (inner === 'boolean') return wrong(part);
    if ('enum' in inner) {
      if (!(part.flags & ts.TypeFlags.StringLike)) return wrong(part);
      return part.isStringLiteral() && !inner.enum.includes(part.value)
        ? [`"${part.value}"${where} is none of the back end's texts (${inner.enum.join(', ')})`]
        : [];
    }
    if ('array' in inner) {
      if (!checker.isArrayType(part)) return wrong(part);
      return shapeFaults(checker, checker.getTypeArguments(part as ts.TypeReference)[0], inner.array, `${where}[]`);
    }
    if ('map' in inner) {
      const value = checker.getIndexInfoOfType(part, ts.IndexKind.String)?.type;
      return value ? shapeFaults(checker, value, inner.map, `${where}{}`) : wrong(part);
    }
    if ('nullable' in inner) return wrong(part);
    const marked = markOf(part);
    if (marked === inner.record) return [];
    const page = marked ? `${shown(part)} (${marked})` : `${shown(part)}, which is marked as no record`;
    return [`the back end answers ${inner.record}${where}, the page ${page}`];
  });
}

// The record a type's declaration is marked as mirroring.
function markOf(type: ts.Type): string | null {
  for (const symbol of [type.aliasSymbol, type.getSymbol()]) {
    for (const declaration of symbol?.declarations ?? []) {
      const text = declaration.getSourceFile().text;
      for (const range of ts.getLeadingCommentRanges(text, declaration.pos) ?? []) {
        const found = MARK.exec(text.slice(range.pos, range.end));
        if (found) return found[1];
      }
    }
  }
  return null;
}

// Every op, event and direct call of the files held to the signatures, as lines naming where,
// the command and what differs; and the commands found.
function holdTo(signatures: Signatures, allFiles: string[], tables: string[], root: string) {
  // Only the tables and the sources that import a sender can send a command.
  const files = allFiles.filter((f) => tables.includes(f) || SENDER_IMPORT.test(readFileSync(f, 'utf8')));
  const program = pageProgram(files.filter((f) => f.endsWith('.ts')));
  const checker = program.getTypeChecker();
  const faults: string[] = [];
  const found: string[] = [];
  for (const file of files) {
    const name = relative(root, file);
    const table = tables.includes(file);
    const svelte = file.endsWith('.svelte');
    const text = svelte ? readFileSync(file, 'utf8') : '';
    // A component's scripts, each with the line of the file it starts on.
    const sources: [ts.SourceFile, number][] = svelte
      ? [...text.matchAll(/(<script\b[^>]*>)([\s\S]*?)<\/script>/g)].map((m) => [
          ts.createSourceFile(file, m[2], ts.ScriptTarget.ES2022, true, ts.ScriptKind.TS),
          text.slice(0, m.index + m[1].length).split('\n').length,
        ])
      : [[program.getSourceFile(file)!, 1]];
    for (const [source, firstLine] of sources) {
      const read = readSource(source, name, table, !svelte, firstLine);
      faults.push(...read.faults);
      for (const event of read.events) {
        if (!event.payload) faults.push(`${event.at}: names no payload type`);
        else if (checker.getTypeFromTypeNode(event.payload).flags & ts.TypeFlags.Any) faults.push(`${event.at}: the payload is any: name its type`);
      }
      for (const s of read.sent) {
        found.push(s.command);
        faults.push(...sentFaults(s, signatures, checker).map((f) => `${s.at} (${s.command}): ${f}`));
      }
    }
  }
  return { faults, found };
}

function sentFaults(s: Sent, signatures: Signatures, checker: ts.TypeChecker): string[] {
  if (!Object.hasOwn(signatures, s.command)) return ['the program has no such command'];
  const signature = signatures[s.command];
  if (!signature) return ['the command is not declared'];
  const declared = signature.args.map((a) => a.key);
  const faults = [
    ...s.keys.filter((k) => !declared.includes(k)).map((k) => `sends "${k}", which the command doesn't declare (${declared.join(', ') || 'no keys'})`),
    ...signature.args.filter((a) => a.required && !s.keys.includes(a.key)).map((a) => `doesn't send "${a.key}", which the command requires`),
  ];
  if (!s.answer) return [...faults, `names no answer type (the back end answers ${describeShape(signature.answer)})`];
  return [...faults, ...shapeFaults(checker, checker.getTypeFromTypeNode(s.answer), signature.answer)];
}

describe('holding ops and calls to signatures', () => {
  const SIGNATURES: Signatures = {
    items_list: { args: [{ key: 'mc', required: true, type: 'string' }], answer: { array: { record: 'kit::Item' } } },
    item_find: { args: [{ key: 'mc', required: true, type: 'string' }], answer: { nullable: { record: 'kit::Item' } } },
    item_delete: {
      args: [
        { key: 'mc', required: true, type: 'string' },
        { key: 'folder', required: true, type: 'string' },
      ],
      answer: 'null',
    },
    item_open: {
      args: [
        { key: 'mc', required: true, type: 'string' },
        { key: 'folder', required: false, type: { nullable: 'string' } },
      ],
      answer: 'null',
    },
    item_mode: { args: [], answer: { enum: ['merge', 'skip'] } },
    item_sizes: { args: [], answer: { map: 'number' } },
    item_flag: { args: [], answer: 'boolean' },
    item_raw: { args: [], answer: 'json' },
    old_style: null,
    'plugin:window|close': { args: [], answer: 'null' },
  };
  // One op each: its table entry and the faults expected of it.
  const OPS: [string, string, string[]][] = [
    ['list', `callCommand<Item[]>('items_list', { mc: 1 })`, []],
    ['listRenamed', `callCommand<Item[]>('items_list', { mcc: 1 })`, [
      `sends "mcc", which the command doesn't declare (mc)`,
      `doesn't send "mc", which the command requires`,
    ]],
    ['deleteHalf', `callCommand<void>('item_delete', { mc: 1 })`, [`doesn't send "folder", which the command requires`]],
    ['openBare', `callCommand<null>('item_open', { mc: 1 })`, []],
    ['openFallback', `callCommand<undefined>('item_open', { mc: 1, folder: null })`, []],
    ['nowhere', `callCommand<null>('item_nowhere', { mc: 1 })`, ['the program has no such command']],
    ['old', `callCommand<null>('old_style', {})`, ['the command is not declared']],
    ['untyped', `callCommand('item_delete', { mc: 1, folder: 1 })`, ['names no answer type (the back end answers null)']],
    ['anyAnswer', `callCommand<any>('item_raw', {})`, ['the page answers any: name the type']],
    ['raw', `callCommand<unknown>('item_raw', {})`, []],
    ['listOfText', `callCommand<string>('items_list', { mc: 1 })`, ['the back end answers a list of kit::Item, the page string']],
    ['listOfOther', `callCommand<Other[]>('items_list', { mc: 1 })`, ['the back end answers kit::Item[], the page Other (kit::Other)']],
    ['listOfUnmarked', `callCommand<{ id: string }[]>('items_list', { mc: 1 })`, ['the back end answers kit::Item[], the page { id: string; }, which is marked as no record']],
    ['findNever', `callCommand<Item>('item_find', { mc: 1 })`, [`the back end may answer null, the page Item can't be null`]],
    ['find', `callCommand<Item | null>('item_find', { mc: 1 })`, []],
    ['listNull', `callCommand<Item[] | null>('items_list', { mc: 1 })`, ['the back end never answers null, the page Item[] | null']],
    ['mode', `callCommand<'merge' | 'skip'>('item_mode', {})`, []],
    ['modeWrong', `callCommand<'merge' | 'replace'>('item_mode', {})`, [`"replace" is none of the back end's texts (merge, skip)`]],
    ['sizes', `callCommand<Record<string, number>>('item_sizes', {})`, []],
    ['sizesText', `callCommand<Record<string, string>>('item_sizes', {})`, ['the back end answers number{}, the page string']],
    ['flag', `callCommand<boolean>('item_flag', {})`, []],
    ['flagText', `callCommand<string>('item_flag', {})`, ['the back end answers boolean, the page string']],
  ];
  const dir = mkdtempSync(join(tmpdir(), 'signatures-'));
  const write = (name: string, lines: string[]) => {
    writeFileSync(join(dir, name), lines.join('\n'));
    return join(dir, name);
  };
  const files = [
    write('backend.ts', ['export declare function callCommand<T>(name: string, args?: Record<string, unknown>): Promise<T>;']),
    write('records.ts', [
      '// From the back end: kit::Item',
      'export interface Item { id: string }',
      '// From the back end: kit::Other',
      'export interface Other { id: string }',
    ]),
    write('commands.ts', [
      "import { callCommand } from './backend';",
      "import type { Item, Other } from './records';",
      'declare function on<T>(name: string): (callback: (payload: T) => void) => void;',
      `export const t = {\n${OPS.map(([name, call]) => `  ${name}: () => ${call},`).join('\n')}\n};`,
      "export const events = { typed: on<Item>('kit://typed'), bare: on('kit://bare'), loose: on<any>('kit://loose') };",
    ]),
    write('screen.ts', [
      "import { callCommand as send } from './backend';",
      "import type { Item } from './records';",
      "export const list = (mc: string) => send<Item[]>('items_list', { mc });",
      "export const remove = (mc: string) => send('item_delete', { mc, ['folder']: 'x' });",
      "export const keys = (args: Record<string, unknown>) => send<null>('item_open', args);",
      "export const shell = () => send<null>('plugin:window|close');",
      'function through(command: string) { return send<null>(command, {}); }',
      "void through('item_flag');",
      "void through('plugin:window|minimize');",
      "export const shellKeys = () => send<null>('plugin:window|close', { force: true });",
    ]),
    write('Screen.svelte', [
      '<script lang="ts">',
      "  import { callCommand } from './backend';",
      "  void callCommand<boolean>('item_flag');",
      "  void callCommand('plugin:window|close');",
      '</script>',
      '<p>{1}</p>',
    ]),
  ];
  const { faults } = holdTo(SIGNATURES, files, [join(dir, 'commands.ts')], dir);
  rmSync(dir, { recursive: true, force: true });
  const faultsOf = (prefix: string) => faults.filter((f) => f.startsWith(prefix)).map((f) => f.slice(f.indexOf('): ') + 3));

  it.each(OPS)('t.%s: %s', (name, _, expected) => {
    expect(faultsOf(`t.${name} (`)).toEqual(expected);
  });

  it('holds events to a named payload type', () => {
    expect(faults.filter((f) => f.startsWith('events.'))).toEqual([
      'events.bare (kit://bare): names no payload type',
      'events.loose (kit://loose): the payload is any: name its type',
    ]);
  });

  it('holds direct calls of program commands, and refuses them where types are not read', () => {
    expect(faults.filter((f) => f.startsWith('screen.ts') || f.startsWith('Screen.svelte'))).toEqual([
      `screen.ts:4 send (item_delete): a key is not written out: ['folder']: 'x'`,
      `screen.ts:5 send (item_open): the keys are not written out: args`,
      `screen.ts:7 send(command): through sends item_flag, a command of the program: send it through an op of lib/commands.ts`,
      `screen.ts:4 send (item_delete): doesn't send "folder", which the command requires`,
      `screen.ts:4 send (item_delete): names no answer type (the back end answers null)`,
      `screen.ts:5 send (item_open): doesn't send "mc", which the command requires`,
      `screen.ts:10 send (plugin:window|close): sends "force", which the command doesn't declare (no keys)`,
      `Screen.svelte:3 callCommand (item_flag): a component sends a command of the program: send it through an op of lib/commands.ts`,
    ]);
  });
});

describe("the page's ops and calls of the program's commands", () => {
  it('find the signatures the build writes', () => {
    expect(existsSync(COMMANDS_FILE), `${COMMANDS_FILE} is missing: build the quarven_page_commands target`).toBe(true);
  });

  it('are all declared, so a command registered without its keys and answer fails here', () => {
    if (!existsSync(COMMANDS_FILE)) return;
    const signatures: Signatures = JSON.parse(readFileSync(COMMANDS_FILE, 'utf8')).signatures;
    expect(Object.keys(signatures).filter((command) => !signatures[command])).toEqual([]);
  });

  it('each send the declared keys and name the answer as declared', () => {
    if (!existsSync(COMMANDS_FILE)) return;
    const signatures: Signatures = JSON.parse(readFileSync(COMMANDS_FILE, 'utf8')).signatures;
    const files = walk(SRC).filter((f) => /\.(ts|svelte)$/.test(f) && !/\.test\.ts$|\/testing\//.test(f));
    const { faults, found } = holdTo(signatures, files, TABLES, SRC);
    // The ops of the tables and a module's own calls are both read.
    for (const command of ['worlds_list', 'list_versions', 'plugin:page-store|load']) expect(found).toContain(command);
    expect(faults).toEqual([]);
  });
});
