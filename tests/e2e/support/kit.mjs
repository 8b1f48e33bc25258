// The end-to-end kit: the program's test build in browser-bridge mode with a fresh data folder,
// every outside service of the endpoints table pointed at a loopback fake, Debian's Chromium
// driving the page, a script that answers chosen commands in place of the back end, events
// through the test build's e2e_emit, and screenshots for a person to look at.
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createServer } from 'node:net';
import { FakeService } from './fake_service.mjs';

const require = createRequire(join(process.env.QUARVEN_FRONTEND_DIR, 'package.json'));
const { chromium } = require('playwright-core');

const HERE = dirname(fileURLToPath(import.meta.url));
const FIXTURES = join(HERE, '..', 'fixtures');

// The names of the endpoints table (QUARVEN_URL_<NAME>) the kit sets; a test compares them
// with the program's own table.
export const SERVICE_NAMES = [
  'LAUNCHER_SERVICE', 'MOJANG_META', 'MOJANG_LIBRARIES', 'MOJANG_ASSETS', 'MODRINTH',
  'MODRINTH_CDN', 'MICROSOFT_LOGIN', 'XBOX_USER_AUTH', 'XBOX_XSTS', 'MINECRAFT_SERVICES',
  'MOJANG_SESSION', 'MOJANG_TEXTURES', 'SKIN_SERVICE_1', 'SKIN_SERVICE_2',
  'MCSRVSTAT',
  'CURSEFORGE_CDN', 'CURSEFORGE_SITE', 'CURSEFORGE_PAGES',
  'FABRIC_META', 'QUILT_META', 'FORGE_MAVEN', 'NEOFORGE_MAVEN',
  'FORGE_PROMOTIONS', 'QUARVEN_SITE', 'PAPERMC', 'PURPUR', 'TEBEX_CHECKOUT', 'PLAYIT_API',
  'PLAYIT_SITE',
];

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
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`exited with ${code}: ${out}`));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Answers chosen commands of the page in place of the back end and passes the others on;
// logs every call. An answer is {ok: value}, {error: text} (with {code: its code} where the
// back end gives one), either with {delay: ms} or
// {until: a promise the test settles}, or {by: a function of the call's arguments giving such
// an answer}; a list of answers is used in order, its last one then repeating.
class CommandScript {
  constructor() {
    this.answers = new Map();
    this.log = [];
  }

  answer(cmd, ...answers) {
    this.answers.set(cmd, answers);
  }

  callsOf(cmd) {
    return this.log.filter((c) => c.cmd === cmd).map((c) => c.args);
  }

  // The arguments of cmd's calls once there are `count` of them. As long as Playwright's own
  // waits: a loaded machine can take seconds for a click to reach the back end.
  async waitForCalls(cmd, count = 1, timeout = 30000) {
    const end = Date.now() + timeout;
    while (this.callsOf(cmd).length < count) {
      if (Date.now() > end) throw new Error(`${count} call(s) of ${cmd} expected; the page called ${this.log.map((c) => c.cmd).join(', ')}`);
      await sleep(25);
    }
    return this.callsOf(cmd);
  }

  // As waitForCalls, once `count` of them have also been answered: what the back end wrote for
  // them is then on disk.
  async waitForAnswers(cmd, count = 1, timeout = 30000) {
    const end = Date.now() + timeout;
    const answered = () => this.log.filter((c) => c.cmd === cmd && c.answered).length;
    while (answered() < count) {
      if (Date.now() > end) throw new Error(`${count} answer(s) to ${cmd} expected; ${answered()} came`);
      await sleep(25);
    }
    return this.callsOf(cmd);
  }

