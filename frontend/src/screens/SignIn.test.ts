import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import { backend, deferred, fail } from '../lib/testing/fakeBackend';
import { MotionState } from '../lib/motion.svelte';
import { AppState } from '../lib/state/app.svelte';
import { toasts } from '../lib/state/toasts.svelte';
import AddAccountDialog from './AddAccountDialog.svelte';
import SignInScreen from './SignInScreen.svelte';

vi.mock('../lib/transport', async () => (await import('../lib/testing/fakeBackend')).transport);

const ALEX = { id: 'a1', name: 'Alex' };
const STEVE = { id: 's2', name: 'Steve' };
const CODE = { userCode: 'ABCD-1234', verificationUri: 'https://www.microsoft.com/link', expiresIn: 900, interval: 5 };
const SIGNED_OUT = { configured: true, loggedIn: false, profile: null };
// Every step shown one per 340 ms, then the hold.
const PACED = 4 * 340 + 650;

const writeText = vi.fn();

beforeEach(() => {
  backend.reset();
  vi.useFakeTimers();
  MotionState.reduce = false;
  toasts.length = 0;
  Object.assign(AppState, {
    page: 'settings',
    auth: SIGNED_OUT,
    authError: null,
    authNotice: null,
    accounts: null,
    addAccountOpen: false,
  });
  backend.answer('auth_start', CODE);
  writeText.mockReset().mockResolvedValue(undefined);
  Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
});
afterEach(() => {
  vi.clearAllTimers();
  vi.useRealTimers();
});

const settle = () => vi.advanceTimersByTimeAsync(0);
const panel = () => document.querySelector('[data-panel]')?.getAttribute('data-panel');
const eyebrow = () => document.querySelector('[data-panel] .eyebrow')?.textContent;
const heading = () => document.querySelector('[data-panel] h2')?.textContent;
const toastList = () => toasts.map((t) => [t.kind, t.title ?? null, t.text]);
const button = (name: string | RegExp) => screen.getByRole('button', { name });
const click = async (name: string | RegExp) => {
  await fireEvent.click(button(name));
  await settle();
};
const emit = async (event: string, payload: unknown) => {
  backend.emit(event, payload);
  await settle();
};

async function openScreen() {
  render(SignInScreen);
  await settle();
}

async function showCode(code = CODE) {
  backend.answer('auth_start', code);
  await openScreen();
  await click('Sign in with Microsoft');
}

