// Props a test can change after mounting, as a parent's changing values would.
export function liveProps<T extends Record<string, unknown>>(initial: T): T {
  const props = $state(initial);
  return props;
}
