import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { quietTooltips } from './tooltips';

let stop: () => void = () => {};

// The page: a worded button, an icon button named by its title alone, and a dialog's place.
function page(): { install: HTMLElement; newProfile: HTMLElement } {
  document.body.innerHTML = `
    <button id="install" title="Downloads this version and gets it ready"><span>Install</span></button>
    <button id="new" title="New profile"><svg></svg></button>`;
  return { install: document.getElementById('install')!, newProfile: document.getElementById('new')! };
}

function openDialog(inner = '<button id="inside" title="Pick a preset">Preset</button>'): HTMLElement {
  const layer = document.body.appendChild(document.createElement('div'));
  layer.innerHTML = `<div role="dialog" aria-modal="true">${inner}</div>`;
  return layer;
}

// The observer answers after the change, as the page's own changes settle.
const settled = () => new Promise((r) => setTimeout(r, 0));
const titles = (...els: Element[]) => els.map((el) => el.getAttribute('title'));
const names = (...els: Element[]) => els.map((el) => el.getAttribute('aria-label') ?? el.textContent!.trim());

beforeEach(() => {
  stop = quietTooltips();
});
afterEach(() => {
  stop();
  document.body.innerHTML = '';
});

describe('quietTooltips', () => {
  it('while a dialog is open only its own controls keep a tooltip, each control keeps its name, and all come back after', async () => {
    const { install, newProfile } = page();
    await settled();
    const layer = openDialog();
    await settled();
    const inside = document.getElementById('inside')!;
    expect(titles(install, newProfile, inside)).toEqual([null, null, 'Pick a preset']);
    expect(names(install, newProfile)).toEqual(['Install', 'New profile']);

    layer.remove();
    await settled();
    expect(titles(install, newProfile)).toEqual(['Downloads this version and gets it ready', 'New profile']);
    expect(newProfile.hasAttribute('aria-label')).toBe(false);
  });

  it('a pressed control drops its tooltip until the pointer leaves it, and one that opens a dialog gets it back when the dialog closes', async () => {
    const { install, newProfile } = page();
    await settled();
    install.querySelector('span')!.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
    expect(titles(install)).toEqual([null]);
    install.dispatchEvent(new PointerEvent('pointerleave'));
    expect(titles(install)).toEqual(['Downloads this version and gets it ready']);

    newProfile.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
    const layer = openDialog();
    await settled();
    newProfile.dispatchEvent(new PointerEvent('pointerleave'));
    expect(titles(newProfile)).toEqual([null]);
    expect(names(newProfile)).toEqual(['New profile']);
    layer.remove();
    await settled();
    expect(titles(newProfile)).toEqual(['New profile']);
  });

  it('behind the top dialog: a title given meanwhile, a control added meanwhile and the dialog below wait too', async () => {
    const { install } = page();
    const lower = openDialog('<button id="lower" title="Lower">Lower</button>');
    await settled();
    const upper = openDialog();
    await settled();
    install.setAttribute('title', 'Installs 1.21.4');
    const added = document.body.appendChild(document.createElement('div'));
    added.innerHTML = '<a id="added" href="#" title="Later">x</a>';
    await settled();
    expect(titles(install, document.getElementById('lower')!, document.getElementById('added')!)).toEqual([null, null, null]);

    upper.remove();
    await settled();
    expect(titles(install, document.getElementById('lower')!)).toEqual([null, 'Lower']);
    lower.remove();
    await settled();
    expect(titles(install, document.getElementById('added')!)).toEqual(['Installs 1.21.4', 'Later']);
  });
});
