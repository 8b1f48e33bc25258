// Focus the page moves for the player, to a control it brought into view, shows its ring as
// focus from the keyboard does: after a click the engine would show none, and the player
// wouldn't see where they landed. The ring goes with the focus.
export function focusWithRing(el: HTMLElement): void {
  el.setAttribute('data-focus-ring', '');
  el.addEventListener('blur', () => el.removeAttribute('data-focus-ring'), { once: true });
  el.focus({ preventScroll: true });
}
