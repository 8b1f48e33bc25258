// A texture drawn flat on a canvas: the image is loaded, then `loaded` paints it; an image that
// can't load leaves the canvas empty. Answers the cleanup for the effect that asked, after which
// a late load paints nothing.
export function drawTexture(canvas: HTMLCanvasElement, address: string, loaded: (image: HTMLImageElement) => void): () => void {
  let live = true;
  const image = new Image();
  image.onload = () => {
    if (live) loaded(image);
  };
  image.onerror = () => {
    if (live) canvas.getContext('2d')?.clearRect(0, 0, canvas.width, canvas.height);
  };
  image.src = address;
  return () => {
    live = false;
    image.onload = image.onerror = null;
  };
}
