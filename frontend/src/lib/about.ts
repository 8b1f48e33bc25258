// Who made this page and which release it belongs to, for the about lines, and who picks the
// curated extras and picks.
import { version } from '../../package.json';

export const ABOUT = { version, author: 'the Quarven Launcher developers', curator: 'Quarven' } as const;
