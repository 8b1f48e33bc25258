// The device-code sign-in as the page shows it: the four steps paced so the user sees each
// one, and the flow shared by the sign-in screen and the add-account dialog (the code, its
// countdown, the back end's events).
import { errorText } from './backend';
import { api, events } from './commands';
import { tr } from './i18n.svelte';
import { motionReduced } from './motion.svelte';
import type { AuthDone, AuthStep, DeviceCode, Profile } from './generated/records/auth';

export const signInSteps = [
  { id: 'microsoft', label: 'auth.step.microsoft' },
  { id: 'xbox', label: 'auth.step.xbox' },
  { id: 'minecraft', label: 'auth.step.minecraft' },
  { id: 'profile', label: 'auth.step.profile' },
] as const;

const STEP_MS = 340;
const HOLD_MS = 650;
const HOLD_REDUCED_MS = 150;
const ALL = signInSteps.length;

export class SignInProgress {
  shown = $state(-1);
  failed = $state(false);
  reached = -1;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private waiters: (() => void)[] = [];

  get started(): boolean {
    return this.shown >= 0;
  }

  get done(): boolean {
    return this.shown >= ALL && !this.failed;
  }

  get current(): number {
    return this.started && !this.done ? this.shown : -1;
  }

  reach(step: string): void {
    const index = signInSteps.findIndex((s) => s.id === step);
    if (index < 0 || this.failed) return;
    if (this.shown < 0) this.shown = 0;
    this.reached = Math.max(this.reached, index + 1);
    this.pace();
  }

  finish(): Promise<void> {
    if (!this.started) return Promise.resolve();
    return new Promise((resolve) => {
      this.waiters.push(() => setTimeout(resolve, motionReduced() ? HOLD_REDUCED_MS : HOLD_MS));
      this.reached = ALL;
      this.pace();
    });
  }

  fail(): void {
    this.stopTimer();
    if (this.started) this.shown = Math.min(Math.max(this.reached, 0), ALL - 1);
    this.failed = true;
    this.release();
  }

  reset(): void {
    this.stopTimer();
    this.shown = -1;
    this.reached = -1;
    this.failed = false;
    this.waiters = [];
  }

  private pace(): void {
    if (this.timer !== null) return;
    if (this.shown < this.reached && motionReduced()) this.shown = this.reached;
    if (this.shown >= this.reached) {
      if (this.shown >= ALL) this.release();
      return;
    }
    this.timer = setTimeout(() => {
      this.timer = null;
      this.shown += 1;
      this.pace();
    }, STEP_MS);
  }

  private release(): void {
    const waiting = this.waiters;
    this.waiters = [];
    for (const w of waiting) w();
  }

  private stopTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}

type SignInPhase = 'idle' | 'starting' | 'code' | 'error';

interface FlowHandlers {
  // A finished sign-in with the signed-in profile, once the steps have been shown.
  onSignedIn: (profile: Profile) => void;
  // A finished sign-in whose answer carried no profile.
  onSignedInUnknown: () => void;
  // A finished sign-in that came too late to be shown: the flow was left meanwhile.
  onLateSuccess: () => void;
}

// The code display's time: minutes, a colon and two-digit seconds.
export function clockText(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

// The address as shown: without its scheme.
export function bareAddress(url: string): string {
  return url.replace(/^https?:\/\//i, '');
}

export class SignInFlow {
  phase: SignInPhase = $state('idle');
  code: DeviceCode | null = $state(null);
  error: string | null = $state(null);
  left = $state(0);
  readonly progress = new SignInProgress();
  private countdown: ReturnType<typeof setInterval> | null = null;
  private offs: (() => void)[] = [];
  private closed = false;
  // A success the back end reported whose steps are still being shown.
  private held = false;

  constructor(private readonly handlers: FlowHandlers) {}

  // Subscribes to the flow's events; the returned promise settles once both listen.
  async open(): Promise<void> {
    const offs = await Promise.all([
      events.authStep((p: AuthStep | null) => this.onStep(p)),
      events.authDone((p: AuthDone) => void this.onDone(p)),
    ]);
    if (this.closed) offs.forEach((off) => off());
    else this.offs = offs;
  }

  // Leaves for good: no event is acted on afterwards. A success still being shown is handed
  // over as a late one, since the back end has already made that account the active one.
  close(): void {
    this.closed = true;
    this.offs.forEach((off) => off());
    this.offs = [];
    this.stopCountdown();
    this.progress.reset();
    this.takeLateSuccess();
  }

  async start(): Promise<void> {
    if (this.closed) return;
    this.progress.reset();
    this.phase = 'starting';
    this.error = null;
    try {
      const code: DeviceCode = await api.authStart();
      if (this.closed || this.phase !== 'starting') return;
      this.code = code;
      this.phase = 'code';
      this.left = Math.max(0, Math.floor(Number(code?.expiresIn) || 0));
      this.startCountdown();
    } catch (failure) {
      if (this.closed || this.phase !== 'starting') return;
      this.phase = 'error';
      this.error = errorText(failure);
    }
  }

  // Back to the first panel; the back end drops its flow.
  cancel(): void {
    this.stopCountdown();
    this.progress.reset();
    this.phase = 'idle';
    this.code = null;
    this.takeLateSuccess();
    api.authCancel().catch(() => {});
  }

  // Leaves the flow for good and tells the back end only when it had a flow running.
  dismiss(): void {
    const live = this.phase === 'code' || this.phase === 'starting';
    this.close();
    if (live) api.authCancel().catch(() => {});
  }

  private onStep(payload: AuthStep | null): void {
    if (this.closed || this.phase !== 'code') return;
    this.stopCountdown();
    this.progress.reach(String(payload?.step ?? ''));
  }

  private async onDone(payload: AuthDone): Promise<void> {
    if (this.closed || this.phase !== 'code') return;
    this.stopCountdown();
    if (payload?.ok && payload.profile) {
      this.held = true;
      await this.progress.finish();
      if (!this.held) return;
      this.held = false;
      if (this.closed || this.phase !== 'code') {
        this.handlers.onLateSuccess();
        return;
      }
      this.handlers.onSignedIn(payload.profile);
    } else if (payload?.ok) {
      this.handlers.onSignedInUnknown();
    } else {
      this.progress.fail();
      this.phase = 'error';
      this.error = payload?.error || tr('login.didntFinish');
    }
  }

  private takeLateSuccess(): void {
    if (!this.held) return;
    this.held = false;
    this.handlers.onLateSuccess();
  }

  private startCountdown(): void {
    this.stopCountdown();
    this.countdown = setInterval(() => {
      this.left = Math.max(0, this.left - 1);
      if (this.left > 0) return;
      this.stopCountdown();
      if (this.phase !== 'code') return;
      this.phase = 'error';
      this.error = tr('login.codeExpired');
    }, 1_000);
  }

  private stopCountdown(): void {
    if (this.countdown !== null) clearInterval(this.countdown);
    this.countdown = null;
  }
}