  // The page's calls reach the script through a binding in place of its fetch of /invoke:
  // intercepting the page's requests instead would route every asset through this process
  // and cost seconds of processor time each page load.
  async attach(page) {
    await page.exposeBinding('__e2eCommand', async (_source, cmd, args) => {
      const call = { cmd, args: args ?? undefined, answered: false };
      const index = this.log.push(call) - 1;
      const list = this.answers.get(cmd);
      if (!list?.length) return { index };
      const next = list.length > 1 ? list.shift() : list[0];
      const answer = next.by ? next.by(args ?? {}) : next;
      if (answer.delay) await sleep(answer.delay);
      if (answer.until) await answer.until;
      call.answered = true;
      const failed = answer.code ? { error: answer.error, code: answer.code } : { error: answer.error };
      return { index, body: JSON.stringify('error' in answer ? failed : { ok: answer.ok ?? null }) };
    });
    await page.exposeBinding('__e2eAnswered', (_source, index) => {
      if (this.log[index]) this.log[index].answered = true;
    });
    // A link the page opens beside itself is logged as a call of "window.open"; the tab it
    // would open stays closed (it would reach outside the loopback).
    await page.exposeBinding('__e2eOpened', (_source, url) => {
      this.log.push({ cmd: 'window.open', args: { url }, answered: true });
    });
    await page.addInitScript(() => {
      window.open = (url) => {
        window.__e2eOpened(String(url));
        return null;
      };
    });
    await page.addInitScript(() => {
      const real = window.fetch.bind(window);
      window.fetch = async (input, init) => {
        const url = new URL(typeof input === 'string' ? input : input.url, location.href);
        if (url.pathname !== '/invoke' || typeof init?.body !== 'string') return real(input, init);
        const { cmd, args } = JSON.parse(init.body);
        const { index, body } = await window.__e2eCommand(cmd, args);
        if (body !== undefined) return new Response(body, { status: 200, headers: { 'Content-Type': 'application/json' } });
        try {
          const res = await real(input, init);
          const text = await res.text();
          return new Response(text, { status: res.status, statusText: res.statusText, headers: res.headers });
        } finally {
          window.__e2eAnswered(index);
        }
      };
    });
  }
}

const SEEN_STORAGE = { 'quarven.tour.done': '1', 'quarven.whatsnew.launcher': '9999' };

// The page's own settings as the program keeps them in the data folder.
export const PAGE_SETTINGS = 'page-settings.json';

