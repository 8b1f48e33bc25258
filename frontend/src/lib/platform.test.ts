import { beforeEach, describe, expect, it, vi } from 'vitest';
import { freshModules } from './testing/freshPage';
import { backend, fail } from './testing/fakeBackend';

vi.mock('./transport', async () => (await import('./testing/fakeBackend')).transport);

async function fresh() {
  freshModules();
  return { ...(await import('./platform')), ...(await import('./i18n.svelte')) };
}

beforeEach(() => backend.reset());

describe('loadPlatform', () => {
  it("hands the back end's system to the texts, asking once per page life", async () => {
    backend.answer('system_info', { os: 'macos' });
    const page = await fresh();
    page.platform.os = 'windows';
    await page.loadPlatform();
    expect(page.isMac()).toBe(true);
    page.platform.os = 'linux';
    await page.loadPlatform();
    expect(page.platform.os).toBe('linux');
    expect(backend.callsOf('system_info')).toEqual([{}]);
  });

  it.each([[fail('Command system_info not found')], [{}], [null]])('keeps the guess when the answer is %j', async (answer) => {
    backend.answer('system_info', answer);
    const page = await fresh();
    page.platform.os = 'linux';
    await page.loadPlatform();
    expect(page.platform.os).toBe('linux');
  });
});
