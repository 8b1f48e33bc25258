// @vitest-environment node
// Every command the page sends is answered by the shell it is sent from, held to the lists the
// build's page-commands tool writes of what each shell answers: a command a shell doesn't
// register (or its permissions don't let through) fails here instead of showing a player a
// refusal.
//
// A command goes out through callCommand or invoke from either shell, through windowCommand
// only from the window and through bridgeCommand only from the browser bridge. Its name is a
// text at the call, or the text the call's own function is given as its first argument at each
// of its calls in that file ("plugin:dialog|" + kind); a name read any other way is a fault.
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';

type Shell = 'window' | 'bridge';
type Answered = Record<Shell, string[]>;

const SRC = dirname(fileURLToPath(import.meta.url));
const COMMANDS_FILE = process.env.QUARVEN_PAGE_COMMANDS ?? resolve(SRC, '../../build/generated/page-commands.json');

// The senders, by the name they are imported under, and the shells each sends from.
const SENDERS: Record<string, Shell[]> = {
  callCommand: ['window', 'bridge'],
  invoke: ['window', 'bridge'],
  windowCommand: ['window'],
  bridgeCommand: ['bridge'],
};
const SENDER_MODULE = /(^|\/)(backend|transport)$/;

interface Sent {
  file: string;
  name: string;
  shells: Shell[];
}

function walk(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? walk(path) : [path];
  });
}

// A text without substitutions, as written in the source.
function literal(node: ts.Node): string | null {
  return ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node) ? node.text : null;
}

// The name a function is declared or bound under.
function functionName(fn: ts.Node): string | null {
  if (ts.isFunctionDeclaration(fn) && fn.name) return fn.name.text;
  if ((ts.isArrowFunction(fn) || ts.isFunctionExpression(fn)) && ts.isVariableDeclaration(fn.parent) && ts.isIdentifier(fn.parent.name))
    return fn.parent.name.text;
  return null;
}

// The function whose first parameter is this name, seen from the node; null when the name is
// bound any other way.
function firstParameterOf(node: ts.Node, name: string): string | null {
  for (let at: ts.Node | undefined = node; at; at = at.parent) {
    if (!ts.isFunctionLike(at)) continue;
    const index = at.parameters.findIndex((p) => ts.isIdentifier(p.name) && p.name.text === name);
    if (index === 0) return functionName(at);
    if (index > 0) return null;
  }
  return null;
}

// The first arguments of the calls of fn in a component's markup, as texts; null for a call
// whose first argument isn't one.
function markupFirstArguments(markup: string, fn: string): (string | null)[] {
  const calls = [...markup.matchAll(new RegExp(`\\b${fn}\\s*\\(\\s*(?:(['"\`])([^'"\`$]*)\\1\\s*[,)])?`, 'g'))];
  return calls.map((m) => (m[1] ? m[2] : null));
}

