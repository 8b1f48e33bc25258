// Pictures onto the clipboard through the browser's Clipboard API, on the player's click: the
// way in a browser tab (127.0.0.1 is a secure context), and the window's second way when its
// own clipboard fails.
import { ApiError } from './backend';
import { tr } from './i18n.svelte';

// The PNG at `url`, copied. The clipboard is asked at once, with the picture still coming, so
// the click that asked counts. Fails with a sentence: the browser's refusal, or a picture that
// couldn't be read.
export async function copyPicture(url: string): Promise<void> {
  const picture = fetch(url).then(async (res) => {
    if (!res.ok) throw new Error(`${res.status}`);
    return new Blob([await res.arrayBuffer()], { type: 'image/png' });
  });
  picture.catch(() => {}); // its failure is the write's
  try {
    if (typeof ClipboardItem === 'undefined' || !navigator.clipboard?.write) throw new DOMException('', 'NotAllowedError');
    await navigator.clipboard.write([new ClipboardItem({ 'image/png': picture })]);
  } catch (failure) {
    const refused = failure instanceof DOMException && failure.name === 'NotAllowedError';
    throw new ApiError(tr(refused ? 'api.clipboardRefused' : 'api.clipboardFailed'), 'clipboard');
  }
}
