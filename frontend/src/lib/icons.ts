// Line drawings on a 24 x 24 grid, one path each, drawn by Icon.
export const iconPaths = {
  alert: 'M12 3.5 2.5 20.5h19L12 3.5zM12 10v5M12 17.5v.5',
  check: 'M5 12.5 10 17 19 7',
  cloudoff: 'M7 18.5h10.5a3.5 3.5 0 0 0 1-6.86A6 6 0 0 0 7.2 9.1 4.7 4.7 0 0 0 7 18.5zM3 3l18 18',
  info: 'M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18zM12 10.5V17M12 7v.5',
  refresh: 'M20 12a8 8 0 1 1-2.34-5.66M20 4v5h-5',
  x: 'M6 6l12 12M18 6 6 18',
} as const;

export type IconName = keyof typeof iconPaths;

// Brand marks and play/stop shapes are filled, never outlined.
export const alwaysSolid: readonly string[] = ['play', 'stop', 'discord'];
