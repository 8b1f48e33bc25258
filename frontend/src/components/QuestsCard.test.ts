import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import { backend, fail } from '../lib/testing/fakeBackend';
import { settle, text } from '../lib/testing/freshPage';
import { AppState } from '../lib/state/app.svelte';
import { FeedState } from '../lib/state/feeds.svelte';
import { normalizeQuestBoard, QuestState } from '../lib/state/quests.svelte';
import CreditBoostBanner from './CreditBoostBanner.svelte';
import QuestsCard from './QuestsCard.svelte';

vi.mock('../lib/transport', async () => (await import('../lib/testing/fakeBackend')).transport);

beforeEach(() => {
  backend.reset();
  localStorage.clear();
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2025-06-06T12:00:00Z'));
  AppState.auth = { loggedIn: true, profile: { id: 'a1', name: 'Alex' } };
  FeedState.event = null;
  Object.assign(QuestState, { owner: 'a1', data: null, boost: null, error: null, unavailable: false, loading: false, failures: 0, checkedAt: 0 });
});
afterEach(() => {
  vi.clearAllTimers();
  vi.useRealTimers();
});


describe('QuestsCard', () => {
  it('shows today and this week with reset times, rewards, bars and lines', async () => {
    backend.answer(
      'me_get',
      {
        daily: [
          { id: 1, title: 'Win 3 fights', goal: 3, progress: 1, reward: 20 },
          { id: 2, title: 'Play', goal: 1, progress: 1, reward: 1, done: true, claimed: true },
        ],
        weekly: [{ id: 'w', title: 'Mine', goal: 100, progress: 100, reward: 0, done: true }],
        dailyResetsAt: '2025-06-07T00:00:00Z',
        weeklyResetsAt: '2025-06-06T12:00:30Z',
        creditBoost: { multiplier: 1.5, reason: 'weekend' },
      },
    );
    render(QuestsCard);
    await settle();
    const card = document.querySelector('[data-block="quests"]')!;
    expect(text(card.querySelector('.boost'))).toBe('x1.5 weekend bonus');
    expect([...card.querySelectorAll('.block-head')].map(text)).toEqual(['Today New in 12h 0m', 'This week New in 1m']);
    expect([...card.querySelectorAll('.quest .line')].map(text)).toEqual(['1 / 3', 'Done · credits added', 'Done']);
    const bar = screen.getByRole('progressbar', { name: 'Win 3 fights' });
    expect([bar.getAttribute('aria-valuemax'), bar.getAttribute('aria-valuenow')]).toEqual(['3', '1']);
    expect((bar.firstElementChild as HTMLElement).style.width).toMatch(/^33\.33+\d*%$/);
    expect(card.querySelector('.reward')?.getAttribute('title')).toBe('Reward: 20 credits');
  });

  it('a failure without data shows the sentence and "Try again"; unavailable quests show nothing', async () => {
    backend.answer('me_get', fail('The Quarven website answered with an error (500).'), fail('Not found on the Quarven website.', 'not-found'));
    render(QuestsCard);
    await settle();
    expect(text(document.querySelector('[data-block="quests"]'))).toBe('Quests The Quarven website answered with an error (500). Try again');
    await fireEvent.click(screen.getByText('Try again'));
    await settle();
    expect(document.querySelector('[data-block="quests"]')).toBeNull();
  });
});

describe('CreditBoostBanner', () => {
  it('an event boost without a name says "event bonus" until the current event is known', async () => {
    backend.answer('api_get', { id: 'spring_fest', name: 'Spring Fest' });
    render(CreditBoostBanner, { boost: { multiplier: 2, reason: 'event', until: '2025-06-07T18:30:00', event: null, eventName: null } });
    expect(text(document.querySelector('.boost'))).toBe('x2 event bonus until Sat 06:30 PM');
    await settle();
    expect(text(document.querySelector('.boost'))).toBe('x2 Spring Fest bonus until Sat 06:30 PM');
    expect(document.querySelector('.boost')?.getAttribute('title')).toBe('Credits you earn right now are multiplied by 2.');
  });

  it.each([
    [{ reason: 'event_weekend', event: 'halloween', eventName: 'Spooky' }, 'x3 Halloween weekend bonus'],
    [{ reason: 'event_weekend', event: null, eventName: 'Spooky' }, 'x3 Spooky weekend bonus'],
    [{ reason: 'event', event: 'snow_days', eventName: null }, 'x3 Snow days bonus'],
  ])('%j reads %s', (boost, shown) => {
    render(CreditBoostBanner, { boost: { multiplier: 3, until: null, ...boost } as never });
    expect(text(document.querySelector('.boost'))).toBe(shown);
    expect(backend.callsOf('api_get')).toEqual([]);
  });

  it('no boost, no banner', () => {
    render(CreditBoostBanner, { boost: null });
    expect(document.querySelector('.boost')).toBeNull();
    void normalizeQuestBoard;
  });
});
