// The page's start. Its own settings come from the back end before any module that reads them
// is even loaded, so the first screen is already in the stored language, look and motion.
import './styles/fonts.css';
import './styles/tokens.css';
import './styles/base.css';
import { loadPageStore } from './lib/pageStore';

await loadPageStore();
await import('./boot');
