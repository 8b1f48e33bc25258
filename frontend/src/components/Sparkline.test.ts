import { render } from '@testing-library/svelte';
import { describe, expect, it } from 'vitest';
import Sparkline from './Sparkline.svelte';

describe('Sparkline', () => {
  it('is an image named by its label whose stroke does not scale with the box', () => {
    const { getByRole, container } = render(Sparkline, { values: [10, 20], max: 25, label: 'CPU, last 5 minutes', color: 'var(--blue)' });
    const svg = getByRole('img', { name: 'CPU, last 5 minutes' });
    expect([svg.getAttribute('viewBox'), svg.getAttribute('preserveAspectRatio')]).toEqual(['0 0 200 40', 'none']);
    expect(svg.style.getPropertyValue('--spark')).toBe('var(--blue)');
    const line = container.querySelector('polyline')!;
    expect(line.getAttribute('points')).toBe('198.7,23.8 200.0,8.6');
    expect(line.getAttribute('vector-effect')).toBe('non-scaling-stroke');
    expect(container.querySelector('polygon')!.getAttribute('points')).toBe('198.7,40.0 198.7,23.8 200.0,8.6 200.0,40.0');
  });

  it('draws nothing below two values, in the gold accent by default', () => {
    const { getByRole, container } = render(Sparkline, { values: [10], max: 25, label: 'Memory' });
    expect(getByRole('img', { name: 'Memory' }).style.getPropertyValue('--spark')).toBe('var(--gold)');
    expect(container.querySelectorAll('polyline, polygon')).toHaveLength(0);
  });
});
