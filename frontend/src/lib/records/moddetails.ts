// The moddetails records as the back end sends them.

// From the back end: moddetails::FileDetails
export interface Detail {
  icon?: string | null;
  description?: string | null;
}
