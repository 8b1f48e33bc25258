// The settings page with its cards: one piece of code, loaded the first time the page shows.
import SettingsPage from './SettingsPage.svelte';
import './cards';

export default SettingsPage;
