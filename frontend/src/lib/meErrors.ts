// The web-account endpoints refuse with the service's own sentence; the refusals the page knows
// (by the code the back end gives them) read as friendly texts of the chosen language, every
// other sentence as sent.
import { errorCode, errorText } from './backend';
import { tr } from './i18n.svelte';

const KNOWN: Readonly<Record<string, string>> = {
  'bio-too-long': 'me.look.tooLong',
  'bio-links': 'me.look.noLinks',
  'bio-unfriendly': 'me.look.unfriendly',
  'bio-bad': 'me.look.badBio',
  'banner-bad': 'me.look.badBanner',
  'showcase-max': 'me.ach.max',
  'showcase-locked': 'me.ach.notYours',
  'slow-down': 'me.slowDown',
};

export function meErrorText(error: unknown): string {
  const key = KNOWN[errorCode(error) ?? ''];
  return key ? tr(key) : errorText(error);
}
