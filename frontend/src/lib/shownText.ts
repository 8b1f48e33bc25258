// Text from outside the page (file, world, instance, mod and server names, players, presence,
// server output) may hold characters that are invisible or that reorder the text around them:
// "photo\u202Egnp.exe" shows as "photoexe.png". The page shows each of them as a visible mark,
// "⟨U+202E⟩", so what is shown is what the name is; tabs and line ends stay, as they lay out
// logs and files. The marks are made where the text is shown, never in the data: a name sent
// back to the launcher is the one it gave.

// C0 and C1 controls but tab, line feed and carriage return; the Arabic letter mark; the
// left-to-right and right-to-left marks; the embeddings, overrides and their pop; the isolates.
const HIDDEN = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f-\u009f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;
const HAS_HIDDEN = new RegExp(HIDDEN.source);

const mark = (c: string) => `⟨U+${c.codePointAt(0)!.toString(16).toUpperCase().padStart(4, '0')}⟩`;

export function visibleControls(text: string): string {
  return HAS_HIDDEN.test(text) ? text.replace(HIDDEN, mark) : text;
}

// The attributes a reader sees or hears.
const SHOWN_ATTRIBUTES = ['title', 'aria-label', 'aria-description', 'alt', 'placeholder'];
// What an element holds as text but isn't shown as such, or is the user's own typing.
const NOT_SHOWN = new Set(['SCRIPT', 'STYLE', 'TEXTAREA']);

function guardText(node: Text): void {
  if (node.parentElement && NOT_SHOWN.has(node.parentElement.tagName)) return;
  const shown = visibleControls(node.data);
  if (shown !== node.data) node.data = shown;
}

function guardAttribute(el: Element, name: string): void {
  const value = el.getAttribute(name);
  if (value === null) return;
  const shown = visibleControls(value);
  if (shown !== value) el.setAttribute(name, shown);
}

function guardTree(root: Node): void {
  if (root.nodeType === Node.TEXT_NODE) return guardText(root as Text);
  if (root.nodeType !== Node.ELEMENT_NODE && root.nodeType !== Node.DOCUMENT_FRAGMENT_NODE) return;
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
  for (let node: Node | null = root; node; node = walker.nextNode()) {
    if (node.nodeType === Node.TEXT_NODE) guardText(node as Text);
    else if (node.nodeType === Node.ELEMENT_NODE) for (const name of SHOWN_ATTRIBUTES) guardAttribute(node as Element, name);
  }
}

// Keeps every text of `root` and of what is put into it later in the shown form, before it is
// painted (the observer runs before the next frame). Answers the way to stop.
export function guardShownText(root: Node): () => void {
  guardTree(root);
  const observer = new MutationObserver((changes) => {
    for (const change of changes) {
      if (change.type === 'characterData') guardText(change.target as Text);
      else if (change.type === 'attributes') guardAttribute(change.target as Element, change.attributeName!);
      else change.addedNodes.forEach(guardTree);
    }
  });
  observer.observe(root, {
    subtree: true,
    childList: true,
    characterData: true,
    attributes: true,
    attributeFilter: SHOWN_ATTRIBUTES,
  });
  return () => observer.disconnect();
}
