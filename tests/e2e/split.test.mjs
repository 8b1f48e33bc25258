// The end-to-end run is split: one ctest entry a file, each with its own time limit, and
// kits that run at the same time share no port and no folder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { basename, dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startKit } from './support/kit.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));

test('every end-to-end file is a ctest entry of its own with a time limit', () => {
  const listing = JSON.parse(
    // Every test's command and environment: over the default 1 MiB once the build's path is long.
    execFileSync(process.env.QUARVEN_CTEST, ['--show-only=json-v1'], {
      cwd: process.env.QUARVEN_BUILD_DIR,
      encoding: 'utf8',
      maxBuffer: 256 * 1024 * 1024,
    }),
  );
  const entries = listing.tests.filter((t) => t.name.startsWith('e2e_'));
  const files = readdirSync(HERE).filter((f) => f.endsWith('.test.mjs'));
  assert.deepEqual(entries.map((t) => t.name).sort(), files.map((f) => `e2e_${basename(f, '.test.mjs')}`).sort());
  for (const t of entries) {
    const run = t.command.filter((part) => part.endsWith('.test.mjs'));
    assert.deepEqual(run.map((part) => basename(part)), [`${t.name.slice(4)}.test.mjs`], t.name);
    const timeout = t.properties.find((p) => p.name === 'TIMEOUT')?.value;
    assert.ok(timeout > 0 && timeout <= 600, `${t.name} has the time limit ${timeout}`);
  }
});

test('two kits at once share no port and no folder', async () => {
  const kits = await Promise.all([startKit(), startKit()]);
  try {
    const [a, b] = kits;
    const port = (url) => new URL(url).port;
    assert.notEqual(port(a.address), port(b.address));
    assert.notEqual(a.dataDir, b.dataDir);
    const ports = (kit) => Object.values(kit.services).map((s) => port(s.url));
    assert.deepEqual(ports(a).filter((p) => ports(b).includes(p)), []);
    // Both programs answer their own pages at the same time.
    const answers = await Promise.all(
      kits.map(async (kit) => {
        const { page } = await kit.openPage();
        const settings = await page.evaluate(() => window.__quarvenTest.callCommand('get_settings'));
        await page.close();
        return settings.memoryMb;
      }),
    );
    assert.deepEqual(answers, [4096, 4096]);
  } finally {
    await Promise.all(kits.map((kit) => kit.close()));
  }
});
