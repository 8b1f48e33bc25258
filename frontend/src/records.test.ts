// @vitest-environment node
// The page's types for what the back end answers and takes, held to the back end's own field
// lists (written by the build's record-fields tool): a key renamed on either side, a value
// that may be missing or null where the page counts on it, or a nested record of another
// kind fails here instead of in a player's hands.
//
// A type says which record it mirrors in a comment line just above it:
//   // From the back end: instance_pack::ExportScan   (an answer or event the page reads)
//   // To the back end: import::ImportItems           (arguments the page sends)
// Its keys must be keys of that record (it may leave out keys the page doesn't use).
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';
import { pageProgram } from './lib/testing/pageProgram';

type FieldType =
  | 'string'
  | 'number'
  | 'boolean'
  | 'json'
  | { nullable: FieldType }
  | { array: FieldType }
  | { map: FieldType }
  | { enum: string[] }
  | { record: string };

interface Field {
  key: string;
  type: FieldType;
  read: 'required' | 'optional' | 'never';
  written: 'always' | 'sometimes' | 'never';
  null: boolean;
}

type Records = Record<string, Field[]>;
type Direction = 'from' | 'to';

const SRC = dirname(fileURLToPath(import.meta.url));
const FIELDS_FILE = process.env.QUARVEN_RECORD_FIELDS ?? resolve(SRC, '../../build/generated/record-fields.json');
const MARK = /^\/\/ (From|To) the back end: ([\w:]+)\s*$/;

function walk(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? walk(path) : [path];
  });
}

interface Marked {
  file: string;
  name: string;
  record: string;
  direction: Direction;
  type: ts.Type;
}

function parts(type: ts.Type): ts.Type[] {
  return type.isUnion() ? type.types : [type];
}

const has = (type: ts.Type, flags: ts.TypeFlags) => parts(type).some((t) => (t.flags & flags) !== 0);
const NULL = ts.TypeFlags.Null;
const UNDEFINED = ts.TypeFlags.Undefined;
const OPEN = ts.TypeFlags.Any | ts.TypeFlags.Unknown;

