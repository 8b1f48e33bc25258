import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, fail } from '../../lib/testing/fakeBackend';
import { freshPage, settle, showScreen, $, $$, text, type Page } from '../../lib/testing/freshPage';

vi.mock('../../lib/transport', async () => (await import('../../lib/testing/fakeBackend')).transport);

const ftSchema = [
  { id: 'zoom', name: 'Zoom', category: 'Utility', description: 'Look closer', tags: ['camera'], default: true, settings: [
    { id: 'range', type: 'int', min: 0, max: 10, default: 4, description: 'How far' },
    { id: 'smooth', type: 'float', min: 0, max: 1 },
    { id: 'on', type: 'bool' },
    { id: 'corner', type: 'enum', values: ['TOP_LEFT', 'BOTTOM_RIGHT'], default: 'TOP_LEFT' },
    { id: 'tint', type: 'color', default: '#80FF0000' },
    { id: 'blocks', type: 'words' },
    { id: 'shape', type: 'vector' },
    { id: 'reset', type: 'action' },
  ] },
  { id: 'sprint', name: 'Toggle Sprint', category: 'Utility', settings: [{ id: 'go', type: 'action' }] },
  { id: 'hud', name: 'HUD', category: 'Utility', settings: [{ id: 'shadow', type: 'bool' }] },
  { id: 'reach', name: 'Reach <b>', category: 'Combat', risky: true, description: 'Longer arms', tags: ['pvp'] },
];
let ftPage: Page;
let ftClose: (() => void) | null = null;
let ftConfig: string;

beforeEach(async () => {
  backend.reset();
  vi.useFakeTimers();
  ftConfig = '{"modules":{"reach":{"enabled":true}},"profiles":{"PvP":"{\\"modules\\":{}}"}}';
  backend.route('me_get', () => ({ config: ftConfig, schema: { modules: ftSchema } }));
  ftPage = await freshPage();
});
afterEach(() => {
  ftClose?.();
  ftClose = null;
  vi.useRealTimers();
});

async function ftShow(load = true) {
  if (load) await ftPage.loadSetup();
  const { default: FeaturesTab } = await import('./FeaturesTab.svelte');
  ftClose = await showScreen(FeaturesTab);
}
const ftNames = () => $$('[data-feature] [data-expand]').map(text);
const ftInput = async (el: Element | null, value: string, event = 'input') => {
  (el as HTMLInputElement).value = value;
  el!.dispatchEvent(new Event(event, { bubbles: true }));
  await settle();
};
const ftSettings = () => ftPage.SetupStore.config!.modules.zoom?.settings;

