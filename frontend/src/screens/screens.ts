// The screens that are built, each under its page id, and the dialogs they fill slots with.
import FriendsPage from './friends/FriendsPage.svelte';
import HomePage from './home/HomePage.svelte';
import SettingsPage from './settings/SettingsPage.svelte';
import './settings/cards';
import VersionsPage from './versions/VersionsPage.svelte';
import ExtrasDialog from './versions/ExtrasDialog.svelte';
import PresetDialog from './versions/PresetDialog.svelte';
import ProfileCreateDialog from './versions/ProfileCreateDialog.svelte';
import WorldsPage from './worlds/WorldsPage.svelte';
import WorldsTab from './worlds/WorldsTab.svelte';
import { registerWorldsTab } from './worlds/tabs';
import CopySettingsDialog from '../components/setup/CopySettingsDialog.svelte';
import InstanceSettingsDialog from '../components/InstanceSettingsDialog.svelte';
import RepairDialog from '../components/RepairDialog.svelte';
import { registerDialog, registerScreen } from '../lib/pages';

registerScreen('home', HomePage);
registerScreen('versions', VersionsPage);
registerScreen('settings', SettingsPage);
registerScreen('worlds', WorldsPage);
registerScreen('friends', FriendsPage);
registerWorldsTab('worlds', WorldsTab);
registerDialog('versionPreset', PresetDialog);
registerDialog('versionExtras', ExtrasDialog);
registerDialog('copySettings', CopySettingsDialog);
registerDialog('profileCreate', ProfileCreateDialog);
registerDialog('instanceSettings', InstanceSettingsDialog);
registerDialog('repair', RepairDialog);
