import { beforeEach, describe, expect, it, vi } from 'vitest';
import { backend, fail } from './testing/fakeBackend';
import { socialApi } from './commands';

vi.mock('./transport', async () => (await import('./testing/fakeBackend')).transport);

beforeEach(() => backend.reset());

describe('socialApi answers arrive normalised', () => {
  const raw = { friends: [{ uuid: 'a', name: 5, online: 'true' }, { name: 'x' }], invites: [{ uuid: 'b' }] };
  const lists = {
    friends: [{ uuid: 'a', name: '', online: false, server: null, mc: null, supporter: false, vip: false }],
    incoming: [],
    outgoing: [],
    invites: [{ uuid: 'b' }],
  };

  it.each([
    ['friendsSync', 'friends_sync', [], {}],
    ['friendsInviteDismiss', 'friends_invite_dismiss', ['u1'], { from: 'u1' }],
    ['friendsRespond', 'friends_respond', ['accept', 'u2'], { action: 'accept', other: 'u2' }],
  ] as const)('%s', async (op, command, args, sent) => {
    backend.answer(command, raw);
    expect(await (socialApi[op] as (...a: unknown[]) => Promise<unknown>)(...args)).toEqual(lists);
    expect(backend.callsOf(command)).toEqual([sent]);
  });

  it('cosmeticsGet', async () => {
    backend.answer('cosmetics_get', { capes: [{ id: 'vip_cape' }], credits: 12 }, null);
    const record = await socialApi.cosmeticsGet();
    expect(record.capes[0].special).toBe('vip');
    expect(record.credits).toBe(12);
    expect((await socialApi.cosmeticsGet()).capes).toEqual([]);
  });

  it('a failure stays a failure', async () => {
    backend.answer('friends_sync', fail("couldn't reach the Quarven website."));
    await expect(socialApi.friendsSync()).rejects.toMatchObject({
      name: 'ApiError',
      message: "Couldn't reach the Quarven website.",
      command: 'friends_sync',
    });
  });
});
