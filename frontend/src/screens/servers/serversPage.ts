// The servers page with the dashboard's sections and cards that fill its slots: one piece of
// code, loaded the first time the page shows.
import ServersPage from './ServersPage.svelte';
import ServerResources from './ServerResources.svelte';
import CreateServerDialog from './CreateServerDialog.svelte';
import ServerSettingsTab from './ServerSettingsTab.svelte';
import ServerPropertiesTab from './ServerPropertiesTab.svelte';
import MakePublicCard from './MakePublicCard.svelte';
import PublicAddressCard from './PublicAddressCard.svelte';
import TunnelAccountCard from './TunnelAccountCard.svelte';
import ServerPlayersTab from './ServerPlayersTab.svelte';
import ServerBackupsTab from './ServerBackupsTab.svelte';
import ServerFilesTab from './ServerFilesTab.svelte';
import ServerContentTab from './ServerContentTab.svelte';
import { registerServerSlot } from './slots';

registerServerSlot('resources', ServerResources);
registerServerSlot('create', CreateServerDialog);
registerServerSlot('settings', ServerSettingsTab);
registerServerSlot('properties', ServerPropertiesTab);
registerServerSlot('tunnelAccount', TunnelAccountCard);
registerServerSlot('publicAddress', PublicAddressCard);
registerServerSlot('makePublic', MakePublicCard);
registerServerSlot('players', ServerPlayersTab);
registerServerSlot('backups', ServerBackupsTab);
registerServerSlot('files', ServerFilesTab);
registerServerSlot('content', ServerContentTab);

export default ServersPage;