describe('SignInScreen', () => {
  it('shows one panel at a time, as the sign-in goes on', async () => {
    AppState.authError = 'The keychain is locked.';
    const start = deferred();
    backend.answer('auth_start', start.promise);
    backend.answer('auth_status', SIGNED_OUT);
    await openScreen();
    expect([panel(), eyebrow(), heading()]).toEqual(['trouble', "Can't reach the launcher", 'Something is off']);
    expect(screen.getByRole('alert').textContent).toBe('The keychain is locked.');
    await click('Try again');
    expect(backend.callsOf('auth_status')).toEqual([{}]);

    AppState.authNotice = 'The saved session for Alex has expired.';
    await settle();
    expect([panel(), eyebrow(), heading()]).toEqual(['start', 'Sign in again', 'Sign in to play']);
    expect(screen.getByRole('status').textContent).toBe('The saved session for Alex has expired.');
    await click('Sign in with Microsoft');
    expect([panel(), (button('Getting a code') as HTMLButtonElement).disabled]).toEqual(['start', true]);

    start.resolve(CODE);
    await settle();
    expect([panel(), eyebrow(), heading()]).toEqual(['code', 'Step 2 of 2', 'Enter this code']);
    expect(screen.getByLabelText('Your sign-in code').textContent).toBe('ABCD-1234');
    expect(button('www.microsoft.com/link')).toBeTruthy();

    await emit('auth://step', { step: 'microsoft' });
    expect([panel(), eyebrow(), heading()]).toEqual(['steps', 'Signing in', 'Almost in']);
    expect(document.querySelector('[data-step="microsoft"]')?.getAttribute('data-state')).toBe('now');

    await emit('auth://done', { ok: false, error: 'The sign-in was declined.' });
    expect([panel(), eyebrow(), heading()]).toEqual(['error', 'Sign-in stopped', "That didn't work"]);
    // Microsoft was passed: the stage after it failed.
    expect(screen.getByRole('alert').textContent).toMatch(/^Stopped at: Connecting to Xbox Live\s*The sign-in was declined\.$/);
    const states = [...document.querySelectorAll('[data-step]')].map((s) => s.getAttribute('data-state'));
    expect(states).toEqual(['done', 'failed', 'todo', 'todo']);

    await click('Back');
    expect([panel(), backend.callsOf('auth_cancel')]).toEqual(['start', [{}]]);
  });

  it('a failure before any step shows the sentence alone; one without a sentence says it did not finish', async () => {
    await showCode();
    await emit('auth://done', { ok: false });
    expect([panel(), screen.getByRole('alert').textContent]).toEqual(['error', "Sign-in didn't finish. Please try again."]);
    expect(document.querySelector('[data-step]')).toBeNull();
  });

  it('auth_start failing shows its sentence', async () => {
    backend.answer('auth_start', fail("couldn't reach the sign-in servers. Check your internet connection."));
    await openScreen();
    await click('Sign in with Microsoft');
    expect([panel(), screen.getByRole('alert').textContent]).toEqual([
      'error',
      "Couldn't reach the sign-in servers. Check your internet connection.",
    ]);
  });

  it.each([
    [59, 'Expires in 0:59'],
    [900, 'Expires in 15:00'],
    [61, 'Expires in 1:01'],
  ])('a code good for %i seconds reads "%s"', async (expiresIn, text) => {
    await showCode({ ...CODE, expiresIn });
    expect(screen.getByText(text)).toBeTruthy();
  });

  it('the code expiring stops the flow; Try again asks a fresh code with a fresh countdown', async () => {
    backend.answer('auth_start', { ...CODE, expiresIn: 2 }, { ...CODE, userCode: 'WXYZ-9876', expiresIn: 600 });
    await openScreen();
    await click('Sign in with Microsoft');
    await vi.advanceTimersByTimeAsync(1_000);
    expect([panel(), screen.getByText('Expires in 0:01')]).toBeTruthy();
    await vi.advanceTimersByTimeAsync(1_000);
    expect([panel(), screen.getByRole('alert').textContent]).toEqual([
      'error',
      'The code expired before sign-in finished. Get a new one to try again.',
    ]);
    await click('Try again');
    expect(backend.callsOf('auth_start').length).toBe(2);
    expect([panel(), screen.getByLabelText('Your sign-in code').textContent]).toEqual(['code', 'WXYZ-9876']);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(screen.getByText('Expires in 9:59')).toBeTruthy();
  });

  it('events while idle, starting or stopped change nothing', async () => {
    const start = deferred();
    backend.answer('auth_start', start.promise, fail('Microsoft sign-in failed. Try again.'));
    await openScreen();
    const done = { ok: true, profile: ALEX };
    await emit('auth://step', { step: 'microsoft' });
    await emit('auth://done', done);
    await click('Sign in with Microsoft');
    await emit('auth://step', { step: 'xbox' });
    await emit('auth://done', done);
    expect(panel()).toBe('start');
    start.resolve(fail('Microsoft sign-in failed. Try again.'));
    await settle();
    await emit('auth://done', done);
    await vi.advanceTimersByTimeAsync(PACED);
    expect([panel(), AppState.auth, toasts.length]).toEqual(['error', SIGNED_OUT, 0]);
  });

  it('a success after the steps signs in once the steps were shown, and welcomes the player', async () => {
    backend.answer('accounts_list', { active: 'a1', accounts: [ALEX] });
    await showCode();
    await emit('auth://step', { step: 'microsoft' });
    await emit('auth://step', { step: 'xbox' });
    await emit('auth://done', { ok: true, profile: ALEX });
    await vi.advanceTimersByTimeAsync(PACED - 1);
    expect([heading(), AppState.auth?.loggedIn]).toEqual(["You're in", false]);
    await vi.advanceTimersByTimeAsync(1);
    expect([AppState.auth?.profile, AppState.page]).toEqual([ALEX, 'home']);
    expect(toastList()).toEqual([['ok', 'Signed in', 'Welcome, Alex.']]);
    expect(backend.callsOf('accounts_list')).toEqual([{}]);
  });

  it('a success before any step signs in at once, without the step list', async () => {
    await showCode();
    await emit('auth://done', { ok: true, profile: ALEX });
    expect([AppState.auth?.profile, document.querySelector('[data-step]')]).toEqual([ALEX, null]);
  });

  it('a success without a profile reads the sign-in state', async () => {
    backend.answer('auth_status', { configured: true, loggedIn: true, profile: ALEX });
    await showCode();
    await emit('auth://done', { ok: true });
    expect([backend.callsOf('auth_status'), AppState.auth?.profile, toasts.length]).toEqual([[{}], ALEX, 0]);
  });

  it('copies the code and says so for 1,800 ms; a refused clipboard says to copy by hand', async () => {
    await showCode();
    await click('Copy');
    expect(writeText).toHaveBeenCalledWith('ABCD-1234');
    expect(button('Copied').getAttribute('title')).toBe('Copied');
    await vi.advanceTimersByTimeAsync(1_799);
    expect(button('Copied')).toBeTruthy();
    await vi.advanceTimersByTimeAsync(1);
    expect(button('Copy')).toBeTruthy();
    writeText.mockRejectedValue(new Error('denied'));
    await click('Copy');
    expect(toastList()).toEqual([['error', null, "Couldn't copy the code. Select it and copy it by hand."]]);
    expect(button('Copy')).toBeTruthy();
  });

  it('the address and "Open the page again" open the verification page; a failure shows as a toast', async () => {
    await showCode();
    await click('www.microsoft.com/link');
    backend.answer('plugin:opener|open_url', fail('no browser'));
    await click('Open the page again');
    expect(backend.callsOf('plugin:opener|open_url')).toEqual([{ url: CODE.verificationUri }, { url: CODE.verificationUri }]);
    expect(toastList()).toEqual([['error', null, "Couldn't open the link: No browser"]]);
  });

  it('Cancel drops the code and tells the back end', async () => {
    await showCode();
    await click('Cancel');
    expect([panel(), backend.callsOf('auth_cancel')]).toEqual(['start', [{}]]);
    await emit('auth://step', { step: 'microsoft' });
    expect(panel()).toBe('start');
  });
});

