import { describe, expect, it } from 'vitest';
import { setLanguage } from './i18n.svelte';
import { checkJvmArguments, gameMemoryMax, JVM_PRESETS, parseSize, windowSizeProblem } from './jvmArgs';

setLanguage('en');

const MEMORY = 'Leave out -Xmx and -Xms: memory comes from the Memory slider.';
const QUOTE = "A quote in the JVM arguments isn't closed.";
const TOO_LONG = 'The JVM arguments are too long (at most 2000 characters).';
const classPath = (arg: string) => `"${arg}" can't be used here: the launcher sets the class path itself.`;
const notOption = (arg: string) => `"${arg}" isn't a JVM option. Every argument starts with a dash, like -XX:+UseG1GC.`;

describe('checkJvmArguments', () => {
  it.each([
    ['-Xmx4G', MEMORY],
    ['-XX:MaxHeapSize=4g', MEMORY],
    ['-XMS1g', MEMORY],
    ['-xx:initialheapsize=1g', MEMORY],
    ['-XX:+UseG1GC -xmx2g', MEMORY],
    ['-XX:+UseG1GC -Dquarven.name="a b"', null],
    ['-jar', classPath('-jar')],
    ['-jarfoo', null],
    ['--class-path=x', classPath('--class-path=x')],
    ['-cp', classPath('-cp')],
    ['-CLASSPATH', classPath('-CLASSPATH')],
    ['--Class-Path', classPath('--Class-Path')],
    ['-cpx -Dx=1', null],
    ['"-Xmx1G" "', QUOTE],
    ['foo', notOption('foo')],
    ['-XX:+UseG1GC foo -Xmx1G', notOption('foo')],
    ['""', notOption('')],
    ['-Da="<b>x</b>" <b>', notOption('<b>')],
    ['', null],
    ['   \n\t ', null],
    ['-Dx=1\t-Dy=2\n-XX:+UseZGC', null],
  ])('%j: %j', (text, problem) => {
    expect(checkJvmArguments(text)).toBe(problem);
  });

  // The back end counts UTF-8 bytes; so does the page.
  it.each([
    ['2,000 ASCII', '-D'.padEnd(2000, 'a'), null],
    ['2,001 ASCII', '-D'.padEnd(2001, 'a'), TOO_LONG],
    ['2,000 with 999 "é"', '-D' + 'é'.repeat(999), null],
    ['2,001 with 999 "é"', '-D' + 'é'.repeat(999) + 'a', TOO_LONG],
    ['2,001 quotes, before the quote test', '"'.repeat(2001), TOO_LONG],
  ])('%s bytes', (_, text, problem) => {
    expect(checkJvmArguments(text)).toBe(problem);
  });

  it('1,000 "é" pass the length test and 1,001 do not', () => {
    expect(checkJvmArguments('é'.repeat(1000))).toBe(notOption('é'.repeat(1000)));
    expect(checkJvmArguments('é'.repeat(1001))).toBe(TOO_LONG);
  });

  it('the three presets in display order', () => {
    expect(JVM_PRESETS.map((p) => [p.id, p.label, p.info])).toEqual([
      ['none', 'advanced.presetNone', 'advanced.presetNoneInfo'],
      ['g1', 'advanced.presetG1', 'advanced.presetG1Info'],
      ['zgc', 'advanced.presetZgc', 'advanced.presetZgcInfo'],
    ]);
  });
});

describe('window size', () => {
  const BOTH = 'Set both the width and the height, or leave both empty.';
  const RANGE = 'The window size must be between 640 x 480 and 7680 x 4320.';

  it.each([
    ['', '', null],
    ['  ', ' ', null],
    ['1920', '', BOTH],
    ['', '1080', BOTH],
    ['abc', '', BOTH],
    ['639', '480', RANGE],
    ['640', '479', RANGE],
    ['7681', '1080', RANGE],
    ['1920', '4321', RANGE],
    ['1280.5', '720', RANGE],
    ['abc', '720', RANGE],
    ['0x500', '720', RANGE],
    ['-1280', '720', RANGE],
    ['640', '480', null],
    ['7680', '4320', null],
    [' 1280 ', '720.0', null],
  ])('%j x %j: %j', (width, height, problem) => {
    expect(windowSizeProblem(width, height)).toBe(problem);
  });

  it.each([
    ['', null],
    ['  ', null],
    ['1920', 1920],
    [' 720 ', 720],
    ['1e3', 1000],
    ['1280.5', NaN],
    ['abc', NaN],
    ['Infinity', NaN],
    ['0x10', NaN],
    ['12px', NaN],
  ])('the field %j reads as %s', (text, value) => {
    expect(parseSize(text)).toBe(value);
  });
});

describe('memory slider maximum', () => {
  it.each([
    [32768, 16384],
    [16384, 16384],
    [6144, 6144],
    [15999, 15872],
    [7800, 7680],
    [800, 1024],
    [0, 1024],
    [null, 8192],
    [undefined, 8192],
    [NaN, 8192],
  ])('a machine with %s MB: %i MB', (total, max) => {
    expect(gameMemoryMax(total)).toBe(max);
  });
});