// The commands one page source sends, and what can't be read of it.
function sentBy(file: string, text: string): { sent: Sent[]; faults: string[] } {
  const sent: Sent[] = [];
  const faults: string[] = [];
  const svelte = file.endsWith('.svelte');
  const scripts = svelte ? [...text.matchAll(/<script\b[^>]*>([\s\S]*?)<\/script>/g)].map((m) => m[1]) : [text];
  // The markup's own calls are read from its text, which the scripts are cut out of.
  const markup = svelte ? text.replace(/<(script|style)\b[^>]*>[\s\S]*?<\/\1>/g, '') : '';

  const senders = new Map<string, Shell[]>();
  const allCalls: ts.CallExpression[] = [];
  const calls: { call: ts.CallExpression; shells: Shell[] }[] = [];
  for (const script of scripts) {
    const source = ts.createSourceFile(file, script, ts.ScriptTarget.ES2022, true, ts.ScriptKind.TS);
    for (const statement of source.statements) {
      if (!ts.isImportDeclaration(statement) || !SENDER_MODULE.test((statement.moduleSpecifier as ts.StringLiteral).text)) continue;
      const named = statement.importClause?.namedBindings;
      if (!named || !ts.isNamedImports(named)) continue;
      for (const element of named.elements) {
        const shells = SENDERS[(element.propertyName ?? element.name).text];
        if (shells) senders.set(element.name.text, shells);
      }
    }
    const visit = (node: ts.Node): void => {
      if (ts.isCallExpression(node) && ts.isIdentifier(node.expression)) {
        allCalls.push(node);
        if (senders.has(node.expression.text)) calls.push({ call: node, shells: senders.get(node.expression.text)! });
      }
      ts.forEachChild(node, visit);
    };
    visit(source);
  }

  // The first arguments of every call of fn in the file, script and markup.
  const firstArguments = (fn: string): (string | null)[] => [
    ...allCalls
      .filter((c) => (c.expression as ts.Identifier).text === fn)
      .map((c) => (c.arguments[0] ? literal(c.arguments[0]) : null)),
    ...markupFirstArguments(markup, fn),
  ];

  for (const { call, shells } of calls) {
    const sender = call.expression.getText();
    const arg = call.arguments[0];
    const at = `${file}: ${sender}(${arg?.getText() ?? ''})`;
    const add = (name: string) => sent.push({ file, name, shells });
    const fixed = arg ? literal(arg) : null;
    if (fixed !== null) {
      add(fixed);
      continue;
    }
    // "prefix" + the first parameter of the enclosing function, or that parameter alone.
    let prefix: string | null = null;
    let param: ts.Identifier | null = null;
    if (arg && ts.isIdentifier(arg)) [prefix, param] = ['', arg];
    else if (arg && ts.isTemplateExpression(arg) && arg.templateSpans.length === 1) {
      const span = arg.templateSpans[0];
      if (ts.isIdentifier(span.expression) && span.literal.text === '') [prefix, param] = [arg.head.text, span.expression];
    }
    const fn = param && firstParameterOf(call, param.text);
    // A sender's own definition passes on the name it is given.
    if (fn && Object.hasOwn(SENDERS, fn)) continue;
    if (prefix === null || !fn) {
      faults.push(`${at}: can't tell which command this sends`);
      continue;
    }
    const given = firstArguments(fn);
    if (!given.length) faults.push(`${at}: ${fn} is never called in this file`);
    for (const name of given) {
      if (name === null) faults.push(`${at}: a call of ${fn} gives it something other than a text`);
      else add(prefix + name);
    }
  }

  for (const [sender, shells] of senders) {
    for (const name of markupFirstArguments(markup, sender)) {
      if (name === null) faults.push(`${file}: a call of ${sender} in the markup sends a command that can't be read`);
      else sent.push({ file, name, shells });
    }
  }
  return { sent, faults };
}

// What each shell lacks of what is sent from it, as lines.
function unanswered(sent: Sent[], answered: Answered): string[] {
  const shellName: Record<Shell, string> = { window: 'the window', bridge: 'the browser bridge' };
  return sent.flatMap((s) =>
    s.shells.filter((shell) => !answered[shell].includes(s.name)).map((shell) => `${s.file}: ${s.name} is sent from ${shellName[shell]}, which doesn't answer it`),
  );
}

