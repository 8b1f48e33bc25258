import { DoubleSide, Matrix4, MeshBasicMaterial, MeshStandardMaterial, NearestFilter, Texture, Vector3 } from 'three';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred } from '../testing/fakeBackend';
import { standInPlayer } from '../testing/standInPlayer';
import { modelItemIds } from '../pictures/ids';
import { stepMatrix, type ModelEntry } from './geometry';
import { allModels, Cosmetics3D, hasModel } from './index';
import { useTextureLoader, WornCosmetic, type ModelTable } from './worn';

const cube = { o: [-1, -2, -1], s: [2, 2, 2], uv: [0, 0] } as const;
const oneModel = (parts: unknown[] = [{ name: 'p', cubes: [cube] }]) => ({ m: { tex: [16, 16], parts } }) as ModelEntry['models'];

// Keyed by real ids so that their texture files exist; the entries themselves are small fixtures.
const WEAR_TABLE = {
  note: '',
  hat: {
    crown: {
      models: oneModel(),
      place: [
        { model: 'm', anchor: 'head', steps: [], see: true },
        { model: 'm', anchor: 'head', steps: [], glow: true },
        { model: 'm', anchor: 'head', steps: [], see: true, glow: true },
        { model: 'm', anchor: 'head', steps: [] },
        { model: 'absent', anchor: 'head', steps: [] },
      ],
    },
    beanie: {
      models: oneModel([{ name: 'p', rot: [0.1, 0.2, 0.3], cubes: [cube], children: [{ name: 'tear', cubes: [cube] }] }]),
      place: [
        { model: 'm', anchor: 'head', steps: [['t', 0, -10, 0]], parts: [['p', 'y', { s: [[1, 1, 0]] }], ['p/tear', 'hide', 0], ['nowhere', 'x', 1]] },
        { model: 'm', anchor: 'body', steps: [['t', 0, { l: -1 }, 0]] },
        { model: 'm', anchor: 'root', steps: [] },
      ],
    },
  },
  accessory: {
    rising: { models: oneModel(), place: [{ model: 'm', anchor: 'head', steps: [['t', 0, { c: -8, l: -1 }, 0]] }] },
  },
  pet: {},
} as unknown as ModelTable;

const worldOf = (o: { updateWorldMatrix(a: boolean, b: boolean): void; getWorldPosition(v: Vector3): Vector3 }) => {
  o.updateWorldMatrix(true, false);
  return o.getWorldPosition(new Vector3());
};

let frames: Map<number, FrameRequestCallback>;
let now: number;

