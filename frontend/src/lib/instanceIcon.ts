// An instance's picture and memory limits: the picked image cut to its centred square and
// drawn at 64 x 64, and the top of its memory slider.

export const ICON_SIZE = 64;

// The slider's top in MB: the machine's memory in whole 512 MB steps, never above 32 GB and
// never below 2 GB.
export function instanceMemoryMax(totalMemoryMb: number): number {
  return Math.max(2048, Math.floor(Math.min(32768, totalMemoryMb) / 512) * 512);
}

interface Picture {
  width: number;
  height: number;
}

// A PNG data URL of the image's centred square at 64 x 64. A bigger picture is scaled down
// smoothly; a small one (pixel art) is enlarged without smoothing so it stays sharp.
export function iconFromImage(
  image: CanvasImageSource & Picture,
  canvas: HTMLCanvasElement = document.createElement('canvas'),
): string {
  const side = Math.min(image.width, image.height);
  const sx = Math.floor((image.width - side) / 2);
  const sy = Math.floor((image.height - side) / 2);
  canvas.width = ICON_SIZE;
  canvas.height = ICON_SIZE;
  const context = canvas.getContext('2d');
  if (!context) throw new Error('no 2D canvas');
  const smooth = image.width > ICON_SIZE;
  context.imageSmoothingEnabled = smooth;
  if (smooth) context.imageSmoothingQuality = 'high';
  context.drawImage(image, sx, sy, side, side, 0, 0, ICON_SIZE, ICON_SIZE);
  return canvas.toDataURL('image/png');
}

// The picture a data URL holds, decoded; null when it can't be.
export function loadPicture(url: string): Promise<HTMLImageElement | null> {
  return new Promise((resolve) => {
    const image = new Image();
    image.onload = () => resolve(image.width > 0 && image.height > 0 ? image : null);
    image.onerror = () => resolve(null);
    image.src = url;
  });
}

// Only a data URL of an image is ever used as a picture's source.
export function shownIcon(icon: string | null | undefined): string | null {
  return typeof icon === 'string' && icon.startsWith('data:image/') ? icon : null;
}
