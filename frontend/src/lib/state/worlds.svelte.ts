// Which installation and tab the worlds page opens on. Pages that send the user there set
// both first; the worlds page reads and corrects them.
export type WorldsTab = 'worlds' | 'screenshots' | 'logs';

export const WorldsSelection = $state({
  tab: 'worlds' as WorldsTab,
  mc: null as string | null,
});
