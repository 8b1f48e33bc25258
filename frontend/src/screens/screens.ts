// The screens that are built, each under its page id.
import HomePage from './home/HomePage.svelte';
import VersionsPage from './versions/VersionsPage.svelte';
import { registerScreen } from '../lib/pages';

registerScreen('home', HomePage);
registerScreen('versions', VersionsPage);

// The custom profile dialog of the versions page, and the instance settings that the mods
// page opens.
import ProfileCreateDialog from './versions/ProfileCreateDialog.svelte';
import InstanceSettingsDialog from '../components/InstanceSettingsDialog.svelte';
import { registerDialog } from '../lib/pages';

registerDialog('profileCreate', ProfileCreateDialog);
registerDialog('instanceSettings', InstanceSettingsDialog);
