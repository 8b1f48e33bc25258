// The social records as the back end sends them.

// From the back end: social::SocialSettings
export interface SocialSettings {
  shareServer: boolean;
}

// From the back end: social::EquipResult
export interface EquipResult {
  equipped: string | null;
}

// From the back end: social::FriendRequestResult
export interface FriendRequestResult {
  status: string;
}

// From the back end: social::BuySetResult
export interface BuySetResult {
  credits: number;
  unlocked: string[];
}

// From the back end: social::BuyResult
export interface BuyResult {
  credits: number;
}
