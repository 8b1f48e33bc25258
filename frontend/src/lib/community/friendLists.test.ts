// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { normalizeFriendLists } from './friendLists';

describe('normalizeFriendLists', () => {
  it.each([null, undefined, 7, 'x', [], { friends: 'no', incoming: {}, invites: 3 }])('%j gives four empty lists', (answer) => {
    expect(normalizeFriendLists(answer)).toEqual({ friends: [], incoming: [], outgoing: [], invites: [] });
  });

  it('keeps entries with a string uuid and fixes their fields', () => {
    const lists = normalizeFriendLists({
      friends: [
        { uuid: 'a', name: 'Alex', online: true, server: ' play.example.net ', mc: ' 1.21 ', supporter: true, vip: true },
        { uuid: 'b', name: 42, online: 'true', server: '   ', mc: '', supporter: 'yes', vip: 1 },
        { uuid: 3, name: 'no uuid text' },
        { name: 'no uuid' },
        'c',
        null,
      ],
      incoming: [{ uuid: 'c' }],
      outgoing: [{ uuid: 'd', name: 'Dana', online: false }],
    });
    expect(lists.friends).toEqual([
      { uuid: 'a', name: 'Alex', online: true, server: 'play.example.net', mc: '1.21', supporter: true, vip: true },
      { uuid: 'b', name: '', online: false, server: null, mc: null, supporter: false, vip: false },
    ]);
    expect(lists.incoming).toEqual([{ uuid: 'c', name: '', online: false, server: null, mc: null, supporter: false, vip: false }]);
    expect(lists.outgoing.map((f) => f.name)).toEqual(['Dana']);
  });

  it('takes invites as they came', () => {
    const invites = [{ uuid: 'a', name: 'Alex', address: 'x.net', server: '', mc: '1.21', extra: 1 }, 'odd'];
    expect(normalizeFriendLists({ invites }).invites).toEqual(invites);
  });
});
