// A recording stand-in for the skin viewer: what was created, set and loaded, with skin and cape
// loads that the test settles or fails. Its player is the stand-in player, so the real cosmetics
// runtime wears models on it.
import { vi } from 'vitest';
import { modules3d, type CosmeticsModule, type ViewerModule } from '../viewer3d';
import type { Pose, Viewer3D } from '../viewer3d/types';
import { standInPlayer } from './standInPlayer';

export interface PendingLoad {
  source: HTMLImageElement | string;
  model?: 'slim' | 'default';
  resolve(): void;
  reject(error?: Error): void;
}

function pendingLoad(list: PendingLoad[], source: HTMLImageElement | string, model?: 'slim' | 'default'): Promise<void> {
  return new Promise<void>((resolve, reject) => {
    list.push({ source, model, resolve, reject: (error = new Error('load failed')) => reject(error) });
  });
}

export class FakeViewer implements Viewer3D {
  readonly log: unknown[][] = [];
  readonly skinLoads: PendingLoad[] = [];
  readonly capeLoads: PendingLoad[] = [];
  readonly stand = standInPlayer();
  controls = {
    enableZoom: true,
    enablePan: true,
    enableRotate: false,
    minDistance: 0,
    maxDistance: Infinity,
    target: Object.assign({ x: 0, y: 0, z: 0 }, {
      set(this: { x: number; y: number; z: number }, x: number, y: number, z: number) {
        Object.assign(this, { x, y, z });
      },
    }),
    update: vi.fn(),
  };
  playerWrapper = this.stand.wrapper;
  playerObject = this.stand.player;
  camera = { position: { x: 0, y: 0, z: 60 } };
  zoom: number;
  width: number;
  height: number;
  pose: Pose | null = null;
  disposed = false;

  constructor(
    readonly canvas: HTMLCanvasElement,
    width: number,
    height: number,
    zoom: number,
    readonly fov: number,
  ) {
    [this.width, this.height, this.zoom] = [width, height, zoom];
  }

  setPose(pose: Pose | null): void {
    this.pose = pose;
    this.log.push(['pose', pose]);
  }
  loadSkin(url: string, model: 'slim' | 'default'): Promise<void> {
    this.log.push(['loadSkin', url, model]);
    return pendingLoad(this.skinLoads, url, model);
  }
  clearSkin(): void {
    this.log.push(['clearSkin']);
  }
  loadCape(source: HTMLImageElement | string): Promise<void> {
    this.log.push(['loadCape', typeof source === 'string' ? source : source.src]);
    return pendingLoad(this.capeLoads, source);
  }
  clearCape(): void {
    this.log.push(['clearCape']);
  }
  redraws = 0;
  redraw(): void {
    this.redraws++;
  }
  setSize(width: number, height: number): void {
    [this.width, this.height] = [width, height];
    this.log.push(['setSize', width, height]);
  }
  dispose(): void {
    this.disposed = true;
    this.log.push(['dispose']);
  }
  // The last thing of a kind the viewer was told, or undefined.
  last(kind: string): unknown[] | undefined {
    return this.log.filter((entry) => entry[0] === kind).at(-1);
  }
}

export interface FakeViewers {
  created: FakeViewer[];
  // Both loaders answer at once unless held; held, they wait for release().
  hold(): { release(): void; failViewer(error?: Error): void };
  viewerLoads: number;
  cosmeticsLoads: number;
  failCreate: boolean;
}

// Replaces the on-demand loaders for one test (vi.restoreAllMocks puts them back).
export function installFakeViewer(): FakeViewers {
  const state: FakeViewers = {
    created: [],
    viewerLoads: 0,
    cosmeticsLoads: 0,
    failCreate: false,
    hold() {
      let release!: () => void;
      let fail!: (error?: Error) => void;
      gate = new Promise<void>((res, rej) => ((release = res), (fail = rej)));
      return { release: () => release(), failViewer: (error = new Error('no module')) => fail(error) };
    },
  };
  let gate: Promise<void> | null = null;
  const viewerModule: ViewerModule = {
    createViewer: (canvas, width, height, zoom, fov) => {
      if (state.failCreate) throw new Error('no WebGL context');
      const viewer = new FakeViewer(canvas, width, height, zoom, fov);
      state.created.push(viewer);
      return viewer;
    },
  };
  vi.spyOn(modules3d, 'viewer').mockImplementation(async () => {
    state.viewerLoads++;
    if (gate) await gate;
    return viewerModule;
  });
  const real = modules3d.cosmetics;
  vi.spyOn(modules3d, 'cosmetics').mockImplementation(async (): Promise<CosmeticsModule> => {
    state.cosmeticsLoads++;
    const module = await real();
    if (gate) await gate.catch(() => undefined);
    return module;
  });
  return state;
}
