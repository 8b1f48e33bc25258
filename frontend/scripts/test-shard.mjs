// Runs one shard of the page's unit tests, the test files split into shards of about equal
// measured time rather than equal count: test-times.json holds the seconds each file took in a
// run of all of them on one worker (a file not in it counts as their mean). Files go longest
// first, each onto the shard with the least time so far, so every shard gets the same files
// whoever asks.
//
//   node scripts/test-shard.mjs <shard> <count> [more vitest options]
//   node scripts/test-shard.mjs --list <shard> <count>   (prints the shard's files and seconds)
//   node scripts/test-shard.mjs --measure                (runs every file on one worker and
//                                                         writes test-times.json anew)
import { spawnSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..');
const TIMES = join(ROOT, 'test-times.json');

function testFiles(dir = join(ROOT, 'src')) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const path = join(dir, e.name);
    if (e.isDirectory()) return testFiles(path);
    return e.name.endsWith('.test.ts') ? [relative(ROOT, path).split(sep).join('/')] : [];
  });
}

// The files of each of `count` shards, from the measured seconds of each file.
export function shards(files, times, count) {
  const known = files.map((f) => times[f]).filter((t) => typeof t === 'number');
  const mean = known.length ? known.reduce((a, b) => a + b, 0) / known.length : 1;
  const weight = (f) => (typeof times[f] === 'number' ? times[f] : mean);
  const order = [...files].sort((a, b) => weight(b) - weight(a) || (a < b ? -1 : a > b ? 1 : 0));
  const out = Array.from({ length: count }, () => ({ files: [], seconds: 0 }));
  for (const f of order) {
    let least = 0;
    for (let i = 1; i < count; i++) if (out[i].seconds < out[least].seconds) least = i;
    out[least].files.push(f);
    out[least].seconds += weight(f);
  }
  return out;
}

function vitest(args) {
  const program = join(ROOT, 'node_modules', 'vitest', 'vitest.mjs');
  return spawnSync(process.execPath, [program, 'run', ...args], { cwd: ROOT, stdio: 'inherit' }).status ?? 1;
}

function main(args) {
  if (args[0] === '--measure')
    return vitest(['--maxWorkers=1', '--reporter=default', '--reporter=./scripts/test-times.mjs', ...args.slice(1)]);
  const listOnly = args[0] === '--list';
  if (listOnly) args = args.slice(1);
  const [shard, count] = args.slice(0, 2).map(Number);
  if (!(count >= 1 && shard >= 1 && shard <= count)) {
    console.error('usage: test-shard.mjs <shard> <count> [vitest options]');
    return 2;
  }
  const times = JSON.parse(readFileSync(TIMES, 'utf8'));
  const mine = shards(testFiles().sort(), times, count)[shard - 1];
  if (listOnly) {
    console.log(`${mine.files.length} files, ${Math.round(mine.seconds)} s measured`);
    console.log(mine.files.join('\n'));
    return 0;
  }
  return mine.files.length === 0 ? 0 : vitest([...args.slice(2), ...mine.files]);
}

process.exitCode = main(process.argv.slice(2));
