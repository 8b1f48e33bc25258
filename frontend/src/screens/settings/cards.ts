// The cards of the settings page built in this folder, each in its section.
import AccountCard from './AccountCard.svelte';
import AdvancedCard from './AdvancedCard.svelte';
import AppearanceCard from './AppearanceCard.svelte';
import DiscordCard from './DiscordCard.svelte';
import GameCard from './GameCard.svelte';
import GeneralCard from './GeneralCard.svelte';
import DataFolderCard from './DataFolderCard.svelte';
import FeedbackCard from './FeedbackCard.svelte';
import PrivacyCard from './PrivacyCard.svelte';
import SocialCard from './SocialCard.svelte';
import StorageCard from './StorageCard.svelte';
import { registerSettingsCard } from './sections';

registerSettingsCard('general', 10, GeneralCard);
registerSettingsCard('appearance', 10, AppearanceCard);
registerSettingsCard('account', 10, AccountCard);
registerSettingsCard('help', 20, DiscordCard);
registerSettingsCard('game', 10, GameCard);
registerSettingsCard('game', 20, AdvancedCard);
registerSettingsCard('storage', 10, StorageCard);
registerSettingsCard('storage', 20, DataFolderCard);
registerSettingsCard('privacy', 10, PrivacyCard);
registerSettingsCard('help', 10, FeedbackCard);
registerSettingsCard('connected', 10, SocialCard);
