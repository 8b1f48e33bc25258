// The account page with its tabs: one piece of code, loaded the first time the page shows.
import AccountPage from './AccountPage.svelte';
import AchievementsTab from './AchievementsTab.svelte';
import CreditsTab from './CreditsTab.svelte';
import DataTab from './DataTab.svelte';
import FightsTab from './FightsTab.svelte';
import GalleryEntriesTab from './GalleryEntriesTab.svelte';
import SharesTab from './SharesTab.svelte';
import FeaturesTab from './FeaturesTab.svelte';
import GameFriendsTab from './GameFriendsTab.svelte';
import OverviewTab from './OverviewTab.svelte';
import ProfilesTab from './ProfilesTab.svelte';
import { registerAccountTab } from './tabs';

registerAccountTab('overview', OverviewTab);
registerAccountTab('features', FeaturesTab);
registerAccountTab('profiles', ProfilesTab);
registerAccountTab('friends', GameFriendsTab);
registerAccountTab('fights', FightsTab);
registerAccountTab('credits', CreditsTab);
registerAccountTab('achievements', AchievementsTab);
registerAccountTab('shares', SharesTab);
registerAccountTab('gallery', GalleryEntriesTab);
registerAccountTab('data', DataTab);

export default AccountPage;
