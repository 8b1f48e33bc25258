// The sign-in's events.
import type { Profile } from '../state/app.svelte';

// The step the sign-in has reached: "microsoft", "xbox", "minecraft" or "profile".
// From the back end: auth::AuthStep
export interface AuthStep {
  step: string;
}

// From the back end: auth::AuthDone
export interface AuthDone {
  ok?: boolean;
  profile?: Profile | null;
  error?: string | null;
}

// From the back end: auth::DeviceCode
export interface DeviceCode {
  userCode: string;
  verificationUri: string;
  expiresIn: number;
  interval?: number;
}
