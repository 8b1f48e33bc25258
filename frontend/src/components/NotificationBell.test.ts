import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import { backend } from '../lib/testing/fakeBackend';
import { NotificationState, type Notification } from '../lib/state/notifications.svelte';
import NotificationBell from './NotificationBell.svelte';

vi.mock('../lib/transport', async () => (await import('../lib/testing/fakeBackend')).transport);

const notice = (id: string, read = false): Notification => ({
  id,
  kind: 'update',
  title: `Title ${id}`,
  titleKey: 'notif.update.title',
  titleParams: { version: id },
  textKey: 'notif.update.text',
  at: Date.now() - 3_600_000,
  read,
});

beforeEach(() => {
  backend.reset();
  localStorage.clear();
  Object.assign(NotificationState, { items: [], open: false, checking: false, launcher: null });
});

const bell = () => screen.getByTitle('Notifications');

describe('NotificationBell', () => {
  it('counts unread notices up to "9+" and says so in its label', async () => {
    render(NotificationBell);
    expect([bell().getAttribute('aria-label'), bell().textContent!.trim()]).toEqual(['Notifications', '']);
    NotificationState.items = [notice('1'), notice('2', true)];
    await tick();
    expect([bell().getAttribute('aria-label'), bell().textContent!.trim()]).toEqual(['Notifications, 1 new', '1']);
    NotificationState.items = Array.from({ length: 12 }, (_, i) => notice(`n${i}`));
    await tick();
    expect([bell().getAttribute('aria-label'), bell().textContent!.trim()]).toEqual(['Notifications, 12 new', '9+']);
  });

  it('opens with the focus on its first button and closes on Escape or a press outside', async () => {
    NotificationState.items = [notice('1')];
    render(NotificationBell);
    await fireEvent.click(bell());
    await tick();
    await tick();
    const panel = screen.getByRole('dialog', { name: 'Notifications' });
    expect(document.activeElement).toBe(panel.querySelector('button'));
    expect(panel.textContent).toContain('Quarven 1 is out');
    await fireEvent.pointerDown(panel);
    expect(NotificationState.open).toBe(true);
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(NotificationState.open).toBe(false);
    NotificationState.open = true;
    await tick();
    await fireEvent.pointerDown(document.body);
    expect(NotificationState.open).toBe(false);
  });

  it('offers "Mark all as read" while something is unread, then "Clear", and the empty texts after', async () => {
    NotificationState.items = [notice('1'), notice('2', true)];
    NotificationState.open = true;
    render(NotificationBell);
    await fireEvent.click(screen.getByText('Mark all as read'));
    expect(NotificationState.items.every((n) => n.read)).toBe(true);
    await fireEvent.click(screen.getByText('Clear'));
    expect(NotificationState.items).toEqual([]);
    expect(screen.getByText("You're all caught up")).toBeTruthy();
    expect(screen.getByText('New Quarven versions, friend requests, unlocked cosmetics and your Monday recap show up here.')).toBeTruthy();
    expect(screen.queryByText('Clear')).toBeNull();
  });

  it('marks unread items with a "New" dot and shows "Checking" while a check runs', async () => {
    NotificationState.items = [notice('1'), notice('2', true)];
    NotificationState.open = true;
    render(NotificationBell);
    expect(screen.getAllByLabelText('New')).toHaveLength(1);
    expect((screen.getByText('Check now').closest('button') as HTMLButtonElement).disabled).toBe(false);
    NotificationState.checking = true;
    await tick();
    expect((screen.getByText('Checking').closest('button') as HTMLButtonElement).disabled).toBe(true);
  });
});
