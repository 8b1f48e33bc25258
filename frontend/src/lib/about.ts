// Who made this page and which release it belongs to, for the about lines.
import { version } from '../../package.json';

export const ABOUT = { version, author: 'the Quarven Launcher developers' } as const;
