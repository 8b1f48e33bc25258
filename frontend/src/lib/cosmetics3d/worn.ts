// One cosmetic worn on a player model: its placements built as groups under the head, the body
// or the player, their materials and geometry, and the texture that makes them visible.
import {
  DoubleSide,
  Group,
  MeshBasicMaterial,
  MeshStandardMaterial,
  NearestFilter,
  SRGBColorSpace,
  TextureLoader,
  type BufferGeometry,
  type Material,
  type Object3D,
  type Texture,
} from 'three';
import { buildParts, stepMatrix, stepsMove, valueAt, type ModelEntry, type PartAnimation, type Step } from './geometry';
import table from './models.json';

export type Slot = 'hat' | 'accessory' | 'pet';
export type ModelTable = { note: string } & Record<Slot, Record<string, ModelEntry>>;
export const cosmeticModels = table as unknown as ModelTable;

export interface PlayerModel extends Object3D {
  skin: { head: Object3D; body: Object3D };
}

// Item ids come from the service: they only ever pick an entry by the table's own keys.
export function entryOf(models: ModelTable, slot: string, id: string | null | undefined): ModelEntry | null {
  if (!id || (slot !== 'hat' && slot !== 'accessory' && slot !== 'pet')) return null;
  const byId = models[slot];
  return Object.hasOwn(byId, id) ? byId[id] : null;
}

const files = import.meta.glob('../../../generated/pictures/model-*.png', { eager: true, query: '?url', import: 'default' }) as Record<string, string>;
const textureFiles = new Map(
  Object.entries(files).map(([path, url]) => [path.slice(path.lastIndexOf('/') + 'model-'.length + 1, -'.png'.length), url]),
);

export type LoadTexture = (url: string) => Promise<Texture>;
let loadTexture: LoadTexture = (url) => new TextureLoader().loadAsync(url);
const textures = new Map<string, Promise<Texture>>();

// Replaces how texture files are loaded (tests settle, fail or hold them); forgets what the old
// loader gave.
export function useTextureLoader(load: LoadTexture): void {
  loadTexture = load;
  textures.clear();
}

// Loaded once per file for the page's life; a failed load is forgotten so a later wear tries again.
export function modelTexture(slot: string, id: string): Promise<Texture> | null {
  const key = `${slot}-${id}`;
  const url = textureFiles.get(key);
  if (!url) return null;
  let texture = textures.get(key);
  if (!texture) {
    texture = loadTexture(url).then((loaded) => {
      loaded.magFilter = NearestFilter;
      loaded.minFilter = NearestFilter;
      loaded.generateMipmaps = false;
      loaded.colorSpace = SRGBColorSpace;
      loaded.needsUpdate = true;
      return loaded;
    });
    textures.set(key, texture);
    texture.catch(() => {
      if (textures.get(key) === texture) textures.delete(key);
    });
  }
  return texture;
}

export interface Life {
  holder: Group;
  pose: Group;
  steps: Step[];
  moving: boolean;
  parts: [Object3D, string, PartAnimation[2]][];
}

export class WornCosmetic {
  lives: Life[] = [];
  materials: Material[] = [];
  geometries: BufferGeometry[] = [];
  ready: Promise<void>;
  private disposed = false;

  constructor(player: PlayerModel, slot: string, id: string, models: ModelTable = cosmeticModels) {
    const entry = entryOf(models, slot, id);
    for (const place of entry?.place ?? []) {
      const model = Object.hasOwn(entry!.models, place.model) ? entry!.models[place.model] : null;
      if (!model) continue;
      const material = place.glow ? new MeshBasicMaterial() : new MeshStandardMaterial({ roughness: 1, metalness: 0 });
      material.side = DoubleSide;
      material.transparent = !!place.see;
      material.alphaTest = place.see ? 0.02 : 0.1;
      material.depthWrite = !(place.see && place.glow);
      material.visible = false;
      this.materials.push(material);
      const anchor = place.anchor === 'head' ? player.skin.head : place.anchor === 'body' ? player.skin.body : player;
      // Model space is y-down; a body holder sits at the neck like the others.
      const holder = new Group();
      holder.rotation.x = Math.PI;
      if (place.anchor === 'body') holder.position.y = 6;
      const pose = new Group();
      pose.matrixAutoUpdate = false;
      holder.add(pose);
      const paths = new Map<string, Object3D>();
      buildParts(model.parts, pose, '', { material, tex: model.tex, paths, geometries: this.geometries });
      const parts: Life['parts'] = [];
      for (const [path, axis, value] of place.parts ?? []) {
        const part = paths.get(path);
        if (part) parts.push([part, axis, value]);
      }
      this.lives.push({ holder, pose, steps: place.steps, moving: stepsMove(place.steps), parts });
      anchor.add(holder);
    }
    this.update(0, true);
    const texture = entry ? modelTexture(slot, id) : null;
    this.ready = texture
      ? texture.then((loaded) => {
          if (this.disposed) return;
          for (const material of this.materials) {
            (material as MeshBasicMaterial).map = loaded;
            material.visible = true;
            material.needsUpdate = true;
          }
        })
      : Promise.resolve();
    // Callers that wait see a failure; one that doesn't leaves no unhandled rejection behind.
    this.ready.catch(() => {});
  }

  update(t: number, forced = false): void {
    for (const life of this.lives) {
      if (forced || life.moving) {
        stepMatrix(life.steps, t, life.pose.matrix);
        life.pose.matrixWorldNeedsUpdate = true;
      }
      for (const [part, axis, value] of life.parts) {
        if (axis === 'hide') part.visible = false;
        else if (axis === 'x' || axis === 'y' || axis === 'z') part.rotation[axis] = valueAt(value, t);
      }
    }
  }

  dispose(): void {
    this.disposed = true;
    for (const life of this.lives) life.holder.removeFromParent();
    for (const geometry of this.geometries) geometry.dispose();
    for (const material of this.materials) material.dispose();
    this.lives = [];
  }
}
