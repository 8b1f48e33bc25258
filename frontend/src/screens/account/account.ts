// What the account page reads from the service, and the small rules its cards share.
import { SITE } from '../../lib/backend';
import { bannerColours } from '../../lib/community/banner';
import { isObject } from '../../lib/json';

export interface MeInfo {
  name?: string;
  uuid?: string;
  sessionExpires?: number;
  backup?: { saved?: number; bytes?: number } | null;
  profiles?: unknown[];
  user?: { firstSeen?: number; lastSeen?: number; showIcon?: boolean } | null;
  practice?: unknown;
}

export interface Banner {
  kind: 'preset' | 'color';
  value: string;
}

export interface ProfileSettings {
  public?: boolean;
  showSetup?: boolean;
  showFights?: boolean;
  showFriends?: boolean;
  showCosmetics?: boolean;
  bio?: string;
  bioPending?: boolean;
  banner?: Banner | null;
  url?: string;
}

export const BIO_LIMIT = 120;
export const BIO_TYPED_LIMIT = 140;
export const OWN_COLOUR_START = '#ffaa00';

// Only one of the presets or a plain "#rrggbb" colour is ever kept or sent; anything else is
// no banner.
export function cleanBanner(banner: unknown): Banner | null {
  if (!bannerColours(banner) || !isObject(banner) || typeof banner.value !== 'string') return null;
  const { kind, value } = banner;
  if (kind === 'color') return { kind, value: value.toLowerCase() };
  return kind === 'preset' ? { kind, value } : null;
}

export const sameBanner = (a: Banner | null, b: Banner | null) => JSON.stringify(a) === JSON.stringify(b);

// The public profile's address: the one the service gives, else the website's page of the name.
export function profileAddress(url: unknown, name: string): string {
  return typeof url === 'string' && url ? url : `${SITE}/u/${encodeURIComponent(name)}`;
}

export function withoutScheme(address: string): string {
  return address.replace(/^[a-z][a-z0-9+.-]*:\/\//i, '');
}
