// The feedback records as the back end sends them.

// From the back end: feedback::FeedbackSent
export interface FeedbackSent {
  id: unknown;
  ok: boolean;
}
