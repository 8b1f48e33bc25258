// The one file that touches the skin viewer library; loaded on demand with the 3D module.
import { IdleAnimation, RunningAnimation, SkinViewer, WalkingAnimation, WaveAnimation } from 'skinview3d';
import type { PlayerModel } from '../cosmetics3d/worn';
import type { CreateViewer, Pose, Viewer3D } from './types';

function animationOf(pose: Pose | null) {
  if (!pose) return null;
  switch (pose.kind) {
    case 'run': {
      const run = new RunningAnimation();
      run.speed = pose.speed;
      return run;
    }
    case 'idle':
      return new IdleAnimation();
    case 'wave':
      return new WaveAnimation();
    default: {
      const walk = new WalkingAnimation();
      walk.speed = pose.speed;
      walk.headBobbing = pose.headBobbing;
      return walk;
    }
  }
}

// The library draws every frame while a pose plays; with none it is paused and draws one frame
// after each change, so a still player costs nothing while it stands there. The drawing buffer is
// kept, since a window that repaints without compositing reads the canvas again and would
// otherwise find it cleared.
export const createViewer: CreateViewer = (canvas, width, height, zoom, fov) => {
  const viewer = new SkinViewer({ canvas, width, height, zoom, fov, renderPaused: true, preserveDrawingBuffer: true });
  let pending = 0;
  const redraw = () => {
    if (pending || viewer.disposed || !viewer.renderPaused) return;
    pending = requestAnimationFrame(() => {
      pending = 0;
      if (viewer.disposed || !viewer.renderPaused || viewer.renderer.getContext().isContextLost()) return;
      viewer.controls.update();
      viewer.render();
    });
  };
  viewer.controls.addEventListener('change', redraw);
  canvas.addEventListener('webglcontextrestored', redraw);
  redraw();
  const wrapped: Viewer3D = {
    controls: viewer.controls,
    playerWrapper: viewer.playerWrapper,
    playerObject: viewer.playerObject as unknown as PlayerModel,
    camera: viewer.camera,
    get zoom() {
      return viewer.zoom;
    },
    set zoom(value: number) {
      viewer.zoom = value;
      redraw();
    },
    get width() {
      return viewer.width;
    },
    get height() {
      return viewer.height;
    },
    setPose: (pose) => {
      viewer.animation = animationOf(pose);
      viewer.renderPaused = viewer.animation === null;
      redraw();
    },
    loadSkin: async (url, model) => {
      try {
        await viewer.loadSkin(url, { model });
      } finally {
        redraw();
      }
    },
    clearSkin: () => {
      viewer.loadSkin(null);
      redraw();
    },
    loadCape: async (source) => {
      try {
        if (typeof source === 'string') await viewer.loadCape(source);
        else viewer.loadCape(source);
      } finally {
        redraw();
      }
    },
    clearCape: () => {
      viewer.loadCape(null);
      redraw();
    },
    redraw,
    setSize: (w, h) => {
      viewer.setSize(w, h);
      redraw();
    },
    dispose: () => {
      cancelAnimationFrame(pending);
      viewer.controls.removeEventListener('change', redraw);
      canvas.removeEventListener('webglcontextrestored', redraw);
      viewer.dispose();
      // The library leaves the drawing context to the garbage collector, which may keep it (and
      // its buffers) long after the page is left: give it back now.
      viewer.composer.dispose();
      viewer.renderer.forceContextLoss();
      canvas.width = canvas.height = 0;
    },
  };
  return wrapped;
};
