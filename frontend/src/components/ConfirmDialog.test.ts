import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import { ApiError } from '../lib/backend';
import { deferred } from '../lib/testing/fakeBackend';
import { meErrorText } from '../lib/meErrors';
import ConfirmDialog from './ConfirmDialog.svelte';

vi.mock('../lib/transport', async () => (await import('../lib/testing/fakeBackend')).transport);

describe('meErrorText', () => {
  // The back end tells the service's refusals apart and gives each its code; the page goes by
  // the code, whatever the sentence says.
  it.each([
    ['SLOW DOWN there', 'slow-down', 'Too many requests. Wait a minute and try again.'],
    ['Too many requests.', 'slow-down', 'Too many requests. Wait a minute and try again.'],
    ["Keep your bio to 120 characters, and links aren't allowed.", 'bio-too-long', 'Keep your bio to 120 characters or less.'],
    ["You haven't unlocked that.", 'showcase-locked', "You can only show achievements you've unlocked."],
    ['The moon is made of cheese.', null, 'The moon is made of cheese.'],
    ['Nope.', 'bio-links', "Links aren't allowed in your bio. You can show your Discord under Linked accounts instead."],
    ['Nope.', 'showcase-max', 'You can show up to 3.'],
    ['Keep your bio to 120 characters.', null, 'Keep your bio to 120 characters.'],
    ['Not found on the Quarven website.', 'not-found', 'Not found on the Quarven website.'],
  ])('"%s" with code %s reads "%s"', (sentence, code, text) => expect(meErrorText(new ApiError(sentence, 'me_post', code))).toBe(text));
});

function open(onconfirm: () => unknown, onclose = vi.fn()) {
  render(ConfirmDialog, { title: 'Delete account', text: 'This cannot be undone.', confirmLabel: 'Delete', typeName: 'Alex', onconfirm, onclose });
  return { confirm: () => screen.getByText('Delete').closest('button')!, cancel: () => screen.getByText('Cancel').closest('button')!, field: () => screen.getByLabelText('Type Alex to confirm') as HTMLInputElement, onclose };
}

describe('ConfirmDialog', () => {
  it('confirms only once the name is typed, in any case and with blanks around it, by Enter too', async () => {
    const onconfirm = vi.fn();
    const d = open(onconfirm);
    expect([d.confirm().disabled, d.field().getAttribute('autocomplete'), d.field().getAttribute('spellcheck')]).toEqual([true, 'off', 'false']);
    await fireEvent.input(d.field(), { target: { value: 'alx' } });
    await fireEvent.keyDown(d.field(), { key: 'Enter' });
    expect(onconfirm).not.toHaveBeenCalled();
    await fireEvent.input(d.field(), { target: { value: '  aLEX ' } });
    expect(d.confirm().disabled).toBe(false);
    await fireEvent.keyDown(d.field(), { key: 'Enter' });
    expect(onconfirm).toHaveBeenCalledTimes(1);
  });

  it('ignores a second press while the handler runs, keeps Cancel disabled, and never closes itself', async () => {
    const job = deferred();
    const onconfirm = vi.fn(() => job.promise);
    const d = open(onconfirm);
    await fireEvent.input(d.field(), { target: { value: 'Alex' } });
    await fireEvent.click(d.confirm());
    await fireEvent.click(d.confirm());
    expect([onconfirm.mock.calls.length, d.confirm().disabled, d.cancel().disabled]).toEqual([1, true, true]);
    await fireEvent.click(d.cancel());
    expect(d.onclose).not.toHaveBeenCalled();
    job.resolve(undefined);
    await job.promise;
    await tick();
    expect([d.confirm().disabled, d.cancel().disabled, d.onclose.mock.calls.length]).toEqual([false, false, 0]);
    expect(screen.getByRole('dialog')).toBeTruthy();
    await fireEvent.click(d.cancel());
    expect(d.onclose).toHaveBeenCalledTimes(1);
  });
});
