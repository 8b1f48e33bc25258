import { Group, Matrix4, Vector3 } from 'three';
import { describe, expect, it } from 'vitest';
import { buildBoxGeometry, buildParts, movesWithTime, stepMatrix, valueAt, type Cube, type Value } from './geometry';

const PLAIN: Cube = { o: [-2, -3, -1], s: [4, 3, 2], uv: [5, 7] };

interface GeomFace {
  normal: Vector3;
  points: Vector3[];
  uvs: [number, number][];
}

// Splits an unindexed geometry into its triangles, grouped by face normal.
function geomFaces(cube: Cube): { count: number; triangles: Vector3[][]; normals: Vector3[]; faces: Map<string, GeomFace> } {
  const g = buildBoxGeometry([cube], 64, 32);
  const pos = g.getAttribute('position');
  const uv = g.getAttribute('uv');
  const nor = g.getAttribute('normal');
  const triangles: Vector3[][] = [];
  const normals: Vector3[] = [];
  const faces = new Map<string, GeomFace>();
  for (let i = 0; i < pos.count; i++) {
    const p = new Vector3(pos.getX(i), pos.getY(i), pos.getZ(i));
    const n = new Vector3(nor.getX(i), nor.getY(i), nor.getZ(i));
    if (i % 3 === 0) {
      triangles.push([]);
      normals.push(n);
    }
    triangles[triangles.length - 1].push(p);
    const key = n.toArray().join(',');
    if (!faces.has(key)) faces.set(key, { normal: n, points: [], uvs: [] });
    faces.get(key)!.points.push(p);
    faces.get(key)!.uvs.push([uv.getX(i), uv.getY(i)]);
  }
  return { count: pos.count, triangles, normals, faces };
}

// The texture rectangle of each face on the unwrapped layout, as [u0, v0, u1, v1] in texels; a
// mirrored cube shows its side textures on the opposite sides.
function layoutRects({ uv: [u, v], s: [w, h, d], m }: Cube): Record<string, number[]> {
  const [minus, plus] = m ? ['1,0,0', '-1,0,0'] : ['-1,0,0', '1,0,0'];
  return {
    '0,-1,0': [u + d, v, u + d + w, v + d],
    '0,1,0': [u + d + w, v, u + d + 2 * w, v + d],
    [minus]: [u, v + d, u + d, v + d + h],
    '0,0,-1': [u + d, v + d, u + d + w, v + d + h],
    [plus]: [u + d + w, v + d, u + 2 * d + w, v + d + h],
    '0,0,1': [u + 2 * d + w, v + d, u + 2 * d + 2 * w, v + d + h],
  };
}

describe('buildBoxGeometry', () => {
  it.each([
    ['plain', PLAIN, 36],
    ['grown', { ...PLAIN, g: [0.5, 1, 0.25] }, 36],
    ['flat in z', { ...PLAIN, s: [4, 3, 0] }, 12],
    ['mirrored', { ...PLAIN, m: true }, 36],
    ['mirrored plane', { ...PLAIN, s: [4, 3, 0], m: true }, 12],
  ] as [string, Cube, number][])('%s: faces wound along their normals, pointing outwards, textured from the grid', (_, cube, count) => {
    const { count: n, triangles, normals, faces } = geomFaces(cube);
    expect(n).toBe(count);
    if (count === 12) expect([...faces.keys()].sort()).toEqual(['0,0,-1', '0,0,1']);
    const g = cube.g ?? [0, 0, 0];
    const centre = new Vector3(...cube.o.map((o, i) => o + cube.s[i] / 2));
    triangles.forEach(([a, b, c], i) => {
      const cross = b.clone().sub(a).cross(c.clone().sub(a));
      expect(cross.dot(normals[i]), `triangle ${i}`).toBeGreaterThan(0);
    });
    const rects = layoutRects(cube);
    for (const [key, face] of faces) {
      // Outwards: the face lies on the side of the centre its normal points to (a plane's two faces coincide).
      const mid = face.points.reduce((s, p) => s.add(p), new Vector3()).divideScalar(face.points.length);
      expect(mid.sub(centre).dot(face.normal), key).toBeGreaterThanOrEqual(0);
      const [u0, v0, u1, v1] = rects[key];
      const us = face.uvs.map(([u]) => u);
      const vs = face.uvs.map(([, v]) => v);
      expect([Math.min(...us), Math.max(...us), Math.min(...vs), Math.max(...vs)], key).toEqual([u0 / 64, u1 / 64, 1 - v1 / 32, 1 - v0 / 32]);
      // Grown boxes keep the texture where it was.
      for (const p of face.points)
        for (let axis = 0; axis < 3; axis++)
          if (face.normal.getComponent(axis) !== 0) {
            const side = face.normal.getComponent(axis) > 0 ? cube.o[axis] + cube.s[axis] + g[axis] : cube.o[axis] - g[axis];
            expect(p.getComponent(axis), key).toBeCloseTo(side);
          }
    }
  });

  it('runs a mirrored front face\'s texture the other way along x', () => {
    const slope = (cube: Cube) => {
      const front = geomFaces(cube).faces.get('0,0,-1')!;
      const left = front.points.findIndex((p) => p.x === Math.min(...front.points.map((q) => q.x)));
      const right = front.points.findIndex((p) => p.x === Math.max(...front.points.map((q) => q.x)));
      return Math.sign(front.uvs[right][0] - front.uvs[left][0]);
    };
    expect([slope(PLAIN), slope({ ...PLAIN, m: true })]).toEqual([1, -1]);
    const plain = buildBoxGeometry([PLAIN], 64, 32);
    const grown = buildBoxGeometry([{ ...PLAIN, g: [1, 1, 1] }], 64, 32);
    expect(grown.getAttribute('uv').array).toEqual(plain.getAttribute('uv').array);
  });
});

