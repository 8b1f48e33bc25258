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

export const createViewer: CreateViewer = (canvas, width, height, zoom, fov) => {
  const viewer = new SkinViewer({ canvas, width, height, zoom, fov });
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
    },
    get width() {
      return viewer.width;
    },
    get height() {
      return viewer.height;
    },
    setPose: (pose) => {
      viewer.animation = animationOf(pose);
    },
    loadSkin: (url, model) => viewer.loadSkin(url, { model }),
    clearSkin: () => viewer.loadSkin(null),
    loadCape: async (source) => {
      if (typeof source === 'string') await viewer.loadCape(source);
      else viewer.loadCape(source);
    },
    clearCape: () => viewer.loadCape(null),
    setSize: (w, h) => viewer.setSize(w, h),
    dispose: () => viewer.dispose(),
  };
  return wrapped;
};
