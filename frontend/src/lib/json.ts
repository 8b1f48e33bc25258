// Reading values whose shape the page doesn't take for granted: JSON the back end passes on
// unread from a service, where each value is looked at before it is used, and lists it reads
// with an empty one in place of anything else.
export type Raw = Record<string, unknown>;

export const isObject = (v: unknown): v is Raw => typeof v === 'object' && v !== null && !Array.isArray(v);

// The object itself, or an empty one for anything else (null, a list, a text).
export const objectOr = (v: unknown): Raw => (isObject(v) ? v : {});

// A list as it came, or an empty one in place of anything else.
export const listOr = <T>(v: T[] | null | undefined): T[] => (Array.isArray(v) ? v : []);