describe('AddAccountDialog', () => {
  beforeEach(() => {
    AppState.auth = { configured: true, loggedIn: true, profile: ALEX };
    AppState.addAccountOpen = true;
  });

  async function openDialog() {
    render(AddAccountDialog);
    await settle();
  }

  it('asks for a code as it opens, and a success makes the new account the player', async () => {
    backend.answer('accounts_list', { active: 's2', accounts: [ALEX, STEVE] });
    await openDialog();
    expect(screen.getByRole('dialog', { name: 'Add an account' })).toBeTruthy();
    expect(screen.getByLabelText('Your sign-in code').textContent).toBe('ABCD-1234');
    expect(button('Open the page again')).toBeTruthy();
    await emit('auth://step', { step: 'microsoft' });
    expect(screen.queryByRole('button', { name: 'Open the page again' })).toBeNull();
    await emit('auth://done', { ok: true, profile: STEVE });
    await vi.advanceTimersByTimeAsync(PACED);
    expect([AppState.auth?.profile, AppState.addAccountOpen]).toEqual([STEVE, false]);
    expect(toastList()).toEqual([['ok', 'Account added', 'Now playing as Steve.']]);
  });

  it('closed while a success is being shown: no toast, but the page learns who plays now', async () => {
    backend.answer('auth_status', { configured: true, loggedIn: true, profile: STEVE });
    backend.answer('accounts_list', { active: 's2', accounts: [ALEX, STEVE] });
    await openDialog();
    await emit('auth://step', { step: 'microsoft' });
    await emit('auth://done', { ok: true, profile: STEVE });
    await vi.advanceTimersByTimeAsync(500);
    await click('Cancel');
    await vi.advanceTimersByTimeAsync(PACED);
    expect(toasts.length).toBe(0);
    expect([backend.callsOf('auth_status').length, backend.callsOf('accounts_list').length > 0]).toEqual([1, true]);
    expect([AppState.auth?.profile, AppState.addAccountOpen]).toEqual([STEVE, false]);
  });

  it('a success without a profile reloads the accounts and closes', async () => {
    await openDialog();
    await emit('auth://done', { ok: true });
    expect([backend.callsOf('accounts_list'), AppState.addAccountOpen, AppState.auth?.profile]).toEqual([[{}], false, ALEX]);
  });

  it('a failure offers Try again, which asks a fresh code', async () => {
    await openDialog();
    await emit('auth://done', { ok: false, error: 'Microsoft sign-in failed. Try again.' });
    expect(screen.getByRole('alert').textContent).toMatch(/That didn't work\s*Microsoft sign-in failed\. Try again\./);
    await click('Try again');
    expect(backend.callsOf('auth_start').length).toBe(2);
  });

  it.each([
    ['getting a code', true],
    ['showing a code', true],
    ['stopped', false],
  ])('Cancel while %s tells the back end: %s', async (when, told) => {
    const start = deferred();
    backend.answer('auth_start', when === 'getting a code' ? start.promise : when === 'stopped' ? fail('No network.') : CODE);
    await openDialog();
    await click('Cancel');
    expect([backend.callsOf('auth_cancel').length, AppState.addAccountOpen]).toEqual([told ? 1 : 0, false]);
    start.resolve(CODE);
    await settle();
    expect(backend.callsOf('auth_start').length).toBe(1);
  });
});