beforeEach(() => {
  frames = new Map();
  let next = 1;
  vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => (frames.set(next, cb), next++));
  vi.stubGlobal('cancelAnimationFrame', (id: number) => frames.delete(id));
  now = 1000;
  vi.spyOn(performance, 'now').mockImplementation(() => now);
  useTextureLoader(() => Promise.resolve(new Texture()));
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('WornCosmetic', () => {
  it('gives each placement its material, invisible until the texture is applied', async () => {
    const texture = deferred<Texture>();
    useTextureLoader(() => texture.promise);
    const { player } = standInPlayer();
    const item = new WornCosmetic(player, 'hat', 'crown', WEAR_TABLE);
    expect(item.lives).toHaveLength(4);
    const seen = item.materials.map((m) => ({
      unlit: m instanceof MeshBasicMaterial,
      transparent: m.transparent,
      alphaTest: m.alphaTest,
      depthWrite: m.depthWrite,
      side: m.side,
      visible: m.visible,
      ...(m instanceof MeshStandardMaterial ? { roughness: m.roughness, metalness: m.metalness } : {}),
    }));
    expect(seen).toEqual([
      { unlit: false, transparent: true, alphaTest: 0.02, depthWrite: true, side: DoubleSide, visible: false, roughness: 1, metalness: 0 },
      { unlit: true, transparent: false, alphaTest: 0.1, depthWrite: true, side: DoubleSide, visible: false },
      { unlit: true, transparent: true, alphaTest: 0.02, depthWrite: false, side: DoubleSide, visible: false },
      { unlit: false, transparent: false, alphaTest: 0.1, depthWrite: true, side: DoubleSide, visible: false, roughness: 1, metalness: 0 },
    ]);
    const loaded = new Texture();
    texture.resolve(loaded);
    await item.ready;
    for (const m of item.materials) expect([m.visible, (m as MeshBasicMaterial).map]).toEqual([true, loaded]);
    expect([loaded.magFilter, loaded.minFilter, loaded.generateMipmaps]).toEqual([NearestFilter, NearestFilter, false]);
  });

  it('holds body models at the neck like head models, and root models on the whole player', () => {
    const { wrapper, player } = standInPlayer();
    const item = new WornCosmetic(player, 'hat', 'beanie', WEAR_TABLE);
    const [onHead, onBody, onRoot] = item.lives.map((l) => l.holder);
    expect([onHead.parent, onBody.parent, onRoot.parent]).toEqual([player.skin.head, player.skin.body, player]);
    expect(worldOf(onBody).toArray()).toEqual(worldOf(onHead).toArray());
    expect(worldOf(onHead).toArray()).toEqual([0, 8, 0]);
    // Model space is y-down: the still placement's step 10 up in the model is 10 up in the world.
    const pose = item.lives[0].pose;
    pose.updateWorldMatrix(true, false);
    expect(new Vector3().applyMatrix4(pose.matrixWorld).y).toBeCloseTo(18);
    const turnOf = (o: typeof onRoot) => (o.updateWorldMatrix(true, false), new Vector3(1, 0, 0).transformDirection(o.matrixWorld).toArray());
    const [rootTurn, headTurn] = [turnOf(onRoot), turnOf(onHead)];
    wrapper.position.x = 5;
    player.skin.head.rotation.y = 1;
    expect(worldOf(onRoot).toArray()).toEqual([5, 8, 0]);
    expect(turnOf(onRoot)).toEqual(rootTurn);
    expect(turnOf(onHead)).not.toEqual(headTurn);
  });

  it('moves poses only of moving placements; part animations always run, keep the other components and hide', () => {
    const { player } = standInPlayer();
    const item = new WornCosmetic(player, 'hat', 'beanie', WEAR_TABLE);
    const [still, moving] = item.lives;
    expect([still.moving, moving.moving, still.parts.length]).toEqual([false, true, 2]);
    const part = still.parts[0][0];
    expect(part.rotation.toArray().slice(0, 3)).toEqual([0.1, 0, 0.3]);
    still.pose.matrix.identity();
    item.update(1.5);
    expect(still.pose.matrix.equals(new Matrix4())).toBe(true);
    expect(moving.pose.matrix.equals(stepMatrix(moving.steps, 1.5))).toBe(true);
    expect(part.rotation.toArray().slice(0, 3)).toEqual([0.1, Math.sin(1.5), 0.3]);
    expect(still.parts[1][0].visible).toBe(false);
    item.update(1.5, true);
    expect(still.pose.matrix.equals(new Matrix4().makeTranslation(0, -10, 0))).toBe(true);
  });

  it('settles a failed texture with the failure, stays invisible, and loads again on the next wear', async () => {
    const loads: string[] = [];
    useTextureLoader((url) => (loads.push(url), Promise.reject(new Error('broken file'))));
    const view = new Cosmetics3D(standInPlayer().player, false);
    await expect(view.set('hat', 'crown')).rejects.toThrow('broken file');
    const failed = view.worn.get('hat')!.item;
    expect(failed.materials.every((m) => !m.visible)).toBe(true);
    view.set('hat', null);
    useTextureLoader((url) => (loads.push(url), Promise.resolve(new Texture())));
    await view.set('hat', 'crown');
    expect(view.worn.get('hat')!.item.materials.every((m) => m.visible)).toBe(true);
    expect(loads).toHaveLength(2);
    expect(loads[0]).toBe(loads[1]);
    // Loaded once, then shared.
    view.set('hat', null);
    await view.set('hat', 'crown');
    expect(loads).toHaveLength(2);
  });
});

describe('Cosmetics3D', () => {
  it('wears an item once, removes and frees it, and leaves slots without a model empty', async () => {
    const { player } = standInPlayer();
    const view = new Cosmetics3D(player);
    const first = view.set('hat', 'crown');
    const item = view.worn.get('hat')!.item;
    const children = player.skin.head.children.length;
    expect(view.set('hat', 'crown')).toBe(first);
    expect([view.worn.get('hat')!.item, player.skin.head.children.length]).toEqual([item, children]);
    await first;
    const freed = [...item.geometries, ...item.materials].map((x) => vi.spyOn(x, 'dispose'));
    const holders = item.lives.map((l) => l.holder);
    await view.set('hat', null);
    expect(view.worn.has('hat')).toBe(false);
    expect(holders.every((h) => h.parent === null)).toBe(true);
    expect(freed.length).toBeGreaterThan(0);
    for (const spy of freed) expect(spy).toHaveBeenCalledOnce();
    await expect(view.set('accessory', 'rainbow_trail')).resolves.toBeUndefined();
    for (const id of ['', 'constructor', '__proto__', 'crown']) await view.set('accessory', id);
    expect(view.worn.size).toBe(0);
  });

  it('drops part animations whose path is missing', () => {
    const item = new WornCosmetic(standInPlayer().player, 'hat', 'beanie', WEAR_TABLE);
    expect(item.lives[0].parts.map(([part, axis]) => `${part.name}:${axis}`)).toEqual(['p:y', 'tear:hide']);
  });

  it('lists 37 hats, 23 accessories and 20 pets, and has a model exactly for those ids', () => {
    const all = allModels();
    expect(all.map((m) => m.kind)).toEqual([...Array(37).fill('hat'), ...Array(23).fill('accessory'), ...Array(20).fill('pet')]);
    expect(all.map((m) => m.id)).toEqual([...modelItemIds.hat, ...modelItemIds.accessory, ...modelItemIds.pet]);
    for (const { kind, id } of all) expect(hasModel(kind, id), id).toBe(true);
    for (const [slot, id] of [['hat', ''], ['hat', 'constructor'], ['pet', '__proto__'], ['accessory', 'crown'], ['note', 'crown'], ['cape', 'galaxy'], ['hat', null]] as const)
      expect(hasModel(slot, id), `${slot}/${id}`).toBe(false);
  });

  it('measures the bare player, a floating crown and a rising model over 41 samples, then restores the pose', () => {
    const bare = new Cosmetics3D(standInPlayer().player, false);
    expect(bare.extent()).toEqual({ top: 16, bottom: -16, radius: 8 });
    void bare.set('hat', 'floating_crown');
    const crowned = bare.extent();
    expect(crowned.top).toBeGreaterThan(16);
    expect([crowned.bottom, crowned.radius]).toEqual([-16, 8]);

    let last = 0;
    for (let t = 0; t < 14; t += 0.35) last = t;
    expect(last).toBe(13.999999999999991);
    for (const animate of [false, true]) {
      now = 1000;
      const view = new Cosmetics3D(standInPlayer().player, animate, WEAR_TABLE);
      void view.set('accessory', 'rising');
      now = 3500;
      const life = view.worn.get('accessory')!.item.lives[0];
      const before = life.pose.matrix.clone();
      // The cube's top is 2 above the step's height, 8 above the neck at 8: 18 at t = 0.
      const { top } = view.extent();
      expect(top).toBeCloseTo(18 + last, 9);
      expect(life.pose.matrix.equals(animate ? stepMatrix(life.steps, 2.5) : before)).toBe(true);
      expect(life.pose.matrix.equals(stepMatrix(life.steps, animate ? 2.5 : 0))).toBe(true);
      view.dispose();
    }
  });

  it('animates on animation frames until disposed, and not at all when asked not to', () => {
    const still = new Cosmetics3D(standInPlayer().player, false, WEAR_TABLE);
    void still.set('accessory', 'rising');
    expect(frames.size).toBe(0);
    const view = new Cosmetics3D(standInPlayer().player, true, WEAR_TABLE);
    void view.set('accessory', 'rising');
    const { item } = view.worn.get('accessory')!;
    const life = item.lives[0];
    for (const at of [1500, 4000]) {
      now = at;
      const [[id, tick]] = frames;
      frames.delete(id);
      tick(now);
      expect(life.pose.matrix.equals(stepMatrix(life.steps, (at - 1000) / 1000))).toBe(true);
    }
    expect(frames.size).toBe(1);
    const freed = [...item.geometries, ...item.materials].map((x) => vi.spyOn(x, 'dispose'));
    view.dispose();
    expect([frames.size, view.worn.size, life.holder.parent]).toEqual([0, 0, null]);
    for (const spy of freed) expect(spy).toHaveBeenCalledOnce();
    expect(still.worn.get('accessory')!.item.lives[0].pose.matrix.equals(stepMatrix(life.steps, 0))).toBe(true);
  });

  it('stops on request holding the moment reached, and goes on from it', () => {
    const view = new Cosmetics3D(standInPlayer().player, true, WEAR_TABLE);
    void view.set('accessory', 'rising');
    const life = view.worn.get('accessory')!.item.lives[0];
    const frame = (at: number) => {
      now = at;
      const [[id, tick]] = frames;
      frames.delete(id);
      tick(now);
    };
    frame(2000);
    view.play(false);
    expect([frames.size, view.animate]).toEqual([0, false]);
    now = 9000;
    void view.set('hat', 'crown');
    view.extent();
    expect(life.pose.matrix.equals(stepMatrix(life.steps, 1))).toBe(true);
    view.play(true);
    frame(9500);
    expect(life.pose.matrix.equals(stepMatrix(life.steps, 1.5))).toBe(true);
    view.dispose();
  });
});
