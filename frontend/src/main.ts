// The page's start. Its own settings come from the back end before any module that reads them
// is even loaded, so the first screen is already in the stored language, look and motion.
import './styles/fonts.css';
import './styles/tokens.css';
import './styles/base.css';
import { loadPageStore } from './lib/pageStore';

await loadPageStore();
// Home, where the page opens, is fetched beside the page's own code rather than after it has
// started; its chunk is the one the screen list loads (see screens.ts).
import('./screens/home/HomePage.svelte').catch(() => {});
await import('./boot');
