// The screens that are built, each under its page id, and the dialogs they fill slots with.
// A page's code (with the tabs and cards only it shows) and each dialog's load the first time
// they are shown, so the first screen carries only its own.
import { registerDialogCode, registerScreenCode } from '../lib/pages';

registerScreenCode('home', () => import('./home/HomePage.svelte'));
registerScreenCode('versions', () => import('./versions/VersionsPage.svelte'));
registerScreenCode('settings', () => import('./settings/settingsPage'));
registerScreenCode('worlds', () => import('./worlds/worldsPage'));
registerScreenCode('leaderboard', () => import('./leaderboard/LeaderboardPage.svelte'));
registerScreenCode('profile', () => import('./profile/ProfilePage.svelte'));
registerScreenCode('changelog', () => import('./changelog/ChangelogPage.svelte'));
registerScreenCode('mods', () => import('./mods/ModsPage.svelte'));
registerScreenCode('friends', () => import('./friends/FriendsPage.svelte'));
registerScreenCode('account', () => import('./account/accountPage'));
registerScreenCode('gallery', () => import('./gallery/GalleryPage.svelte'));
registerScreenCode('skins', () => import('./skins/SkinsPage.svelte'));
registerScreenCode('cosmetics', () => import('./cosmetics/CosmeticsPage.svelte'));
registerScreenCode('servers', () => import('./servers/serversPage'));
registerDialogCode('versionPreset', () => import('./versions/PresetDialog.svelte'));
registerDialogCode('versionExtras', () => import('./versions/ExtrasDialog.svelte'));
registerDialogCode('copySettings', () => import('../components/setup/CopySettingsDialog.svelte'));
registerDialogCode('profileCreate', () => import('./versions/ProfileCreateDialog.svelte'));
registerDialogCode('instanceSettings', () => import('../components/InstanceSettingsDialog.svelte'));
registerDialogCode('repair', () => import('../components/RepairDialog.svelte'));
registerDialogCode('galleryItem', () => import('./gallery/GalleryItemDialog.svelte'));
registerDialogCode('launcherImport', () => import('./import/LauncherImportDialog.svelte'));
registerDialogCode('instanceImport', () => import('./import/InstanceImportDialog.svelte'));
registerDialogCode('packImport', () => import('./packs/PackImportDialog.svelte'));
registerDialogCode('packExport', () => import('./packs/PackExportDialog.svelte'));
