// The program in browser-bridge mode, driven by Debian's Chromium through playwright-core.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, chmodSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(join(process.env.QUARVEN_FRONTEND_DIR, 'package.json'));
const { chromium } = require('playwright-core');

const exe = process.env.QUARVEN_E2E_EXE;
let root, program, address, browser;

function waitForAddress(child) {
  return new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('no address printed: ' + out)), 20000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64}/);
      if (m) {
        clearTimeout(timer);
        resolve(m[0]);
      }
    });
    child.on('exit', (code) => reject(new Error(`exited with ${code}: ${out}`)));
  });
}

before(async () => {
  root = mkdtempSync(join(tmpdir(), 'quarven-e2e-'));
  mkdirSync(join(root, 'config'));
  mkdirSync(join(root, 'run'));
  chmodSync(join(root, 'run'), 0o700);
  const env = { ...process.env, XDG_CONFIG_HOME: join(root, 'config'), XDG_RUNTIME_DIR: join(root, 'run') };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  program = spawn(exe, ['--browser'], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  address = await waitForAddress(program);
  browser = await chromium.launch({ executablePath: '/usr/lib/chromium/chromium', headless: true, args: ['--no-sandbox'] });
});

after(async () => {
  await browser?.close();
  if (program && program.exitCode === null) {
    const ended = new Promise((r) => program.on('exit', r));
    program.kill('SIGTERM');
    await ended;
  }
  rmSync(root, { recursive: true, force: true });
});

async function openPage() {
  const page = await browser.newPage();
  const problems = [];
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push(m.text());
  });
  page.on('pageerror', (e) => problems.push(String(e)));
  await page.goto(address);
  await page.waitForFunction(() => document.getElementById('app')?.childElementCount > 0 && window.__quarvenTest);
  return { page, problems };
}

test('the page loads with no console error', async () => {
  const { page, problems } = await openPage();
  assert.equal(await page.title(), 'Quarven Launcher');
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('main')).display), 'flex');
  await page.waitForTimeout(500);
  assert.deepEqual(problems, []);
  await page.screenshot({ path: join(root, 'page.png') });
  await page.close();
});

test('a command round-trips and an unknown one shows the not-ready text', async () => {
  const { page } = await openPage();
  const settings = await page.evaluate(() => window.__quarvenTest.callCommand('get_settings'));
  assert.equal(settings.memoryMb, 4096);
  assert.equal(settings.keepLauncherOpen, true);
  assert.equal(settings.lastVersion, null);
  const failure = await page.evaluate(() =>
    window.__quarvenTest.callCommand('no_such_command').then(
      () => null,
      (e) => ({ name: e.name, message: e.message, command: e.command, text: window.__quarvenTest.errorText(e) }),
    ),
  );
  assert.deepEqual(failure, {
    name: 'ApiError',
    message: "The launcher backend isn't ready for this yet (no_such_command).",
    command: 'no_such_command',
    text: "The launcher backend isn't ready for this yet (no_such_command).",
  });
  await page.close();
});

test('an event emitted by the back end reaches a listenEvent listener', async () => {
  const { page } = await openPage();
  const heard = await page.evaluate(async () => {
    const t = window.__quarvenTest;
    const got = [];
    const off = await t.listenEvent('e2e://ping', (p) => got.push(p));
    await t.callCommand('e2e_emit', { event: 'e2e://ping', payload: { n: 1 } });
    for (let i = 0; i < 50 && got.length === 0; i++) await new Promise((r) => setTimeout(r, 100));
    off();
    await t.callCommand('e2e_emit', { event: 'e2e://ping', payload: { n: 2 } });
    await new Promise((r) => setTimeout(r, 300));
    return got;
  });
  assert.deepEqual(heard, [{ n: 1 }]);
  await page.close();
});

test('a page without the token gets nothing', async () => {
  const page = await browser.newPage();
  const res = await page.goto(address.replace(/token=.*/, 'token=nope'));
  assert.equal(res.status(), 403);
  await page.close();
});
