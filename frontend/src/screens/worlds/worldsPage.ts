// The worlds page with its tabs: one piece of code, loaded the first time the page shows.
import WorldsPage from './WorldsPage.svelte';
import WorldsTab from './WorldsTab.svelte';
import ScreenshotsTab from './ScreenshotsTab.svelte';
import LogsTab from './LogsTab.svelte';
import { registerWorldsTab } from './tabs';

registerWorldsTab('worlds', WorldsTab);
registerWorldsTab('screenshots', ScreenshotsTab);
registerWorldsTab('logs', LogsTab);

export default WorldsPage;
