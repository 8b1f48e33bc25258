// A Vitest reporter that writes test-times.json: the seconds each test file took, its import
// (with the transforms it was the first to need), set-up and tests together, for the shards of
// scripts/test-shard.mjs.
import { writeFileSync } from 'node:fs';
import { dirname, join, relative, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..');

export default class TestTimes {
  times = {};

  onTestModuleEnd(module) {
    const d = module.diagnostic();
    const ms = d.environmentSetupDuration + d.prepareDuration + d.collectDuration + d.setupDuration + d.duration;
    this.times[relative(ROOT, module.moduleId).split(sep).join('/')] = Math.round(ms / 100) / 10;
  }

  onTestRunEnd() {
    const sorted = Object.fromEntries(Object.entries(this.times).sort(([a], [b]) => (a < b ? -1 : 1)));
    writeFileSync(join(ROOT, 'test-times.json'), JSON.stringify(sorted, null, 1) + '\n');
  }
}