describe('buildParts', () => {
  function built() {
    const root = new Group();
    const paths = new Map();
    const geometries: unknown[] = [];
    buildParts(
      [{ name: 'arm', pivot: [1, 2, 3], rot: [Math.PI / 2, Math.PI / 2, 0], cubes: [PLAIN], children: [{ name: 'forearm', children: [{ name: 'hand', cubes: [PLAIN] }] }] }],
      root,
      '',
      { material: undefined as never, tex: [64, 32], paths, geometries: geometries as never },
    );
    return { root, paths, geometries };
  }

  it('turns X first, sits at the pivot and names parts by path', () => {
    const { paths, geometries } = built();
    expect([...paths.keys()]).toEqual(['arm', 'arm/forearm', 'arm/forearm/hand']);
    expect(geometries).toHaveLength(2);
    const arm = paths.get('arm');
    expect(arm.position.toArray()).toEqual([1, 2, 3]);
    arm.updateMatrix();
    const turned = new Vector3(0, 1, 0).applyMatrix4(new Matrix4().extractRotation(arm.matrix));
    expect(turned.toArray().map((x) => Math.round(x * 1e9) / 1e9 + 0)).toEqual([1, 0, 0]);
    expect(paths.get('arm/forearm').children.length).toBe(1);
  });
});

describe('values and steps', () => {
  it.each([
    [2.5, 0, 2.5, false],
    [{ c: 1 }, 1.5, 1, false],
    [{ l: 0 }, 1.5, 0, false],
    [{ c: 1, l: 2 }, 1.5, 4, true],
    [{ c: -12.5, s: [[0.6, 2, 0]] }, 0, -12.5, true],
    [{ c: -12.5, s: [[0.6, 2, 0]] }, 1.5, -12.5 + 0.6 * Math.sin(3), true],
    [{ k: [[2, 1, 0.5]], s: [[1, 2, 0]] }, 0, 2 * Math.cos(0.5), true],
    [{ c: 1, l: 0.5, k: [[2, 1, 0.5]], s: [[1, 2, 0]] }, 1.5, 1 + 0.75 + 2 * Math.cos(2) + Math.sin(3), true],
    [{ s: [] }, 1.5, 0, false],
  ] as [Value, number, number, boolean][])('%j at %d is %d (moving: %s)', (value, t, expected, moving) => {
    expect(valueAt(value, t)).toBeCloseTo(expected, 12);
    expect(movesWithTime(value)).toBe(moving);
  });

  it('multiplies steps on the right, so a point undergoes the last step first', () => {
    const at = (steps: Parameters<typeof stepMatrix>[0]) => new Vector3(1, 0, 0).applyMatrix4(stepMatrix(steps, 0)).toArray();
    expect(at([['t', 1, 0, 0], ['s', 2, 2, 2]])).toEqual([3, 0, 0]);
    expect(at([['s', 2, 2, 2], ['t', 1, 0, 0]])).toEqual([4, 0, 0]);
    const turned = new Vector3(1, 0, 0).applyMatrix4(stepMatrix([['ry', { l: Math.PI / 2 }], ['t', 0, { c: 0, s: [[1, Math.PI / 2, 0]] }, 0]], 1));
    expect(turned.toArray().map((x) => Math.round(x * 1e9) / 1e9 + 0)).toEqual([0, 1, -1]);
  });
});