// `env` adds to the program's environment.
export async function startKit({ env: extraEnv = {} } = {}) {
  const services = {};
  for (const name of SERVICE_NAMES)
    services[name] = await new FakeService(name, { fixtures: join(FIXTURES, name.toLowerCase()) }).start();

  const root = mkdtempSync(join(tmpdir(), 'quarven-e2e-'));
  const config = join(root, 'config');
  mkdirSync(config);
  mkdirSync(join(root, 'run'));
  chmodSync(join(root, 'run'), 0o700);
  // The program's home is the kit's too, so it never looks into this machine's own game
  // folders; a test lays other launchers' folders out under kit.home.
  const home = join(root, 'home');
  mkdirSync(join(home, '.local', 'share'), { recursive: true });
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, '.local', 'share'),
    XDG_CONFIG_HOME: config,
    XDG_RUNTIME_DIR: join(root, 'run'),
  };
  for (const key of Object.keys(env)) if (key.startsWith('QUARVEN_URL_')) delete env[key];
  for (const [name, service] of Object.entries(services)) env[`QUARVEN_URL_${name}`] = service.url;
  Object.assign(env, extraEnv);
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;

  const deadProxy = createServer((socket) => socket.destroy());
  await new Promise((resolve) => deadProxy.listen(0, '127.0.0.1', resolve));
  let program;
  let ended;
  const launch = () => {
    program = spawn(process.env.QUARVEN_E2E_EXE, ['--browser'], { env, stdio: ['ignore', 'pipe', 'inherit'] });
    ended = new Promise((resolve) => program.on('exit', (code) => resolve(code)));
    return waitForAddress(program);
  };
  const dataDir = join(config, 'QuarvenLauncher');
  let browser;
  try {
    let address = await launch();
    // Everything but the loopback goes to a proxy that drops every connection, so it fails
    // without touching the network (Chromium never proxies the loopback).
    // Debian's headless shell: the same engine without the full browser's own interface pages
    // and processes, which about doubled the processor time of a test.
    browser = await chromium.launch({
      executablePath: '/usr/lib/chromium/chromium-headless-shell',
      headless: true,
      args: ['--no-sandbox', `--proxy-server=http://127.0.0.1:${deadProxy.address().port}`],
    });
    return {
      services,
      get address() {
        return address;
      },
      dataDir,
      home,
      browser,
      // Settles with the exit code once the program (or what it restarted into) has ended.
      get ended() {
        return ended;
      },

      // Ends the program and starts it again on the same data folder; pages opened after
      // this reach the new one, at its new address.
      async restart() {
        if (program.exitCode === null) {
          program.kill('SIGTERM');
          await ended;
        }
        address = await launch();
        return address;
      },

      // A page of the program, loaded; its commands pass through a fresh script, which
      // `fillScript` may fill before the page starts. Requests for anything but the loopback
      // fail and are listed in `outside` (a test answers the ones it expects by routes of
      // its own). `beforeLoad(page)` runs just before the page loads (to install a clock).
      // `storage` becomes the page's own settings in the data folder before it loads; by
      // default the guided tour and what's new count as seen, so they don't cover the page.
      // `storage: null` leaves them as the program keeps them; `oldStorage` instead leaves the
      // data folder without them and puts these in the browser's storage, as an older page
      // kept them. `permissions` are granted to the page. `reducedMotion: 'reduce'` opens it as
      // for a player whose system asks for less motion.
      async openPage(fillScript, { beforeLoad, storage = SEEN_STORAGE, oldStorage, permissions, reducedMotion } = {}) {
        mkdirSync(dataDir, { recursive: true });
        const record = join(dataDir, PAGE_SETTINGS);
        if (oldStorage) {
          rmSync(record, { force: true });
        } else if (storage !== null) {
          writeFileSync(record + '.kit', JSON.stringify(storage));
          renameSync(record + '.kit', record);
        }
        const page = await browser.newPage({ viewport: { width: 1180, height: 740 }, ...(reducedMotion ? { reducedMotion } : {}) });
        // Beside the other tests a loaded machine can take longer than Playwright's 30 s for one
        // step; a step that never comes still fails.
        page.setDefaultTimeout(60000);
        if (permissions) await page.context().grantPermissions(permissions, { origin: new URL(address).origin });
        const problems = [];
        const outside = [];
        page.on('console', (m) => {
          if (m.type() === 'error') problems.push(m.text());
        });
        page.on('pageerror', (e) => problems.push(String(e)));
        page.on('requestfailed', (request) => {
          const url = new URL(request.url());
          if (!['data:', 'blob:'].includes(url.protocol) && url.hostname !== '127.0.0.1') outside.push(request.url());
        });
        if (oldStorage)
          await page.addInitScript((items) => {
            if (sessionStorage.getItem('e2e.seeded')) return;
            sessionStorage.setItem('e2e.seeded', '1');
            for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
          }, oldStorage);
        const commands = new CommandScript();
        await commands.attach(page);
        fillScript?.(commands);
        await beforeLoad?.(page);
        await page.goto(address);
        await page.waitForFunction(() => document.getElementById('app')?.childElementCount > 0 && window.__quarvenTest);
        return { page, problems, commands, outside };
      },

      async close() {
        await browser?.close();
        if (program.exitCode === null) {
          const ended = new Promise((r) => program.on('exit', r));
          program.kill('SIGTERM');
          await ended;
        }
        await Promise.all(Object.values(services).map((s) => s.stop()));
        deadProxy.close();
        rmSync(root, { recursive: true, force: true });
      },
    };
  } catch (e) {
    await browser?.close();
    program.kill('SIGKILL');
    deadProxy.close();
    await Promise.all(Object.values(services).map((s) => s.stop()));
    rmSync(root, { recursive: true, force: true });
    throw e;
  }
}

// Makes the back end emit an event through the test build's e2e_emit command.
export function emit(page, event, payload) {
  return page.evaluate(([e, p]) => window.__quarvenTest.callCommand('e2e_emit', { event: e, payload: p }), [event, payload]);
}

// Sends an event until the page shows it took it (`taken`, a page function of `arg`): on a busy
// machine the page may still be subscribing when the first one goes out. A repeated event must
// change nothing.
export async function emitUntil(page, event, payload, taken, arg) {
  for (let tries = 0; tries < 30; tries++) {
    await emit(page, event, payload);
    if (await page.waitForFunction(taken, arg, { timeout: 1000 }).then(() => true, () => false)) return;
  }
  await page.waitForFunction(taken, arg);
}

// Saves a screenshot under build/e2e-shots/ for a person to look at.
export async function shot(page, name) {
  const dir = process.env.QUARVEN_E2E_SHOTS;
  if (!dir) throw new Error('QUARVEN_E2E_SHOTS is not set');
  mkdirSync(dir, { recursive: true });
  const path = join(dir, `${name}.png`);
  await page.screenshot({ path });
  return path;
}

// Scripts the sign-in commands so the page starts signed in as `player`, alone or among
// `accounts`.
export function answerSignedIn(commands, player, accounts = [player]) {
  commands.answer('auth_status', { ok: { configured: true, loggedIn: true, profile: player } });
  commands.answer('accounts_list', { ok: { active: player.id, accounts } });
  commands.answer('player_skin', { ok: null });
}

