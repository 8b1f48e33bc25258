// A picture the player chose for the page's background, made small enough to keep in local
// storage: at most 1920 pixels wide (never enlarged), redrawn and kept as a JPEG.
export const MAX_WIDTH = 1920;
export const JPEG_QUALITY = 0.82;

export function scaledSize(width: number, height: number): { width: number; height: number } {
  const factor = Math.min(1, MAX_WIDTH / width);
  return { width: Math.max(1, Math.round(width * factor)), height: Math.max(1, Math.round(height * factor)) };
}

function decode(dataUrl: string): Promise<HTMLImageElement | null> {
  return new Promise((resolve) => {
    const image = new Image();
    image.onload = () => resolve(image.naturalWidth > 0 && image.naturalHeight > 0 ? image : null);
    image.onerror = () => resolve(null);
    image.src = dataUrl;
  });
}

// The picture as a JPEG data URL; null when it can't be read or drawn. Redrawing it also
// means only pixels reach the page, never the file's own bytes.
export async function backgroundPicture(dataUrl: string): Promise<string | null> {
  const image = await decode(dataUrl);
  if (!image) return null;
  const { width, height } = scaledSize(image.naturalWidth, image.naturalHeight);
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext('2d');
  if (!context) return null;
  context.drawImage(image, 0, 0, width, height);
  let out: string;
  try {
    out = canvas.toDataURL('image/jpeg', JPEG_QUALITY);
  } catch {
    return null;
  }
  return typeof out === 'string' && out.startsWith('data:image/jpeg;base64,') ? out : null;
}
