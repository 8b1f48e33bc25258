// The points of a small line chart on a 200 × 40 box: the newest value at the right edge, so a
// short history starts part-way across, and the scale (the value at the top) never below max.
export const SPARK_WIDTH = 200;
export const SPARK_HEIGHT = 40;

export interface SparklineShape {
  line: string;
  area: string;
  scale: number;
}

// A value that isn't a number (a sample the back end couldn't read) draws as 0.
const finite = (v: number) => (Number.isFinite(v) ? v : 0);

export function sparklinePoints(values: readonly number[], max: number, slots = 150): SparklineShape {
  const taken = values.slice(-Math.max(1, Math.floor(slots))).map(finite);
  const n = taken.length;
  const scale = Math.max(finite(max), ...taken, 0.0001);
  if (n < 2) return { line: '', area: '', scale };
  const step = SPARK_WIDTH / Math.max(1, slots - 1);
  const firstX = SPARK_WIDTH - (n - 1) * step;
  const points = taken.map((v, i) => {
    const x = firstX + i * step;
    const y = SPARK_HEIGHT - 1 - (Math.max(0, v) / scale) * (SPARK_HEIGHT - 2);
    return `${x.toFixed(1)},${y.toFixed(1)}`;
  });
  const line = points.join(' ');
  const bottom = SPARK_HEIGHT.toFixed(1);
  return { line, area: `${firstX.toFixed(1)},${bottom} ${line} ${SPARK_WIDTH.toFixed(1)},${bottom}`, scale };
}