// The marked interfaces of the given files, read by one program over them, and the faults of
// each against the field lists, as lines "Type.key: what is wrong".
function holdTo(records: Records, files: string[], root: string) {
  const program = pageProgram(files);
  const checker = program.getTypeChecker();
  const marked: Marked[] = [];
  const byDeclaration = new Map<ts.Node, Marked>();
  for (const file of files) {
    const source = program.getSourceFile(file)!;
    for (const statement of source.statements) {
      if (!ts.isInterfaceDeclaration(statement)) continue;
      for (const range of ts.getLeadingCommentRanges(source.text, statement.pos) ?? []) {
        const found = MARK.exec(source.text.slice(range.pos, range.end));
        if (!found) continue;
        const entry: Marked = {
          file: relative(root, file),
          name: statement.name.text,
          record: found[2],
          direction: found[1] === 'From' ? 'from' : 'to',
          type: checker.getTypeAtLocation(statement.name),
        };
        marked.push(entry);
        byDeclaration.set(statement, entry);
      }
    }
  }

  function compare(type: ts.Type, record: string, direction: Direction, where: string): string[] {
    const fields = records[record];
    if (!fields) return [`${where}: the back end lists no record ${record} (add it to tools/record_fields.cpp)`];
    const faults: string[] = [];
    for (const property of checker.getPropertiesOfType(type)) {
      const key = property.name;
      const at = `${where}.${key}`;
      const field = fields.find((f) => f.key === key);
      if (!field) {
        faults.push(`${at}: ${record} has no key "${key}"`);
        continue;
      }
      const declared = checker.getTypeOfSymbol(property);
      if (has(declared, OPEN)) continue;
      const optional = (property.flags & ts.SymbolFlags.Optional) !== 0 || has(declared, UNDEFINED);
      if (direction === 'from') {
        if (field.written === 'never') faults.push(`${at}: the back end never writes it`);
        if (field.written === 'sometimes' && !optional) faults.push(`${at}: the back end may leave it out`);
        if (field.null && !has(declared, NULL)) faults.push(`${at}: the back end may send null`);
      } else {
        if (field.read === 'never') faults.push(`${at}: the back end never reads it`);
        if (field.read === 'required' && optional) faults.push(`${at}: the back end requires it`);
      }
      faults.push(...compareValue(declared, field.type, direction, at));
    }
    return faults;
  }

  function compareValue(declared: ts.Type, expected: FieldType, direction: Direction, at: string): string[] {
    const nullable = typeof expected === 'object' && 'nullable' in expected;
    if (direction === 'to' && has(declared, NULL) && !nullable && expected !== 'json')
      return [`${at}: the back end refuses null`];
    const inner = nullable ? expected.nullable : expected;
    return parts(declared)
      .filter((part) => !(part.flags & (NULL | UNDEFINED | OPEN)))
      .flatMap((part) => compareOne(part, inner, direction, at));
  }

  function compareOne(part: ts.Type, expected: FieldType, direction: Direction, at: string): string[] {
    const wrong = (what: string) => [`${at}: the back end has ${what}, the page ${checker.typeToString(part)}`];
    if (expected === 'json') return [];
    if (expected === 'string' || (typeof expected === 'object' && 'enum' in expected)) {
      if (!(part.flags & ts.TypeFlags.StringLike)) return wrong('text');
      if (typeof expected === 'object' && part.isStringLiteral() && !expected.enum.includes(part.value))
        return [`${at}: "${part.value}" is none of the back end's texts (${expected.enum.join(', ')})`];
      return [];
    }
    if (expected === 'number') return part.flags & ts.TypeFlags.NumberLike ? [] : wrong('a number');
    if (expected === 'boolean') return part.flags & ts.TypeFlags.BooleanLike ? [] : wrong('true or false');
    if ('nullable' in expected) return compareOne(part, expected.nullable, direction, at);
    if ('array' in expected) {
      if (!checker.isArrayType(part)) return wrong('a list');
      const item = checker.getTypeArguments(part as ts.TypeReference)[0];
      return compareValue(item, expected.array, direction, `${at}[]`);
    }
    if ('map' in expected) {
      const value = checker.getIndexInfoOfType(part, ts.IndexKind.String)?.type;
      return value ? compareValue(value, expected.map, direction, `${at}{}`) : wrong('a map');
    }
    // A nested record: a marked interface must mirror that very record; an unmarked one, or a
    // type written in place, is held to it here.
    if (!(part.flags & ts.TypeFlags.Object) || checker.isArrayType(part)) return wrong(expected.record);
    const declaration = part.getSymbol()?.declarations?.[0];
    const nested = declaration && byDeclaration.get(declaration);
    if (!nested) return compare(part, expected.record, direction, at);
    return nested.record === expected.record ? [] : [`${at}: the page has ${nested.record}, the back end ${expected.record}`];
  }

  return { marked, faults: (m: Marked) => compare(m.type, m.record, m.direction, m.name) };
}

