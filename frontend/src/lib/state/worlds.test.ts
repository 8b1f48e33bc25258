import { expect, it } from 'vitest';
import { freshModules } from '../testing/freshPage';

// Setting it from the versions page and clearing it when its instance is deleted are shown
// with the versions page's own tests.
it('WorldsSelection starts on the worlds tab with no installation', async () => {
  freshModules();
  const { WorldsSelection } = await import('./worlds.svelte');
  expect({ ...WorldsSelection }).toEqual({ tab: 'worlds', mc: null });
});
