import { describe, expect, it } from 'vitest';
import { embeddedChangelog, isVersionText, parseChangelog } from './changelog';

describe('parseChangelog', () => {
  it('reads sections by their version headings and drops everything outside them', () => {
    const text = [
      '# Quarven Launcher changelog',
      'What changed.',
      '',
      '## 0.7.32',
      '',
      '### New',
      '- Zoom',
      '##0.7 stays a line',
      '',
      '  ## v0.7.1  ',
      '- Old fix',
      '## Notes',
      'belongs to none',
      '## 0.1.0',
      '',
    ].join('\n');
    expect(parseChangelog(text)).toEqual([
      { version: '0.7.32', notes: '### New\n- Zoom\n##0.7 stays a line' },
      { version: '0.7.1', notes: '- Old fix' },
      { version: '0.1.0', notes: '' },
    ]);
  });

  it('reads the embedded changelog: the running version first, in the release-note form', () => {
    const sections = parseChangelog();
    expect(sections[0].version).toBe('0.7.32');
    expect(sections.every((s) => isVersionText(s.version) && s.notes.length > 0)).toBe(true);
    expect(sections[0].notes).toMatch(/^### New\n- /);
    expect(embeddedChangelog.startsWith('# ')).toBe(true);
  });
});

it.each([
  ['0.7.32', true],
  ['2', true],
  ['v0.7.1', false],
  ['0.7.', false],
  ['.7', false],
  ['0.7.32-beta', false],
  ['', false],
  [7, false],
  [null, false],
])('isVersionText(%j) is %s', (value, expected) => {
  expect(isVersionText(value)).toBe(expected);
});
