import { afterEach, describe, expect, it, vi } from 'vitest';

// The transport as a page of each shell loads it.
async function transportIn(shell: 'window' | 'bridge', answer: unknown) {
  vi.resetModules();
  delete window.webkit;
  if (shell === 'window') {
    const postMessage = vi.fn(async () => answer);
    window.webkit = { messageHandlers: { invoke: { postMessage } } };
  } else {
    history.replaceState(null, '', '/?token=t0k');
    vi.stubGlobal('fetch', vi.fn(async () => new Response(JSON.stringify(answer), { status: 200 })));
  }
  return import('./transport');
}

const START = location.href;

describe('a failed call carries its code', () => {
  afterEach(() => {
    delete window.webkit;
    history.replaceState(null, '', START);
    sessionStorage.removeItem('quarven.bridgeToken');
    vi.unstubAllGlobals();
    vi.resetModules();
  });

  it.each([
    ['window', { error: 'Import stopped.', code: 'cancelled' }],
    ['bridge', { error: 'Import stopped.', code: 'cancelled' }],
  ] as const)('from the %s', async (shell, answer) => {
    const t = await transportIn(shell, answer);
    const failure = (await t.invoke('instance_pack_import', {}).catch((e) => e)) as InstanceType<typeof t.CallFailure>;
    expect(failure).toBeInstanceOf(t.CallFailure);
    expect([failure.message, failure.code]).toEqual(['Import stopped.', 'cancelled']);
  });

  it('a bridge failure without a code has none; answers come through as before', async () => {
    let t = await transportIn('bridge', { error: 'The disk is full.' });
    const failure = (await t.invoke('x', {}).catch((e) => e)) as InstanceType<typeof t.CallFailure>;
    expect([failure.message, failure.code]).toEqual(['The disk is full.', null]);
    t = await transportIn('window', JSON.stringify({ error: 'a record that has an error field' }));
    expect(await t.invoke('x', {})).toEqual({ error: 'a record that has an error field' });
    t = await transportIn('bridge', { ok: { memoryMb: 4096 } });
    expect(await t.invoke('x', {})).toEqual({ memoryMb: 4096 });
  });
});
