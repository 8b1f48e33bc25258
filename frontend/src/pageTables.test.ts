// @vitest-environment node
// The page's side of the back end's declarations is generated (scripts/page-tables.mjs) and
// committed in lib/generated/: the list there is the one the build writes, and every file
// there is what the generator writes from it. A declaration changed in C++ fails here until
// `cmake --build build --target quarven_page_tables` has written the page's side again.
import { existsSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
// @ts-expect-error: a build script without types of its own
import { fieldLine, filesIn, generate, GENERATED, LIST, opText } from '../scripts/page-tables.mjs';

const BUILT = process.env.QUARVEN_PAGE_COMMANDS ?? resolve(GENERATED, '../../../../build/generated/page-commands.json');
const REFRESH = 'run `cmake --build build --target quarven_page_tables` and commit lib/generated/';

const named = (record: string) => record.replace('::', '.');
type Arg = { key: string; required: boolean; type: unknown; default?: unknown };
const op = (args: Arg[], answer: unknown = 'null', order?: string[]) =>
  opText('kit_go', { form: 'task', page: { table: 'api', name: 'go', ...(order ? { order } : {}) }, args, answer }, named);

describe('an op', () => {
  it.each([
    ['no arguments', [], `  go: () => callCommand<null>('kit_go', {}),`],
    [
      'a required, an optional and a fallback, in order',
      [
        { key: 'mc', required: true, type: 'string' },
        { key: 'folder', required: false, type: { nullable: 'string' } },
        { key: 'quiet', required: false, type: 'boolean', default: false },
      ],
      `  go: (mc: string, folder?: string | null, quiet: boolean = false) => callCommand<null>('kit_go', { mc, folder, quiet }),`,
    ],
    [
      'an optional before a required one, and a fallback of null',
      [
        { key: 'mc', required: false, type: { nullable: 'string' } },
        { key: 'sort', required: true, type: 'string' },
        { key: 'server', required: false, type: { nullable: 'string' }, default: null },
      ],
      `  go: (mc: string | null | undefined, sort: string, server: string | null = null) => callCommand<null>('kit_go', { mc, sort, server }),`,
    ],
    [
      'a key that is a reserved word, and lists of unions, maps and enums',
      [
        { key: 'public', required: true, type: 'boolean' },
        { key: 'items', required: true, type: { array: { nullable: { enum: ['a', "b'c"] } } } },
        { key: 'sizes', required: true, type: { map: 'number' } },
        { key: 'kind', required: true, type: { enum: ['a', 'b'], open: true } },
      ],
      `  go: (publicValue: boolean, items: ('a' | 'b\\'c' | null)[], sizes: Record<string, number>, kind: 'a' | 'b' | Unlisted) => callCommand<null>('kit_go', { public: publicValue, items, sizes, kind }),`,
    ],
  ])('%s', (_, args, expected) => {
    expect(op(args as Arg[])).toBe(expected);
  });

  it("takes the page's order where it differs, and sends the keys as declared", () => {
    const args = [
      { key: 'mc', required: true, type: 'string' },
      { key: 'source', required: true, type: 'string' },
    ];
    expect(op(args, { record: 'kit::Item' }, ['source', 'mc'])).toBe(
      `  go: (source: string, mc: string) => callCommand<kit.Item>('kit_go', { mc, source }),`,
    );
    expect(() => op(args, 'null', ['source'])).toThrow("kit_go: the page's order (source) must name each key once");
  });
});

describe("a record's field", () => {
  const from = new Set(['from']);
  const to = new Set(['to']);
  const both = new Set(['from', 'to']);
  const f = (rule: object) => ({ key: 'k', type: { nullable: 'string' }, read: 'optional', written: 'always', null: true, ...rule });
  it.each([
    ['written always, maybe null', f({}), from, '  k: string | null;'],
    ['written sometimes, never null', f({ written: 'sometimes', null: false }), from, '  k?: string;'],
    ['never written, to the page', f({ written: 'never' }), from, null],
    ['never written, both ways', f({ written: 'never' }), both, '  k?: string | null;'],
    ['read as required', f({ read: 'required', type: 'string', null: false }), to, '  k: string;'],
    ['read optionally, maybe null', f({}), to, '  k?: string | null;'],
    ['never read, from the page', f({ read: 'never' }), to, null],
  ])('%s', (_, field, ways, expected) => {
    expect(fieldLine(field, ways, named)).toBe(expected);
  });
});

describe('the generated files', () => {
  const committed = join(GENERATED, LIST);

  it('are written from the list the build writes', () => {
    expect(existsSync(BUILT), `${BUILT} is missing: build the quarven_page_commands target`).toBe(true);
    expect(readFileSync(committed, 'utf8') === readFileSync(BUILT, 'utf8'), `lib/generated/${LIST} differs from the build's: ${REFRESH}`).toBe(true);
  });

  it('are what the generator writes from the committed list, and nothing else', () => {
    const wanted: Map<string, string> = generate(readFileSync(committed, 'utf8'));
    const stale = [...wanted].filter(([path, text]) => !existsSync(join(GENERATED, path)) || readFileSync(join(GENERATED, path), 'utf8') !== text);
    const extra = filesIn(GENERATED).filter((path: string) => !wanted.has(path));
    expect({ stale: stale.map(([path]) => path), extra }, REFRESH).toEqual({ stale: [], extra: [] });
  });
});
