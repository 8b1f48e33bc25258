// The resource cards of a running server's dashboard in Chromium: sign-in, the server list
// and the stats scripted, the stats history growing by one sample a call.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startKit, emit, shot, answerSignedIn } from './support/kit.mjs';

const ALEX = { id: '069a79f444e94726a5befca90e38aaf5', name: 'Alex' };
const MB = 1024 * 1024;
const GB = 1024 * MB;
const LOBBY = {
  id: 'lobby',
  name: 'Lobby',
  loader: 'paper',
  mc: '1.21.4',
  ramMb: 4096,
  port: 25565,
  status: 'running',
  players: [],
  eulaAccepted: true,
  public: false,
};

let kit;

before(async () => {
  kit = await startKit();
});

after(async () => {
  await kit?.close();
});

// The back end's stats: each call adds a sample to the history; until `release` every answer
// waits; `fill` completes the history to 150 samples; `hot` turns memory and TPS bad.
function statsSource() {
  const startedAt = Date.now() - 65 * 60_000;
  const history = [];
  const sample = (t, i) => ({ t, ramBytes: (1.5 + Math.sin(i / 14) / 2) * GB, cpu: 8 + 6 * Math.sin(i / 9) });
  const source = { hot: false, fill: false, released: false };
  const gate = new Promise((resolve) => (source.release = () => ((source.released = true), resolve())));
  source.answer = () => {
    const t = Date.now();
    if (source.fill) while (history.length < 149) history.unshift(sample((history[0]?.t ?? t) - 2000, history.length));
    history.push(sample(t, history.length));
    while (history.length > 150) history.shift();
    const ok = {
      id: 'lobby',
      pid: 4242,
      startedAt,
      ramMaxMb: 4096,
      ramBytes: source.hot ? 3.9 * GB : 1.5 * GB,
      cpu: 6.5,
      worldBytes: 212 * MB,
      ...(source.hot ? { tps: 16.4, mspt: 61.2, perfAt: t - 30_000 } : { tps: 19.98, mspt: 8.4, perfAt: t - 120_000 }),
      history: [...history],
    };
    return source.released ? { ok } : { until: gate, ok };
  };
  return source;
}

const chartPoints = (page, name) => page.getByRole('img', { name }).locator('polyline').getAttribute('points');
const MEMORY_CHART = 'Memory used, last 5 minutes';
const CPU_CHART = 'CPU, last 5 minutes';

test('a running server: dashes, then the cards and growing charts, hot and lagging, gone when it stops', async () => {
  const stats = statsSource();
  const { page, problems, commands } = await kit.openPage((c) => {
    answerSignedIn(c, ALEX);
    c.answer('list_versions', { ok: { recommended: ['1.21.4'], versions: [{ mc: '1.21.4', installed: true }], instances: [] } });
    c.answer('get_settings', { ok: { lastVersion: '1.21.4' } });
    c.answer('servers_custom', { ok: [] });
    c.answer('playit_status', { ok: { supported: true, linked: false, linking: false, agent: 'off' } });
    c.answer('hosting_list', { ok: [LOBBY] });
    c.answer('hosting_console', { ok: [] });
    c.answer('hosting_stats_all', { ok: [] });
    c.answer('hosting_stats', { by: stats.answer });
  });
  await page.locator('[data-screen="home"]').waitFor();
  await page.keyboard.press('Control+5');
  await page.getByRole('button', { name: 'Open Lobby' }).click();
  const cards = page.locator('[data-resources]');
  await cards.waitFor();
  await commands.waitForCalls('hosting_stats');
  assert.deepEqual(commands.callsOf('hosting_stats')[0], { id: 'lobby' });

  // Before the first answer: dashes everywhere and the TPS hint.
  const figures = () => cards.locator('[data-figure]').allTextContents();
  assert.deepEqual(await figures(), ['—', '—', '—', '—', '—']);
  assert.equal(await cards.locator('[data-res="tps"] [data-line]').textContent(), 'Run tps in the console to measure it.');
  await page.waitForTimeout(300);
  await shot(page, 'servers-resources-waiting');

  // Two answers or more: a short line at the right end of both charts.
  stats.release();
  await commands.waitForAnswers('hosting_stats', 2);
  await page.locator('[data-res="uptime"] [data-figure]', { hasText: '1h 5m' }).waitFor();
  await page.waitForFunction((name) => document.querySelector(`svg[aria-label="${name}"] polyline`)?.getAttribute('points')?.split(' ').length >= 2, MEMORY_CHART);
  for (const name of [MEMORY_CHART, CPU_CHART]) {
    const points = (await chartPoints(page, name)).split(' ');
    assert.ok(Number(points[0].split(',')[0]) > 190, points.join(' '));
    assert.match(points.at(-1), /^200\.0,\d+\.\d$/);
  }
  assert.deepEqual(await figures(), ['1.5 GB / 4 GB', '6.5%', '1h 5m', '212.0 MB', '20.0']);
  assert.equal(await cards.locator('[data-res="tps"] [data-line]').textContent(), '8.4 ms per tick · Measured 2 minutes ago');
  await page.waitForTimeout(300);
  await shot(page, 'servers-resources-short');

  // A full history spans the box; memory near its limit and slow ticks show as such.
  stats.fill = true;
  stats.hot = true;
  await page.waitForFunction((name) => document.querySelector(`svg[aria-label="${name}"] polyline`)?.getAttribute('points')?.split(' ').length === 150, CPU_CHART);
  for (const name of [MEMORY_CHART, CPU_CHART]) {
    const points = (await chartPoints(page, name)).split(' ');
    assert.equal(points.length, 150);
    assert.match(points[0], /^0\.0,/);
    assert.match(points[149], /^200\.0,/);
  }
  assert.equal(await cards.locator('[data-res="ram"] [data-bar].hot').count(), 1);
  assert.equal(await cards.locator('[data-res="tps"] [data-figure].lag').textContent(), '16.4');
  await page.waitForTimeout(500);
  await shot(page, 'servers-resources-full-hot');

  // Stopped: the cards go and the requests end.
  await emit(page, 'hosting://state', { id: 'lobby', status: 'stopped', players: [], error: null });
  await cards.waitFor({ state: 'detached' });
  const asked = commands.callsOf('hosting_stats').length;
  await page.waitForTimeout(4500);
  assert.equal(commands.callsOf('hosting_stats').length, asked);
  assert.deepEqual(problems, []);
  await page.close();
});