describe('features tab', () => {
  it('categories in order of first appearance with their counts; a vanished choice falls back', async () => {
    await ftShow();
    expect($$('[data-category]').map(text)).toEqual(['Utility 1/3', 'Combat 1/1']);
    expect(ftNames()).toEqual(['Zoom', 'Toggle Sprint', 'HUD']);
    ($('[data-category="Combat"]') as HTMLElement).click();
    await settle();
    expect(ftNames()).toEqual(['Reach <b>']);
    ftPage.SetupStore.modules = ftSchema.slice(0, 3);
    await settle();
    expect(ftNames()).toEqual(['Zoom', 'Toggle Sprint', 'HUD']);
    expect($('[data-category].on')?.dataset.category).toBe('Utility');
  });

  it('search looks across categories and marks none; choosing a category clears it', async () => {
    await ftShow();
    await ftInput($('[data-search]'), ' PVP ');
    expect(ftNames()).toEqual(['Reach <b>']);
    expect($$('[data-category].on')).toEqual([]);
    await ftInput($('[data-search]'), 'look closer');
    expect(ftNames()).toEqual(['Zoom']);
    await ftInput($('[data-search]'), 'nothing like it');
    expect(text($('[data-no-match]'))).toBe('No feature matches.');
    ($('[data-category="Combat"]') as HTMLElement).click();
    await settle();
    expect(($('[data-search]') as HTMLInputElement).value).toBe('');
    expect(ftNames()).toEqual(['Reach <b>']);
  });

  it('the gate, then no schema', async () => {
    backend.route('me_get', () => fail('Network down'));
    await ftShow();
    expect($('[data-gate="error"]')).not.toBeNull();
    ftClose!();
    backend.route('me_get', () => ({ config: '{}', schema: {} }));
    await ftShow();
    expect(text($('[data-no-schema]'))).toBe(
      "Your game hasn't sent its feature list yet. Open Minecraft with Quarven 1.11.0 or newer and Cloud Backup on, then come back.",
    );
  });

  it('rows: risky tag, switch, one expanded at a time, no expanding without visible settings', async () => {
    await ftShow();
    const zoom = $('[data-feature="zoom"]')!;
    expect($('[data-expand]', $('[data-feature="sprint"]')!)!.hasAttribute('disabled')).toBe(true);
    expect($('[data-settings-button]', $('[data-feature="sprint"]')!)).toBeNull();
    expect($('[data-switch]', zoom)!.getAttribute('aria-label')).toBe('Turn Zoom on or off');
    expect($('[data-settings-button]', zoom)!.getAttribute('aria-label')).toBe('Settings of Zoom');
    expect(text($('[data-settings-button]', zoom))).toBe('7');
    ($('[data-switch]', zoom) as HTMLElement).click();
    await settle();
    expect(ftPage.SetupStore.config!.modules.zoom).toEqual({ enabled: false });
    expect(ftPage.SetupStore.dirty).toBe(true);
    ($('[data-expand]', zoom) as HTMLElement).click();
    await settle();
    expect($$('[data-setting]').map((s) => s.dataset.type)).toEqual(['int', 'float', 'bool', 'enum', 'color', 'words', 'other']);
    expect(text($('[data-setting="shape"]'))).toContain('Change this one in game');
    ($('[data-category="Combat"]') as HTMLElement).click();
    await settle();
    const reach = $('[data-risky]')!;
    expect(text(reach)).toBe('(may not be allowed)');
    expect(reach.getAttribute('title')).toBe('Some servers may not allow this.');
  });

  it('controls write their values in form', async () => {
    await ftShow();
    ($('[data-feature="zoom"] [data-expand]') as HTMLElement).click();
    await settle();
    const slider = $('[data-setting="range"] [data-slider]') as HTMLInputElement;
    expect(slider.value).toBe('4');
    expect($('[data-setting="range"] label')!.getAttribute('title')).toBe('How far');
    await ftInput(slider, '7');
    expect(ftSettings()).toEqual({ range: 7 });
    const number = $('[data-setting="smooth"] [data-number]') as HTMLInputElement;
    await ftInput(number, '0.12345');
    expect(ftSettings().smooth).toBeUndefined();
    await ftInput(number, '0.12345', 'change');
    await ftInput($('[data-setting="range"] [data-number]'), '12.6', 'change');
    expect(ftSettings()).toMatchObject({ smooth: 0.123, range: 10 });
    expect(($('[data-setting="tint"] [data-alpha]') as HTMLInputElement).value).toBe('128');
    expect(($('[data-setting="tint"] [data-colour]') as HTMLInputElement).value).toBe('#ff0000');
    await ftInput($('[data-setting="tint"] [data-alpha]'), '255');
    expect(ftSettings().tint).toBe('#FFFF0000');
    await ftInput($('[data-setting="tint"] [data-colour]'), '#00ff00');
    expect(ftSettings().tint).toBe('#FF00FF00');
    expect(text($('[data-colour-text]'))).toBe('#FF00FF00');
    await ftInput($('[data-setting="blocks"] textarea'), ' dirt \n\n stone', 'change');
    expect(ftSettings().blocks).toEqual(['dirt', 'stone']);
    expect($$('[data-setting="corner"] option').map(text)).toEqual(['Top left', 'Bottom right']);
    await ftInput($('[data-setting="corner"] select'), 'BOTTOM_RIGHT', 'change');
    ($('[data-setting="on"] input') as HTMLElement).click();
    await settle();
    expect(ftSettings()).toMatchObject({ corner: 'BOTTOM_RIGHT', on: true });
    ($('[data-feature="sprint"] [data-expand]') as HTMLElement).click();
    ($('[data-feature="hud"] [data-settings-button]') as HTMLElement).click();
    await settle();
    expect($$('[data-settings]').map((s) => s.closest<HTMLElement>('[data-feature]')!.dataset.feature)).toEqual(['hud']);
    ($('[data-feature="hud"] [data-expand]') as HTMLElement).click();
    await settle();
    expect($$('[data-settings]')).toEqual([]);
  });

  it('editing a profile: its title, bar and the way back', async () => {
    await ftPage.loadSetup();
    ftPage.editProfile('PvP');
    await ftShow(false);
    expect(text($('h2'))).toBe('Features of PvP');
    expect(text($('[data-editing]'))).toBe('Editing the profile PvP Back to your current setup');
    ($('[data-feature="zoom"] [data-switch]') as HTMLElement).click();
    await settle();
    expect(JSON.parse(ftPage.SetupStore.config!.profiles.PvP)).toEqual({ modules: { zoom: { enabled: false } } });
    ($('[data-back]') as HTMLElement).click();
    await settle();
    expect(text($('h2'))).toBe('Features');
    expect($('[data-editing]')).toBeNull();
  });
});