describe('the check of page types against field lists', () => {
  // One record of every kind of value, and page types that go wrong in one way each.
  const RECORDS: Records = {
    'kit::Inner': [{ key: 'id', type: 'string', read: 'required', written: 'always', null: false }],
    'kit::Other': [{ key: 'id', type: 'string', read: 'required', written: 'always', null: false }],
    'kit::Outer': [
      { key: 'name', type: 'string', read: 'required', written: 'always', null: false },
      { key: 'size', type: 'number', read: 'optional', written: 'always', null: false },
      { key: 'note', type: { nullable: 'string' }, read: 'optional', written: 'always', null: true },
      { key: 'icon', type: { nullable: 'string' }, read: 'optional', written: 'sometimes', null: false },
      { key: 'secret', type: 'string', read: 'optional', written: 'never', null: false },
      { key: 'worked', type: 'boolean', read: 'never', written: 'always', null: false },
      { key: 'mode', type: { enum: ['merge', 'skip'] }, read: 'optional', written: 'always', null: false },
      { key: 'inner', type: { record: 'kit::Inner' }, read: 'optional', written: 'always', null: false },
      { key: 'list', type: { array: { record: 'kit::Inner' } }, read: 'optional', written: 'always', null: false },
      { key: 'byName', type: { map: 'number' }, read: 'optional', written: 'always', null: false },
      { key: 'extra', type: 'json', read: 'optional', written: 'always', null: false },
    ],
  };
  const FAULTS: [string, string, string[]][] = [
    ['From', 'name: string; size: number; note: string | null; icon?: string | null; mode: "merge"; byName: Record<string, number>; extra: unknown', []],
    ['From', 'inner: Inner; list: Inner[]', []],
    ['From', 'inner: { id: string }', []],
    ['From', 'nam: string', ['T.nam: kit::Outer has no key "nam"']],
    ['From', 'secret: string', ['T.secret: the back end never writes it']],
    ['From', 'icon: string | null', ['T.icon: the back end may leave it out']],
    ['From', 'note?: string', ['T.note: the back end may send null']],
    ['From', 'size: string', ['T.size: the back end has a number, the page string']],
    ['From', 'name: number[]', ['T.name: the back end has text, the page number[]']],
    ['From', 'mode: "merge" | "replace"', [`T.mode: "replace" is none of the back end's texts (merge, skip)`]],
    ['From', 'inner: OtherMarked', ['T.inner: the page has kit::Other, the back end kit::Inner']],
    ['From', 'list: { ident: string }[]', ['T.list[].ident: kit::Inner has no key "ident"']],
    ['From', 'inner: string', ['T.inner: the back end has kit::Inner, the page string']],
    ['From', 'byName: Record<string, string>', ['T.byName{}: the back end has a number, the page string']],
    ['To', 'name: string; size?: number; note: string | null', []],
    ['To', 'worked: boolean', ['T.worked: the back end never reads it']],
    ['To', 'name?: string', ['T.name: the back end requires it']],
    ['To', 'size: number | null', ['T.size: the back end refuses null']],
    ['To', 'inner: { id?: string }', ['T.inner.id: the back end requires it']],
    ['From', 'nope: string', ['T: the back end lists no record kit::Nowhere (add it to tools/record_fields.cpp)']],
  ];
  const dir = mkdtempSync(join(tmpdir(), 'records-'));
  const file = join(dir, 'types.ts');
  writeFileSync(
    file,
    [
      '// From the back end: kit::Inner\ninterface Inner { id: string }',
      '// From the back end: kit::Other\ninterface OtherMarked { id: string }',
      ...FAULTS.map(
        ([direction, body], i) =>
          `// ${direction} the back end: ${body.startsWith('nope') ? 'kit::Nowhere' : 'kit::Outer'}\ninterface T${i} { ${body} }`,
      ),
    ].join('\n'),
  );
  const { marked, faults } = holdTo(RECORDS, [file], dir);
  rmSync(dir, { recursive: true, force: true });

  it.each(FAULTS.map(([direction, body, expected], i) => [`${direction}: ${body}`, i, expected] as const))(
    '%s',
    (_, i, expected) => {
      const m = marked.find((each) => each.name === `T${i}`)!;
      expect(faults({ ...m, name: 'T' })).toEqual(expected);
    },
  );
});

describe("the page's types of back-end records", () => {
  it('find the field lists the build writes', () => {
    expect(existsSync(FIELDS_FILE), `${FIELDS_FILE} is missing: build the quarven_record_fields target`).toBe(true);
  });

  const records: Records = existsSync(FIELDS_FILE) ? JSON.parse(readFileSync(FIELDS_FILE, 'utf8')) : {};
  const files = walk(SRC).filter((f) => /\.ts$/.test(f) && !/\.test\.ts$|\/testing\//.test(f));
  const withMarks = files.filter((f) => /^\/\/ (From|To) the back end: /m.test(readFileSync(f, 'utf8')));
  const { marked, faults } = holdTo(records, withMarks, SRC);

  it('are found by their marks', () => {
    expect(marked.length).toBeGreaterThan(0);
  });

  it.each(marked.map((m) => [`${m.file} ${m.name} ${m.direction} the back end`, m] as const))('%s matches its record', (_, m) => {
    if (!existsSync(FIELDS_FILE)) return;
    expect(faults(m)).toEqual([]);
  });
});
