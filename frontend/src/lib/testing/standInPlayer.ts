// A player model framed as the skin viewer frames its own, without WebGL: a wrapper holding the
// player 8 up, whose skin has the head at the neck and the body's centre 6 below it, with plain
// boxes for head, body, arms and legs.
import { BoxGeometry, Group, Mesh, MeshBasicMaterial } from 'three';
import type { PlayerModel } from '../cosmetics3d/worn';

export interface StandIn {
  wrapper: Group;
  player: PlayerModel;
}

export function standInPlayer(colour = 0x8a9bb0): StandIn {
  const material = new MeshBasicMaterial({ color: colour });
  const box = (w: number, h: number, d: number, x: number, y: number, z = 0) => {
    const mesh = new Mesh(new BoxGeometry(w, h, d), material);
    mesh.position.set(x, y, z);
    return mesh;
  };
  const head = new Group();
  head.name = 'head';
  head.add(box(8, 8, 8, 0, 4));
  const body = new Group();
  body.name = 'body';
  body.position.y = -6;
  body.add(box(8, 12, 4, 0, 0));
  const skin = Object.assign(new Group(), { head, body });
  skin.add(head, body, box(4, 12, 4, -6, -6), box(4, 12, 4, 6, -6), box(4, 12, 4, -2, -18), box(4, 12, 4, 2, -18));
  const player = Object.assign(new Group(), { skin }) as PlayerModel;
  player.name = 'player';
  player.position.y = 8;
  player.add(skin);
  const wrapper = new Group();
  wrapper.add(player);
  return { wrapper, player };
}