// The page's English: `texts` for each key, and for each [key, count] row of `plurals` the row
// with its text, [key, count, text].
export async function pageTexts(page, keys, plurals = []) {
  return page.evaluate(
    ([names, rows]) => {
      const { tr } = window.__quarvenTest;
      return {
        texts: Object.fromEntries(names.map((k) => [k, tr(k)])),
        plurals: rows.map(([k, count]) => [k, count, tr(k, { count })]),
      };
    },
    [keys, plurals],
  );
}

// A PNG (its bytes, or Base64 text) decoded by the page: {width, height, px}, px the RGBA bytes
// row by row.
export async function pngPixels(page, png) {
  const data = typeof png === 'string' ? png : png.toString('base64');
  return page.evaluate(async (b64) => {
    const image = new Image();
    image.src = `data:image/png;base64,${b64}`;
    await image.decode();
    const canvas = document.createElement('canvas');
    [canvas.width, canvas.height] = [image.width, image.height];
    const ctx = canvas.getContext('2d');
    ctx.drawImage(image, 0, 0);
    return { width: canvas.width, height: canvas.height, px: [...ctx.getImageData(0, 0, canvas.width, canvas.height).data] };
  }, data);
}

// The element's screenshot read back: `ink`, the share of its pixels unlike the background (its
// top-left pixel); `top`, the first row holding such a pixel, as a share of the height; and,
// given a colour [r, g, b], `near`, how many pixels lie close to it.
export async function canvasInk(page, locator, colour) {
  const { width, height, px } = await pngPixels(page, await locator.screenshot());
  const far = (i, [r, g, b], limit) => Math.abs(px[i] - r) + Math.abs(px[i + 1] - g) + Math.abs(px[i + 2] - b) > limit;
  const background = [px[0], px[1], px[2]];
  let ink = 0;
  let near = 0;
  let top = -1;
  for (let i = 0; i < px.length; i += 4) {
    if (far(i, background, 30)) {
      ink++;
      if (top < 0) top = Math.floor(i / 4 / width);
    }
    if (colour && !far(i, colour, 60)) near++;
  }
  return { ink: ink / (px.length / 4), near, top: top < 0 ? 1 : top / height };
}

// Files dragged from the desktop over the page (`drop` false: they only hover), as the
// browser reports them: `files` are [{name, data (text or bytes)}].
export async function dragFiles(page, files, { drop = true } = {}) {
  const list = files.map((f) => ({ name: f.name, b64: Buffer.from(f.data).toString('base64') }));
  await page.evaluate(
    ([items, dropping]) => {
      const transfer = new DataTransfer();
      for (const { name, b64 } of items) transfer.items.add(new File([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], name));
      const types = dropping ? ['dragenter', 'dragover', 'drop'] : ['dragenter', 'dragover'];
      for (const type of types) document.body.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: transfer }));
    },
    [list, drop],
  );
}

// What the program holds of files the browser sent it: the names under its uploads folder.
export function uploadsLeft(dataDir) {
  const root = join(dataDir, 'uploads');
  if (!existsSync(root)) return [];
  // The program may remove a file's folder between the two reads: it then holds nothing there.
  const names = (dir) => {
    try {
      return readdirSync(dir);
    } catch (e) {
      if (e.code === 'ENOENT') return [];
      throw e;
    }
  };
  return names(root).flatMap((id) => names(join(root, id)));
}

// Waits until `done()` holds (on a loaded machine, as long as Playwright's own waits); fails
// saying `what` when it never does.
export async function until(done, what = 'a condition', timeout = 30000) {
  const end = Date.now() + timeout;
  while (!(await done())) {
    if (Date.now() > end) throw new Error(`never came: ${what}`);
    await sleep(50);
  }
}

// The version list of one installed standard version, `mc`.
export function oneVersion(mc = '1.21.4') {
  return { recommended: [mc], quarvenVersion: '2.3.0', versions: [{ mc, quarvenFile: `quarven-2.3.0+${mc}.jar`, installed: true }], instances: [] };
}

// Scripts a start on Home signed in as `player` with `mc` chosen: the version list, the last
// version, a public profile and no servers of the player's own.
export function answerHome(commands, player, mc = '1.21.4') {
  answerSignedIn(commands, player);
  commands.answer('list_versions', { ok: oneVersion(mc) });
  commands.answer('get_settings', { ok: { lastVersion: mc } });
  commands.answer('me_get', { ok: { public: true, name: player.name } });
  commands.answer('servers_custom', { ok: [] });
}
