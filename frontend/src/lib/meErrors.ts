// The web-account endpoints refuse with the service's own sentence; the refusals the page knows
// (by the code the back end gives them) read as friendly texts of the chosen language, every
// other sentence as sent.
import { errorCode, errorText } from './backend';
import { ERROR_CODES } from './generated/errors';
import { tr } from './i18n.svelte';

const KNOWN: Readonly<Record<string, string>> = {
  [ERROR_CODES.BIO_TOO_LONG]: 'me.look.tooLong',
  [ERROR_CODES.BIO_LINKS]: 'me.look.noLinks',
  [ERROR_CODES.BIO_UNFRIENDLY]: 'me.look.unfriendly',
  [ERROR_CODES.BIO_BAD]: 'me.look.badBio',
  [ERROR_CODES.BANNER_BAD]: 'me.look.badBanner',
  [ERROR_CODES.SHOWCASE_MAX]: 'me.ach.max',
  [ERROR_CODES.SHOWCASE_LOCKED]: 'me.ach.notYours',
  [ERROR_CODES.SLOW_DOWN]: 'me.slowDown',
};

export function meErrorText(error: unknown): string {
  const key = KNOWN[errorCode(error) ?? ''];
  return key ? tr(key) : errorText(error);
}
