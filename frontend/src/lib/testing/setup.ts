// jsdom has no Web Animations; Svelte's transitions run on them. This stand-in finishes each
// animation after its duration on the (possibly fake) timers, so tests see outros end.
if (typeof Element !== 'undefined' && !Element.prototype.animate) {
  Element.prototype.animate = function (_frames: unknown, options?: number | KeyframeAnimationOptions) {
    const duration = typeof options === 'number' ? options : Number(options?.duration ?? 0);
    const animation = {
      currentTime: 0,
      playState: 'running',
      onfinish: null as null | (() => void),
      cancel() {
        clearTimeout(timer);
        animation.playState = 'idle';
      },
      finished: Promise.resolve(),
    };
    const timer = setTimeout(() => {
      animation.currentTime = duration;
      animation.playState = 'finished';
      animation.onfinish?.();
    }, duration);
    return animation as unknown as Animation;
  };
}
// Keyed lists that move their rows ask an element for its running animations.
if (typeof Element !== 'undefined' && !Element.prototype.getAnimations) {
  Element.prototype.getAnimations = () => [];
}
