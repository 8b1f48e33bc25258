// Menus and pop-overs open beside their button in the page's flow, which knows nothing of the
// window's edges: this keeps each one inside the window once it has opened.

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface Fit {
  dx: number;
  dy: number;
  // Opened above its button instead of below.
  up: boolean;
  // Set only when it is taller than the window can show: it scrolls within this height.
  maxHeight: number | null;
}

export const WINDOW_MARGIN = 8;

// Where `box` goes to stay `margin` inside the window: one that runs past the bottom opens
// above its button (the `anchor`) when it was below it and fits there, else moves up as far as
// it must; past a side it moves in; never past the top or the left edge.
export function fitInWindow(box: Rect, anchor: Rect | null, view: { w: number; h: number }, margin = WINDOW_MARGIN): Fit {
  const room = view.h - 2 * margin;
  const maxHeight = box.height > room ? room : null;
  const height = maxHeight ?? box.height;
  let dy = 0;
  let up = false;
  if (box.top + height > view.h - margin) {
    const below = anchor !== null && box.top >= anchor.top + anchor.height - 0.5;
    const gap = anchor ? box.top - (anchor.top + anchor.height) : 0;
    const above = anchor ? anchor.top - gap - height : -Infinity;
    if (below && above >= margin) {
      dy = above - box.top;
      up = true;
    } else dy = view.h - margin - height - box.top;
  }
  if (box.top + dy < margin) dy = margin - box.top;
  let dx = 0;
  if (box.left + box.width > view.w - margin) dx = view.w - margin - box.width - box.left;
  if (box.left + dx < margin) dx = margin - box.left;
  return { dx, dy, up, maxHeight };
}

// Where the node stands in its layout, without the transform of an entering transition: its
// offset in its positioned parent, which is also what it opened beside. `scale` is the
// window's pixels to the node's own (a zoomed page's), which its translation is in.
function layoutBox(node: HTMLElement): { box: Rect; anchor: Rect | null; scale: number } {
  const parent = node.offsetParent instanceof HTMLElement ? node.offsetParent : null;
  if (!parent) return { box: { left: 0, top: 0, width: node.offsetWidth, height: node.offsetHeight }, anchor: null, scale: 1 };
  const p = parent.getBoundingClientRect();
  const scale = parent.offsetWidth > 0 && p.width > 0 ? p.width / parent.offsetWidth : 1;
  const box = {
    left: p.left + (parent.clientLeft + node.offsetLeft) * scale,
    top: p.top + (parent.clientTop + node.offsetTop) * scale,
    width: node.offsetWidth * scale,
    height: node.offsetHeight * scale,
  };
  return { box, anchor: { left: p.left, top: p.top, width: p.width, height: p.height }, scale };
}

// The attachment: places the node when it opens and again when the window's size changes.
// `data-placed="above"` tells its style that it opened upward (to grow from its button).
export function keepInWindow(node: HTMLElement): () => void {
  const place = () => {
    node.style.translate = '';
    node.style.maxHeight = '';
    node.style.overflowY = '';
    const { box, anchor, scale } = layoutBox(node);
    const fit = fitInWindow(box, anchor, { w: window.innerWidth, h: window.innerHeight });
    if (fit.dx || fit.dy) node.style.translate = `${fit.dx / scale}px ${fit.dy / scale}px`;
    if (fit.maxHeight !== null) {
      node.style.maxHeight = `${fit.maxHeight / scale}px`;
      node.style.overflowY = 'auto';
    }
    if (fit.up) node.dataset.placed = 'above';
    else delete node.dataset.placed;
  };
  place();
  window.addEventListener('resize', place);
  return () => window.removeEventListener('resize', place);
}
