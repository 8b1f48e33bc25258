import { describe, expect, it } from 'vitest';
import { applyTemplate, createRequest, fileName, memoryMax, progressLine, ramWarns, templateRam } from './create';
import type { TemplateListing } from '../../lib/generated/records/hosting';

const T: TemplateListing = { id: 'a', name: 'Practice', version: '1.0', mc: '1.21.4', loader: 'fabric' };

describe('creation rules', () => {
  it.each([
    ['recommended 3000', { recommendedRamMb: 3000 }, 16_384, 4096, 3072],
    ['recommended 1000', { recommendedRamMb: 1000 }, 16_384, 4096, 1024],
    ['12,000 on an 8,192 MB computer', { recommendedRamMb: 12_000 }, 8_192, 4096, 8192],
    ['minRamMb when recommended is absent', { minRamMb: 5000 }, 16_384, 4096, 5120],
    ['a tie goes up', { recommendedRamMb: 2816 }, 16_384, 4096, 3072],
    ['0 changes nothing', { recommendedRamMb: 0, minRamMb: 6000 }, 16_384, 4096, 4096],
    ['nothing asked changes nothing', {}, 16_384, 6144, 6144],
  ])('templateRam: %s', (_name, ask, max, current, expected) => {
    expect(templateRam({ ...T, ...ask }, current, max)).toBe(expected);
  });

  it.each([
    [16_000, 15_872],
    [0, 16_384],
    [1_000, 2_048],
    [8_192, 8_192],
  ])('memory maximum with %s MB is %s', (total, max) => {
    expect(memoryMax(total)).toBe(max);
  });

  it('warns above 70% of known memory only', () => {
    expect([ramWarns(11_264, 16_000), ramWarns(11_200, 16_000), ramWarns(60_000, 0)]).toEqual([true, false, false]);
  });

  it('a name typed stays; an empty one or one a template set is replaced', () => {
    const known = { templates: [T, { ...T, id: 'b', name: 'Skyblock' }], fileTemplate: { ...T, name: 'From zip' }, maxMb: 16_384 };
    const next = { ...T, name: 'Next' };
    expect(['', '  ', 'Skyblock', 'From zip', 'Mine'].map((name) => applyTemplate(next, { name, ramMb: 4096 }, known).name)).toEqual([
      'Next',
      'Next',
      'Next',
      'Next',
      'Mine',
    ]);
  });

  it('the request in both modes', () => {
    const form = {
      name: '  Survival ',
      software: 'fabric',
      version: '1.21.4',
      ramMb: 6144,
      port: 25570,
      templateId: 'a',
      templateFile: '/t/b.zip',
      creating: false,
    };
    const base = { name: 'Survival', loader: 'fabric', mc: '1.21.4', ramMb: 6144, port: 25570 };
    expect(createRequest({ ...form, mode: 'template' })).toEqual({ ...base, templateId: 'a', templateFile: '/t/b.zip' });
    expect(createRequest({ ...form, mode: 'custom' })).toEqual({ ...base, templateId: null, templateFile: null });
  });

  it('progress and file names', () => {
    expect(progressLine(null)).toEqual({ message: 'Setting up the server…', percent: null });
    expect(progressLine({ message: 'Downloading', done: 42, total: 100 })).toEqual({ message: 'Downloading', percent: '42%' });
    expect(progressLine({ message: 'Unpacking', done: 3, total: 0 })).toEqual({ message: 'Unpacking', percent: null });
    expect(['C:\\t\\b.zip', '/t/b.zip', 'b.zip'].map(fileName)).toEqual(['b.zip', 'b.zip', 'b.zip']);
  });
});
