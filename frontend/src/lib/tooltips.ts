// The engine draws a control's tooltip from its title and keeps it until the pointer moves on,
// over whatever opened meanwhile. So a pressed control lets go of its title until the pointer
// leaves it, and while a modal dialog is open only the controls inside it keep theirs. A title
// that named a control (an icon button) stays its name meanwhile.

const MODAL = '[role="dialog"][aria-modal="true"]';
const KEPT = 'data-quiet-title';
const NAMED = 'data-quiet-named';

function hasOwnName(el: Element): boolean {
  return el.hasAttribute('aria-label') || el.hasAttribute('aria-labelledby') || (el.textContent ?? '').trim() !== '';
}

function quiet(el: Element): void {
  const title = el.getAttribute('title');
  if (title === null) return;
  el.setAttribute(KEPT, title);
  el.removeAttribute('title');
  if (!el.hasAttribute(NAMED) && !hasOwnName(el)) {
    el.setAttribute('aria-label', title);
    el.setAttribute(NAMED, '');
  }
}

function restore(el: Element): void {
  const title = el.getAttribute(KEPT);
  if (title === null) return;
  el.removeAttribute(KEPT);
  if (el.hasAttribute(NAMED)) {
    el.removeAttribute(NAMED);
    el.removeAttribute('aria-label');
  }
  el.setAttribute('title', title);
}

// The open modal dialog on top: the last one in the document.
function topDialog(root: Document): Element | null {
  const open = root.querySelectorAll(MODAL);
  return open.length ? open[open.length - 1] : null;
}

export function quietTooltips(root: Document = document): () => void {
  let pressed: Element | null = null;
  let dialog: Element | null = null;

  // Whether el's title may show now.
  const mayShow = (el: Element) => el !== pressed && (!dialog || dialog.contains(el));

  const settle = () => {
    dialog = topDialog(root);
    for (const el of root.querySelectorAll('[title]')) if (!mayShow(el)) quiet(el);
    for (const el of root.querySelectorAll(`[${KEPT}]`)) if (mayShow(el)) restore(el);
  };

  const observer = new MutationObserver((changes) => {
    if (topDialog(root) !== dialog) return settle();
    for (const change of changes) {
      // A title set on a control that may not show one now (a new text, a new control behind
      // the dialog) is kept for later.
      if (change.type === 'attributes') {
        const el = change.target as Element;
        if (el.hasAttribute('title') && !mayShow(el)) quiet(el);
      } else if (dialog)
        for (const node of change.addedNodes)
          if (node instanceof Element) for (const el of [node, ...node.querySelectorAll('[title]')]) if (!mayShow(el)) quiet(el);
    }
  });

  const onLeave = (e: Event) => {
    if (!pressed || e.currentTarget !== pressed) return;
    pressed.removeEventListener('pointerleave', onLeave);
    pressed = null;
    settle();
  };

  const onPress = (e: Event) => {
    const el = e.target instanceof Element ? e.target.closest(`[title], [${KEPT}]`) : null;
    if (!el || el === pressed) return;
    pressed?.removeEventListener('pointerleave', onLeave);
    const before = pressed;
    pressed = el;
    el.addEventListener('pointerleave', onLeave);
    quiet(el);
    if (before && mayShow(before)) restore(before);
  };

  settle();
  observer.observe(root.documentElement, { subtree: true, childList: true, attributes: true, attributeFilter: ['title'] });
  root.addEventListener('pointerdown', onPress, true);
  return () => {
    observer.disconnect();
    root.removeEventListener('pointerdown', onPress, true);
    pressed?.removeEventListener('pointerleave', onLeave);
    pressed = null;
    dialog = null;
    for (const el of root.querySelectorAll(`[${KEPT}]`)) restore(el);
  };
}
