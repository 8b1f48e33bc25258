// Box models as the game's client mod draws them: unwrapped box textures, grow, mirror and flat
// cubes, parts rotated X first, and transform steps whose values may move with time.
import { BufferGeometry, Float32BufferAttribute, Group, Matrix4, Mesh, Vector3, type Material, type Object3D } from 'three';

export type Vec3 = [number, number, number];
// [amplitude, frequency in radians per second, phase]
export type Wave = [number, number, number];
export type Value = number | { c?: number; l?: number; s?: Wave[]; k?: Wave[] };
export type Step = [string, ...Value[]];
export type PartAnimation = [string, string, Value];

export interface Cube {
  o: Vec3;
  s: Vec3;
  uv: [number, number];
  g?: Vec3;
  m?: boolean;
}

export interface ModelPart {
  name: string;
  pivot?: Vec3;
  rot?: Vec3;
  cubes?: Cube[];
  children?: ModelPart[];
}

export interface Model {
  tex: [number, number];
  parts: ModelPart[];
}

export interface Placement {
  model: string;
  anchor: 'head' | 'body' | 'root';
  steps: Step[];
  parts?: PartAnimation[];
  glow?: boolean;
  see?: boolean;
}

export interface ModelEntry {
  models: Record<string, Model>;
  place: Placement[];
}

// Corner lists, texture rectangle as grid indices [ua, va, ub, vb] and normal of the six faces.
const FACES: [number[], [number, number, number, number], Vec3][] = [
  [[5, 4, 0, 1], [1, 0, 2, 1], [0, -1, 0]],
  [[2, 3, 7, 6], [2, 1, 3, 0], [0, 1, 0]],
  [[0, 4, 7, 3], [0, 1, 1, 2], [-1, 0, 0]],
  [[1, 0, 3, 2], [1, 1, 2, 2], [0, 0, -1]],
  [[5, 1, 2, 6], [2, 1, 4, 2], [1, 0, 0]],
  [[4, 5, 6, 7], [4, 1, 5, 2], [0, 0, 1]],
];

export function buildBoxGeometry(cubes: readonly Cube[], width: number, height: number): BufferGeometry {
  const positions: number[] = [];
  const uvs: number[] = [];
  const normals: number[] = [];
  for (const cube of cubes) {
    const [gx, gy, gz] = cube.g ?? [0, 0, 0];
    let x0 = cube.o[0] - gx;
    let x1 = cube.o[0] + cube.s[0] + gx;
    if (cube.m) [x0, x1] = [x1, x0];
    const y0 = cube.o[1] - gy;
    const y1 = cube.o[1] + cube.s[1] + gy;
    const z0 = cube.o[2] - gz;
    const z1 = cube.o[2] + cube.s[2] + gz;
    const corners: Vec3[] = [
      [x0, y0, z0], [x1, y0, z0], [x1, y1, z0], [x0, y1, z0],
      [x0, y0, z1], [x1, y0, z1], [x1, y1, z1], [x0, y1, z1],
    ];
    const [u, v] = cube.uv;
    const [w, h, d] = cube.s;
    const us = [u, u + d, u + d + w, u + d + 2 * w, u + 2 * d + w, u + 2 * d + 2 * w];
    const vs = [v, v + d, v + d + h];
    for (const [list, [ia, ja, ib, jb], normal] of FACES) {
      const [ua, va, ub, vb] = [us[ia], vs[ja], us[ib], vs[jb]];
      let points: Vec3[] = list.map((n) => corners[n]);
      let tex: [number, number][] = [[ub, va], [ua, va], [ua, vb], [ub, vb]];
      let n: Vec3 = normal;
      if (cube.m) {
        points = points.reverse();
        tex = tex.reverse();
        n = [-normal[0], normal[1], normal[2]];
      }
      const [p0, p1, p2] = points.map((p) => new Vector3(...p));
      const cross = p1.clone().sub(p0).cross(p2.clone().sub(p0));
      if (cross.lengthSq() < 1e-9) continue;
      const order = cross.dot(new Vector3(...n)) >= 0 ? [0, 1, 2, 0, 2, 3] : [0, 2, 1, 0, 3, 2];
      for (const k of order) {
        positions.push(...points[k]);
        uvs.push(tex[k][0] / width, 1 - tex[k][1] / height);
        normals.push(...n);
      }
    }
  }
  const geometry = new BufferGeometry();
  geometry.setAttribute('position', new Float32BufferAttribute(positions, 3));
  geometry.setAttribute('uv', new Float32BufferAttribute(uvs, 2));
  geometry.setAttribute('normal', new Float32BufferAttribute(normals, 3));
  return geometry;
}

export interface PartBuild {
  material: Material;
  tex: [number, number];
  paths: Map<string, Object3D>;
  geometries: BufferGeometry[];
}

export function buildParts(parts: readonly ModelPart[], parent: Object3D, prefix: string, build: PartBuild): void {
  for (const part of parts) {
    const group = new Group();
    group.name = part.name;
    group.position.set(...(part.pivot ?? [0, 0, 0]));
    // Rz · Ry · Rx: X turns first, as the game's model parts do.
    group.rotation.order = 'ZYX';
    group.rotation.set(...(part.rot ?? [0, 0, 0]));
    if (part.cubes?.length) {
      const geometry = buildBoxGeometry(part.cubes, build.tex[0], build.tex[1]);
      build.geometries.push(geometry);
      group.add(new Mesh(geometry, build.material));
    }
    build.paths.set(prefix + part.name, group);
    parent.add(group);
    if (part.children) buildParts(part.children, group, `${prefix}${part.name}/`, build);
  }
}

export function valueAt(value: Value, t: number): number {
  if (typeof value === 'number') return value;
  let sum = (value.c ?? 0) + (value.l ?? 0) * t;
  for (const [a, f, p] of value.s ?? []) sum += a * Math.sin(f * t + p);
  for (const [a, f, p] of value.k ?? []) sum += a * Math.cos(f * t + p);
  return sum;
}

export function movesWithTime(value: Value): boolean {
  return typeof value !== 'number' && ((value.l ?? 0) !== 0 || (value.s?.length ?? 0) > 0 || (value.k?.length ?? 0) > 0);
}

export function stepsMove(steps: readonly Step[]): boolean {
  return steps.some(([, ...values]) => values.some(movesWithTime));
}

const stepScratch = new Matrix4();

// Each step multiplies on the right, so a model point undergoes the last step first.
export function stepMatrix(steps: readonly Step[], t: number, into = new Matrix4()): Matrix4 {
  into.identity();
  for (const [op, ...values] of steps) {
    const [a, b, c] = values.map((v) => valueAt(v, t));
    if (op === 't') stepScratch.makeTranslation(a, b, c);
    else if (op === 's') stepScratch.makeScale(a, b, c);
    else if (op === 'rx') stepScratch.makeRotationX(a);
    else if (op === 'ry') stepScratch.makeRotationY(a);
    else if (op === 'rz') stepScratch.makeRotationZ(a);
    else continue;
    into.multiply(stepScratch);
  }
  return into;
}
