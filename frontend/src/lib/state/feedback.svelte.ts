// The idea or bug report being written on the settings page. It lives as long as the page
// does, so leaving the settings and coming back finds it as it was; it is never stored.
import { tr } from '../i18n.svelte';
import type { FeedbackInfo } from '../generated/records/feedback';

export type FeedbackKind = 'idea' | 'bug';

export const FeedbackDraft = $state({
  kind: 'idea' as FeedbackKind,
  title: '',
  text: '',
  contact: '',
});

type Draft = typeof FeedbackDraft;

export const FEEDBACK_TITLE_MAX = 100;
export const FEEDBACK_TEXT_MAX = 4000;
export const FEEDBACK_CONTACT_MAX = 100;

// Characters, not UTF-16 units, so an emoji counts once.
export const feedbackLength = (text: string): number => [...text.trim()].length;

export function feedbackValid(draft: Draft): boolean {
  const title = feedbackLength(draft.title);
  const text = feedbackLength(draft.text);
  return title >= 3 && title <= FEEDBACK_TITLE_MAX && text >= 10 && text <= FEEDBACK_TEXT_MAX && feedbackLength(draft.contact) <= FEEDBACK_CONTACT_MAX;
}

export function feedbackStarted(draft: Draft): boolean {
  return draft.title !== '' || draft.text !== '';
}

// The chips of a bug report: the launcher, the system, and for the chosen installation the
// Quarven mod's and Minecraft's versions when it has them.
export function feedbackDetails(info: FeedbackInfo): string[] {
  const details = [tr('feedback.detailLauncher', { version: info.launcherVersion }), info.os];
  if (info.modVersion) details.push(tr('feedback.detailMod', { version: info.modVersion }));
  if (info.mc) details.push(tr('feedback.detailMc', { mc: info.mc }));
  return details;
}
