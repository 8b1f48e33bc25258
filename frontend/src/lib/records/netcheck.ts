// Whether the launcher service can be reached: "online" (the service answered), "down" (it
// didn't, but a public probe did) or "offline" (nothing answered).
export type Connection = 'online' | 'offline' | 'down';
