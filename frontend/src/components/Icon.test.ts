import { describe, expect, it } from 'vitest';
import { render } from '@testing-library/svelte';
import Icon from './Icon.svelte';
import { iconNames, iconPaths, type IconName } from './iconPaths';

const NAMES =
  'home globe image archive import signal maximize2 versions skins leaderboard gallery settings play star stop folder copy check x chevron external shortcut upload trash refresh search terminal minimize maximize restore close sliders logout alert lock info reset key mods plus cloud cloudoff sun server more download gauge users bolt bell sparkle userplus coin clock pencil heart message flag discord';

function svgOf(props: { name: IconName; size?: number; stroke?: number; solid?: boolean }) {
  const { container } = render(Icon, props);
  return container.querySelector('svg')!;
}

describe('Icon', () => {
  it('has exactly the 59 names, each one path of numbers and commands that starts with a move', () => {
    expect([...iconNames].sort()).toEqual(NAMES.split(' ').sort());
    expect(iconNames.length).toBe(59);
    for (const name of iconNames) expect(iconPaths[name], name).toMatch(/^M[-\d.][-\d.\s,MmLlHhVvCcSsQqTtAaZz]*$/);
    expect([iconPaths.play, iconPaths.check]).toEqual(['M7 4v16l13-8z', 'M5 12.5 10 17 19 7']);
  });

  it.each(['play', 'stop', 'discord'] as const)('%s is filled without a stroke', (name) => {
    const svg = svgOf({ name, stroke: 3 });
    expect([svg.getAttribute('fill'), svg.getAttribute('stroke'), svg.hasAttribute('stroke-width')]).toEqual(['currentColor', 'none', false]);
  });

  it('other icons are lines of the given width, filled only when solid', () => {
    const line = svgOf({ name: 'heart', size: 24, stroke: 2.5 });
    expect([line.getAttribute('fill'), line.getAttribute('stroke'), line.getAttribute('stroke-width'), line.getAttribute('width')]).toEqual([
      'none',
      'currentColor',
      '2.5',
      '24',
    ]);
    const solid = svgOf({ name: 'heart', solid: true });
    expect([solid.getAttribute('fill'), solid.getAttribute('stroke')]).toEqual(['currentColor', 'none']);
  });

  it('is hidden from assistive technology, not focusable, 18 pixels on a 24 grid with square caps', () => {
    const svg = svgOf({ name: 'bell' });
    expect({
      hidden: svg.getAttribute('aria-hidden'),
      focusable: svg.getAttribute('focusable'),
      size: svg.getAttribute('width'),
      box: svg.getAttribute('viewBox'),
      cap: svg.getAttribute('stroke-linecap'),
      join: svg.getAttribute('stroke-linejoin'),
      width: svg.getAttribute('stroke-width'),
      path: svg.querySelector('path')?.getAttribute('d'),
    }).toEqual({
      hidden: 'true',
      focusable: 'false',
      size: '18',
      box: '0 0 24 24',
      cap: 'square',
      join: 'miter',
      width: '1.75',
      path: iconPaths.bell,
    });
  });
});
