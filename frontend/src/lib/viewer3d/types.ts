// What the preview asks of a 3D skin viewer. Only viewer.ts implements it with the real library;
// tests hand in a recording stand-in.
import type { PlayerModel } from '../cosmetics3d/worn';

export type Pose =
  | { kind: 'walk'; speed: number; headBobbing: boolean }
  | { kind: 'run'; speed: number }
  | { kind: 'idle' }
  | { kind: 'wave' };

export interface Point3 {
  x: number;
  y: number;
  z: number;
}

export interface Viewer3D {
  controls: {
    enableZoom: boolean;
    enablePan: boolean;
    enableRotate: boolean;
    minDistance: number;
    maxDistance: number;
    target: Point3 & { set(x: number, y: number, z: number): unknown };
    update(): unknown;
  };
  playerWrapper: { rotation: { y: number } };
  playerObject: PlayerModel;
  camera: { position: Point3 };
  zoom: number;
  readonly width: number;
  readonly height: number;
  setPose(pose: Pose | null): void;
  loadSkin(url: string, model: 'slim' | 'default'): Promise<void>;
  clearSkin(): void;
  loadCape(source: HTMLImageElement | string): Promise<void>;
  clearCape(): void;
  // Draws one frame for a change made from outside (the player turned, a model put on); while a
  // pose plays every frame is drawn anyway.
  redraw(): void;
  setSize(width: number, height: number): void;
  dispose(): void;
}

export type CreateViewer = (canvas: HTMLCanvasElement, width: number, height: number, zoom: number, fov: number) => Viewer3D;
