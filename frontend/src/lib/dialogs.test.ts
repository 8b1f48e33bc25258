import { describe, expect, it } from 'vitest';
import { localImageUrl, packFileName } from './dialogs';

describe('outside the shell', () => {
  it('local image paths are left alone', () => {
    expect(localImageUrl('/home/a/shot.png')).toBe('/home/a/shot.png');
    expect(localImageUrl('data:image/png;base64,AAA')).toBe('data:image/png;base64,AAA');
  });
});

describe('pickers', () => {
  it.each([
    ['My Pack: Part 2?', 'My Pack  Part 2.zip'],
    ['a/b\\c*d"e<f>g|h', 'a b c d e f g h.zip'],
    ['::??', 'instance.zip'],
    ['  spaced  ', 'spaced.zip'],
  ])('%j is proposed as %j', (name, file) => {
    expect(packFileName(name)).toBe(file);
  });
});
