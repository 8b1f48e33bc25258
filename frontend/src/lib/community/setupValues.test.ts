import { describe, expect, it } from 'vitest';
import { copyName, enumLabel, GAME_NAME, linesOf, numberValue, readColour, settingLabel, settingStep, writeColour } from './setupValues';

describe('setup values', () => {
  it.each([
    [{ id: 'showFps' }, 'Show Fps'],
    [{ id: 'max_range' }, 'Max range'],
    [{ id: 'hud2Color' }, 'Hud2 Color'],
    [{ id: 'showFps', label: 'Frames shown' }, 'Frames shown'],
  ])('the label of %o is %s', (setting, label) => expect(settingLabel(setting)).toBe(label));

  it('an enum value reads as words', () => expect(enumLabel('TOP_LEFT')).toBe('Top left'));

  it.each([
    [{ type: 'int', step: 5, min: 0, max: 1000 }, 1],
    [{ type: 'float', step: 0.25 }, 0.25],
    [{ type: 'float', min: 10, max: 60 }, 0.5],
    [{ type: 'float' }, 0.01],
  ])('the step of %o is %s', (setting, step) => expect(settingStep(setting)).toBeCloseTo(step, 10));

  it.each([
    [{ type: 'int', min: 0, max: 10 }, 12.6, 10],
    [{ type: 'int', min: 0, max: 10 }, '-3', 0],
    [{ type: 'int' }, 12.6, 13],
    [{ type: 'int' }, -500, -500],
    [{ type: 'float' }, 0.12345, 0.123],
    [{ type: 'float', max: 1 }, '7.5', 1],
    [{ type: 'float' }, 'x', null],
    [{ type: 'float' }, Infinity, null],
    [{ type: 'int' }, '', null],
  ])('%o given %s takes %s', (setting, raw, taken) => expect(numberValue(setting, raw)).toBe(taken));

  it.each([
    ['FF0000', '#FF0000', 255],
    ['#80FF0000', '#FF0000', 128],
    ['#80XYZ', '#FFFFFF', 128],
    ['#ZZFF0000', '#FF0000', 255],
    [undefined, '#FFFFFF', 255],
    ['#ff00ff00', '#00FF00', 255],
  ])('the colour %s reads as %s at %s', (value, rgb, alpha) => expect(readColour(value)).toEqual({ rgb, alpha }));

  it('a colour is written alpha first in capitals', () => {
    expect(writeColour('#ff0000', 255)).toBe('#FFFF0000');
    expect(writeColour('#00aa11', 5)).toBe('#0500AA11');
  });

  it('lines of a list are trimmed, blanks and empty ones dropped', () =>
    expect(linesOf(' diamond \n\n   \nemerald\r\ngold ')).toEqual(['diamond', 'emerald', 'gold']));

  it('a copy takes the first free number', () => {
    const taken = new Set(['P copy', 'P copy 2']);
    expect(copyName('P copy', (n) => taken.has(n))).toBe('P copy 3');
    expect(copyName('Q copy', (n) => taken.has(n))).toBe('Q copy');
  });

  it.each([
    ['ab', true],
    ['Notch_123', true],
    ['a-b', false],
    ['', false],
    ['abcdefghijklmnopq', false],
    ['a b', false],
  ])('"%s" is a game name: %s', (name, ok) => expect(GAME_NAME.test(name)).toBe(ok));
});
