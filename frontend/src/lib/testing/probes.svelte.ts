// How often each page's probe screen was built (end-to-end build only).
export const probeMounts: Record<string, number> = $state({});
