// The serverlist records as the back end sends them.

// From the back end: serverlist::CustomServer
export interface CustomServer {
  name: string;
  address: string;
  added: number;
}

// From the back end: serverlist::ServerStatus
export interface ServerStatus {
  reachable: boolean;
  online: number | null;
  max: number | null;
  ping: number | null;
  motd: string | null;
  icon: string | null;
  version: string | null;
}
