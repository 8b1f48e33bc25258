// Files dropped on the window go to one taker: while a dialog claims them, the pages that take
// drops otherwise leave them alone.
let claims = $state(0);

// The answer gives the claim back; giving it back twice does nothing.
export function claimDrops(): () => void {
  claims += 1;
  let given = false;
  return () => {
    if (given) return;
    given = true;
    claims -= 1;
  };
}

export function dropsClaimed(): boolean {
  return claims > 0;
}
