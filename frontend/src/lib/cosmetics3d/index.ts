// The cosmetics' 3D models on a player model, loaded on demand with the skin viewer.
import { Box3 } from 'three';
import { cosmeticModels, entryOf, WornCosmetic, type ModelTable, type PlayerModel } from './worn';

const SLOTS = ['hat', 'accessory', 'pet'] as const;

export function hasModel(slot: string, id: string | null | undefined): boolean {
  return entryOf(cosmeticModels, slot, id) !== null;
}

export function allModels(): { kind: (typeof SLOTS)[number]; id: string }[] {
  return SLOTS.flatMap((kind) => Object.keys(cosmeticModels[kind]).map((id) => ({ kind, id })));
}

export interface Extent {
  top: number;
  bottom: number;
  radius: number;
}

export class Cosmetics3D {
  worn = new Map<string, { id: string; item: WornCosmetic }>();
  frame = 0;
  // Whether the worn models move now; stopped, they hold the moment they had reached.
  animate = false;
  private start = 0;
  private held = 0;

  // models: the table to wear from; tests hand in entries of their own.
  constructor(
    readonly player: PlayerModel,
    animate = true,
    private readonly models: ModelTable = cosmeticModels,
  ) {
    this.play(animate);
  }

  // Starts or stops the models' own motion (a frame callback each frame while it runs).
  play(on: boolean): void {
    if (on === this.animate) return;
    if (on) {
      this.start = performance.now() - this.held * 1000;
      this.animate = true;
      const tick = () => {
        this.update(this.seconds());
        this.frame = requestAnimationFrame(tick);
      };
      this.frame = requestAnimationFrame(tick);
    } else {
      this.held = this.seconds();
      this.animate = false;
      cancelAnimationFrame(this.frame);
    }
  }

  private seconds(): number {
    return this.animate ? (performance.now() - this.start) / 1000 : this.held;
  }

  set(slot: string, id: string | null | undefined): Promise<void> {
    const current = this.worn.get(slot);
    if ((current?.id ?? '') === (id ?? '')) return current?.item.ready ?? Promise.resolve();
    if (current) {
      current.item.dispose();
      this.worn.delete(slot);
    }
    if (!id || !entryOf(this.models, slot, id)) return Promise.resolve();
    const item = new WornCosmetic(this.player, slot, id, this.models);
    this.worn.set(slot, { id, item });
    item.update(this.seconds());
    return item.ready;
  }

  update(t: number): void {
    for (const { item } of this.worn.values()) item.update(t);
  }

  // The space the player and what it wears take over 14 seconds of motion, in the viewer's space.
  extent(): Extent {
    const out = { top: 16, bottom: -16, radius: 8 };
    if (this.worn.size === 0) return out;
    const items = [...this.worn.values()].map(({ item }) => item);
    const box = new Box3();
    for (let t = 0; t < 14; t += 0.35) {
      for (const item of items) {
        item.update(t, true);
        for (const { holder } of item.lives) {
          holder.updateWorldMatrix(true, true);
          box.setFromObject(holder);
          if (box.isEmpty()) continue;
          out.top = Math.max(out.top, box.max.y);
          out.bottom = Math.min(out.bottom, box.min.y);
          for (const x of [box.min.x, box.max.x])
            for (const z of [box.min.z, box.max.z]) out.radius = Math.max(out.radius, Math.sqrt(x * x + z * z));
        }
      }
    }
    const t = this.seconds();
    for (const item of items) item.update(t, true);
    return out;
  }

  dispose(): void {
    cancelAnimationFrame(this.frame);
    for (const { item } of this.worn.values()) item.dispose();
    this.worn.clear();
  }
}
