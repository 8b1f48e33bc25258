// Reading JSON that the back end passes on unread from a service: nothing about its shape is
// assumed, each value is looked at before it is used.
export type Raw = Record<string, unknown>;

export const isObject = (v: unknown): v is Raw => typeof v === 'object' && v !== null && !Array.isArray(v);

// The object itself, or an empty one for anything else (null, a list, a text).
export const objectOr = (v: unknown): Raw => (isObject(v) ? v : {});
