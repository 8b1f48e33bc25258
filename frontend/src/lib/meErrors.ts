// The web-account endpoints refuse with the service's own sentence; the refusals the page knows
// read as friendly texts of the chosen language, every other sentence as sent.
import { errorText } from './backend';
import { tr } from './i18n.svelte';

const KNOWN: readonly [readonly string[], string][] = [
  [['keep your bio to'], 'me.look.tooLong'],
  [["links aren't allowed"], 'me.look.noLinks'],
  [['keep your bio friendly'], 'me.look.unfriendly'],
  [["that bio doesn't look right"], 'me.look.badBio'],
  [["that banner doesn't look right"], 'me.look.badBanner'],
  [['pick up to 3'], 'me.ach.max'],
  [["haven't unlocked"], 'me.ach.notYours'],
  [['too many requests', 'slow down'], 'me.slowDown'],
];

export function meErrorText(error: unknown): string {
  const sentence = errorText(error);
  const lower = sentence.toLowerCase();
  const known = KNOWN.find(([patterns]) => patterns.some((p) => lower.includes(p)));
  return known ? tr(known[1]) : sentence;
}
