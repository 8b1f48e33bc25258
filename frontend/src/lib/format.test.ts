import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  cssColor,
  formatBytes,
  formatDate,
  formatDuration,
  formatGigabytes,
  formatHoursMinutes,
  formatNumber,
  formatPercent,
  formatTime,
  launcherSourceLetter,
  launcherSourceName,
  splitArguments,
  timeAgo,
} from './format';
import { setLanguage } from './i18n.svelte';

// German and Chinese offered with empty tables: the formatters follow the locale, not the texts.
vi.mock('./texts/languages', () => ({ TABLE_LOADERS: { de: async () => ({}), zh: async () => ({}) } }));

setLanguage('en');

describe('durations', () => {
  it.each([
    [0, '0s'],
    [-5000, '0s'],
    [59_999, '59s'],
    [60_000, '1m'],
    [3_599_999, '59m'],
    [3_600_000, '1h 0m'],
    [86_399_000, '23h 59m'],
    [90_000_000, '1d 1h'],
  ])('formatDuration(%i) is %s', (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });

  it.each([
    [5_400_000, '1h 30m'],
    [3_570_000, '1h 0m'],
    [7_170_000, '2h 0m'],
    [3_540_000, '59m'],
    [29_999, '0m'],
    [30_000, '1m'],
  ])('formatHoursMinutes(%i) is %s', (ms, text) => {
    expect(formatHoursMinutes(ms)).toBe(text);
  });
});

describe('timeAgo', () => {
  const NOW = new Date('2025-06-01T12:00:00Z').getTime();
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(NOW);
  });
  afterEach(() => vi.useRealTimers());

  it.each([
    [NOW - 30_000, 'just now'],
    [NOW + 60_000, 'just now'],
    [NOW - 90_000, '1 minute ago'],
    [new Date(NOW - 3 * 3_600_000).toISOString(), '3 hours ago'],
    [NOW - 8 * 86_400_000, '1 week ago'],
    [NOW - 400 * 86_400_000, '1 year ago'],
    ['not a date', ''],
    ['', ''],
  ])('%j reads %j', (time, text) => {
    expect(timeAgo(time)).toBe(text);
  });
});

describe('sizes and numbers', () => {
  it.each([
    [1023, '1,023 B'],
    [1536, '2 KB'],
    [1_572_864, '1.5 MB'],
    [5_368_709_120, '5.00 GB'],
  ])('formatBytes(%i) is %s', (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });

  it.each([
    [4096, '4 GB'],
    [3072.5, '3.0 GB'],
    [1536, '1.5 GB'],
  ])('formatGigabytes(%d) is %s', (mb, text) => {
    expect(formatGigabytes(mb)).toBe(text);
  });

  it('numbers, percents, dates and times in the locale', () => {
    expect(formatNumber(12345.678)).toBe('12,345.678');
    expect(formatNumber(2, 2)).toBe('2.00');
    expect(formatPercent(42.5)).toBe('43%');
    expect(formatPercent(42.5, 1)).toBe('42.5%');
    expect(formatDate('2025-03-04T10:00:00')).toBe('Mar 4, 2025');
    expect(formatTime(new Date(2025, 2, 4, 9, 5))).toBe('09:05 AM');
    expect(formatDate('nope')).toBe('');
    expect(formatTime(null)).toBe('');
  });

  it.each([
    ['de', ['1.023 B', '1,5 MB', '5,00 GB', '4. März 2025']],
    ['zh', ['1,023 B', '1.5 MB', '5.00 GB', '2025年3月4日']],
  ])('in %s: %j', async (code, texts) => {
    await setLanguage(code);
    try {
      expect([formatBytes(1023), formatBytes(1_572_864), formatBytes(5_368_709_120), formatDate('2025-03-04T10:00:00')]).toEqual(texts);
    } finally {
      await setLanguage('en');
    }
  });
});

describe('cssColor', () => {
  it.each([
    ['FF8800', '#ff8800'],
    [' #AbCdEf ', '#abcdef'],
    ['#80FF0000', 'rgba(255, 0, 0, 0.502)'],
    ['ff00ff00', 'rgba(0, 255, 0, 1)'],
    ['#12345', null],
    ['#1234567', null],
    ['red', null],
    ['#ff8800;background:url(x)', null],
    [42, null],
  ])('%j gives %j', (text, color) => {
    expect(cssColor(text)).toBe(color);
  });
});

describe('splitArguments', () => {
  it.each([
    ['-Xss4m  -Dx=1', ['-Xss4m', '-Dx=1']],
    ['"-Dname=a b" -Dy', ['-Dname=a b', '-Dy']],
    ['a "" b', ['a', '', 'b']],
    ['  \t a \n b  ', ['a', 'b']],
    ['x"y z"w', ['xy zw']],
    ['"unclosed rest of it', ['unclosed rest of it']],
    ['', []],
  ])('%j', (text, args) => {
    expect(splitArguments(text)).toEqual(args);
  });
});

describe('launcher sources', () => {
  it('names and letters', () => {
    expect(launcherSourceName('prism')).toBe('Prism Launcher');
    expect(launcherSourceLetter('modrinth')).toBe('R');
    expect(launcherSourceName('toString')).toBeUndefined();
    expect(launcherSourceLetter('other')).toBeUndefined();
  });
});
