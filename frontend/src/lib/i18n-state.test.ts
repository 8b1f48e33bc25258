import { beforeEach, describe, expect, it, vi } from 'vitest';

describe('language choice', () => {
  beforeEach(() => {
    vi.resetModules();
    localStorage.clear();
  });

  it('reads a stored choice that names no table as auto', async () => {
    localStorage.setItem('quarven.language', 'xx');
    const i18n = await import('./i18n.svelte');
    expect(i18n.languageChoice()).toBe('auto');
  });

  it('stores the choice and sets the document language to its locale', async () => {
    const i18n = await import('./i18n.svelte');
    i18n.tables.pt = { 'common.cancel': 'Cancelar' };
    i18n.setLanguage('pt');
    expect(localStorage.getItem('quarven.language')).toBe('pt');
    expect(document.documentElement.lang).toBe('pt-BR');
    expect(i18n.tr('common.cancel')).toBe('Cancelar');
    expect(i18n.tr('common.close')).toBe('Close');
  });

  it('byOs follows the platform', async () => {
    const i18n = await import('./i18n.svelte');
    i18n.platform.os = 'linux';
    expect(i18n.byOs('w', 'm', 'l')).toBe('l');
    i18n.platform.os = 'macos';
    expect(i18n.byOs('w', 'm', 'l')).toBe('m');
    expect(i18n.isMac()).toBe(true);
    i18n.platform.os = 'windows';
    expect(i18n.byOs('w', 'm', 'l')).toBe('w');
  });
});
