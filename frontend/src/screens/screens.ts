// The screens that are built, each under its page id.
import HomePage from './home/HomePage.svelte';
import SettingsPage from './settings/SettingsPage.svelte';
import './settings/cards';
import VersionsPage from './versions/VersionsPage.svelte';
import { registerScreen } from '../lib/pages';

registerScreen('home', HomePage);
registerScreen('versions', VersionsPage);
registerScreen('settings', SettingsPage);
