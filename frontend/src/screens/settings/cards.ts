// The cards of the settings page built in this folder, each in its section.
import AccountCard from './AccountCard.svelte';
import AdvancedCard from './AdvancedCard.svelte';
import AppearanceCard from './AppearanceCard.svelte';
import DiscordCard from './DiscordCard.svelte';
import GameCard from './GameCard.svelte';
import GeneralCard from './GeneralCard.svelte';
import { registerSettingsCard } from './sections';

registerSettingsCard('general', 10, GeneralCard);
registerSettingsCard('appearance', 10, AppearanceCard);
registerSettingsCard('account', 10, AccountCard);
registerSettingsCard('help', 20, DiscordCard);
registerSettingsCard('game', 10, GameCard);
registerSettingsCard('game', 20, AdvancedCard);
