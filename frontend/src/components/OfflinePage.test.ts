import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { backend, deferred } from '../lib/testing/fakeBackend';
import { ConnectionState } from '../lib/state/connection.svelte';
import OfflinePage from './OfflinePage.svelte';

vi.mock('../lib/transport', async () => (await import('../lib/testing/fakeBackend')).transport);

beforeEach(() => backend.reset());

describe('OfflinePage', () => {
  it.each([
    [
      'down',
      "Quarven's website is down right now",
      'Try again in a bit. This page comes back by itself once the website answers.',
    ],
    ['offline', "You're offline", "This needs the internet. It comes back by itself once you're connected."],
  ] as const)('while %s', (state, title, text) => {
    ConnectionState.state = state;
    render(OfflinePage);
    expect(screen.getByRole('heading').textContent).toBe(title);
    expect(screen.getByText(text)).toBeTruthy();
    expect(screen.getByText('Your versions, mods, worlds, local servers and settings still work without it.')).toBeTruthy();
  });

  it('Retry checks, and the button waits disabled while the check runs', async () => {
    ConnectionState.state = 'offline';
    const answer = deferred();
    backend.answer('connection_check', answer.promise);
    render(OfflinePage);
    const button = screen.getByRole('button');
    expect([button.textContent?.trim(), (button as HTMLButtonElement).disabled]).toEqual(['Retry', false]);
    await fireEvent.click(button);
    expect([button.textContent?.trim(), (button as HTMLButtonElement).disabled]).toEqual(['Checking…', true]);
    await fireEvent.click(button);
    expect(backend.callsOf('connection_check').length).toBe(1);
    answer.resolve('down');
    await waitFor(() => expect([button.textContent?.trim(), (button as HTMLButtonElement).disabled]).toEqual(['Retry', false]));
    expect(screen.getByRole('heading').textContent).toBe("Quarven's website is down right now");
  });
});
