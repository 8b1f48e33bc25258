import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { deferred } from './testing/fakeBackend';
import { liveProps } from './testing/liveProps.svelte';
import SlotProbe from './testing/SlotProbe.svelte';
import { dialogOf, registerDialogCode } from './pages';

const shown: (() => void)[] = [];
afterEach(() => {
  for (const close of shown.splice(0)) close();
  vi.restoreAllMocks();
});

function show(slot: string, props: Record<string, unknown>) {
  const target = document.body.appendChild(document.createElement('div'));
  const app = mount(dialogOf(slot)!, { target, props });
  shown.push(() => {
    unmount(app);
    target.remove();
  });
  return target;
}

const probeIn = (target: Element) => target.querySelector<HTMLElement>('[data-slot-probe]');
const settle = () => new Promise((r) => setTimeout(r, 0));

describe('a dialog whose code loads when first shown', () => {
  it('is offered at once, shows with its live props once its code is there, and at once the next time', async () => {
    const code = deferred<{ default: typeof SlotProbe }>();
    const load = vi.fn(() => code.promise);
    registerDialogCode('laterProbe', load);
    expect(dialogOf('laterProbe')).not.toBeNull();
    expect(load).not.toHaveBeenCalled();

    const props = liveProps({ server: { id: 's1' }, running: false });
    const first = show('laterProbe', props);
    expect(probeIn(first)).toBeNull();
    code.resolve({ default: SlotProbe });
    await settle();
    flushSync();
    expect([probeIn(first)?.dataset.props, probeIn(first)?.dataset.server]).toEqual(['running,server', 's1']);
    props.server = { id: 's2' };
    props.running = true;
    flushSync();
    expect([probeIn(first)?.dataset.server, probeIn(first)?.dataset.running]).toEqual(['s2', 'true']);

    const second = show('laterProbe', { server: { id: 's3' } });
    expect(probeIn(second)?.dataset.server).toBe('s3');
    expect(load).toHaveBeenCalledTimes(1);
  });

  it('shows nothing when its code fails to load, and loads it again the next time it is shown', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const load = vi
      .fn<() => Promise<{ default: typeof SlotProbe }>>()
      .mockRejectedValueOnce(new Error('chunk failed'))
      .mockResolvedValue({ default: SlotProbe });
    registerDialogCode('failingProbe', load);
    const first = show('failingProbe', { server: { id: 's1' } });
    await settle();
    flushSync();
    expect(probeIn(first)).toBeNull();
    const second = show('failingProbe', { server: { id: 's2' } });
    await settle();
    flushSync();
    expect([probeIn(first), probeIn(second)?.dataset.server, load.mock.calls.length]).toEqual([null, 's2', 2]);
  });
});