describe('reading the commands a source sends', () => {
  const SOURCE = `
import { callCommand as call, windowCommand } from '../lib/backend';
import { invoke } from './transport';
import { bridgeCommand } from './elsewhere';
function op(command: string, ...keys: string[]) {
  return (...values: unknown[]) => call(command, {});
}
export const api = { a: op('one'), b: op("two", 'x') };
async function dialog(kind: 'open' | 'save', options: object) {
  return windowCommand(\`plugin:dialog|\${kind}\`, { options });
}
void dialog('open', {});
void dialog('save', {});
void invoke(\`plugin:page|load\`, {});
void bridgeCommand('not a sender here');
`;
  const read = sentBy('lib/a.ts', SOURCE);

  it('reads texts, a function parameter given texts and renamed imports', () => {
    expect(read.faults).toEqual([]);
    expect(read.sent.map((s) => [s.name, s.shells.join('+')])).toEqual([
      ['one', 'window+bridge'],
      ['two', 'window+bridge'],
      ['plugin:dialog|open', 'window'],
      ['plugin:dialog|save', 'window'],
      ['plugin:page|load', 'window+bridge'],
    ]);
  });

  it('reads the calls of a component, markup included', () => {
    const component = `<script lang="ts">
  import { windowCommand, bridgeCommand } from '../lib/backend';
  async function act(command: string) {
    await windowCommand(\`plugin:window|\${command}\`);
  }
</script>
<button onclick={() => act('minimize')}></button>
<button onclick={() => bridgeCommand('plugin:browser|folders', {})}></button>
<style>.x { color: red; }</style>`;
    const { sent, faults } = sentBy('components/B.svelte', component);
    expect(faults).toEqual([]);
    expect(sent.map((s) => [s.name, s.shells.join('+')])).toEqual([
      ['plugin:window|minimize', 'window'],
      ['plugin:browser|folders', 'bridge'],
    ]);
  });

  it.each([
    ['a name made of something else', `callCommand(names[0]);`, ["lib/c.ts: callCommand(names[0]): can't tell which command this sends"]],
    [
      'a parameter given a name not written out',
      `function go(cmd: string) { return callCommand(cmd); }\ngo(other);`,
      ['lib/c.ts: callCommand(cmd): a call of go gives it something other than a text'],
    ],
    [
      'a parameter that is not the first',
      `function go(x: number, cmd: string) { return callCommand(cmd); }\ngo(1, 'a');`,
      ["lib/c.ts: callCommand(cmd): can't tell which command this sends"],
    ],
    [
      'a function never called',
      `function go(cmd: string) { return callCommand(\`p|\${cmd}\`); }`,
      ['lib/c.ts: callCommand(`p|${cmd}`): go is never called in this file'],
    ],
  ])('%s is a fault', (_, body, expected) => {
    const { faults } = sentBy('lib/c.ts', `import { callCommand } from './backend';\n${body}`);
    expect(faults).toEqual(expected);
  });

  it('finds what a shell sends but does not answer', () => {
    const answered: Answered = { window: ['one', 'plugin:dialog|open'], bridge: ['one', 'two'] };
    expect(unanswered(read.sent, answered)).toEqual([
      "lib/a.ts: two is sent from the window, which doesn't answer it",
      "lib/a.ts: plugin:dialog|save is sent from the window, which doesn't answer it",
      "lib/a.ts: plugin:page|load is sent from the window, which doesn't answer it",
      "lib/a.ts: plugin:page|load is sent from the browser bridge, which doesn't answer it",
    ]);
  });
});

describe('the commands the page sends', () => {
  it('find the lists of answered commands the build writes', () => {
    expect(existsSync(COMMANDS_FILE), `${COMMANDS_FILE} is missing: build the quarven_page_commands target`).toBe(true);
  });

  const files = walk(SRC).filter((f) => /\.(ts|svelte)$/.test(f) && !/\.test\.ts$|\/testing\//.test(f));
  const read = files.map((f) => sentBy(relative(SRC, f), readFileSync(f, 'utf8')));
  const sent = read.flatMap((r) => r.sent);

  it('are all read', () => {
    expect(read.flatMap((r) => r.faults)).toEqual([]);
    // One of each way of naming one: a text, a function's parameter, an operation of a table.
    for (const name of ['plugin:event|listen', 'plugin:window|close', 'plugin:dialog|open', 'auth_status'])
      expect(sent.map((s) => s.name)).toContain(name);
  });

  it('are each answered by every shell that sends it', () => {
    if (!existsSync(COMMANDS_FILE)) return;
    const answered: Answered = JSON.parse(readFileSync(COMMANDS_FILE, 'utf8'));
    expect(unanswered(sent, answered)).toEqual([]);
  });
});
