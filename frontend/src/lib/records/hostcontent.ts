// The hostcontent records as the back end sends them.

// A plugin or mod in the server's folder; file ends in ".disabled" while it is off.
// From the back end: hostcontent::ContentItem
export interface ContentItem {
  file: string;
  name: string;
  version: string;
  description: string | null;
  iconUrl: string | null;
  enabled: boolean;
}
