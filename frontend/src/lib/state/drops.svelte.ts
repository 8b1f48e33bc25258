// Files dropped on the window go to one taker: while a dialog claims them, the pages that take
// drops otherwise leave them alone.
import { untrack } from 'svelte';

let claims = $state(0);

// The answer gives the claim back; giving it back twice does nothing. Claiming from an effect
// must not make that effect depend on the count it changes.
export function claimDrops(): () => void {
  untrack(() => (claims += 1));
  let given = false;
  return () => {
    if (given) return;
    given = true;
    untrack(() => (claims -= 1));
  };
}

export function dropsClaimed(): boolean {
  return claims > 0;
}
