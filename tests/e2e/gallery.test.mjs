// The gallery in Chromium: presets, HUD themes and crosshairs asked by path, a search, the
// tiles' drawn HUD previews, copying a link, the detail dialog of each kind with a like and a
// report, the creator dialog and its profile link, home's gallery row, and the English texts.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startKit, shot, answerSignedIn, pageTexts, pngPixels } from './support/kit.mjs';

const ALEX = { id: '069a79f444e94726a5befca90e38aaf5', name: 'Alex' };
const KAI_ID = '8667ba71b85a4004af54457a9734eed7';
const HOUR = 3600_000;
const NOW = Date.now();

const NEON = { theme: 'Neon', background: '#FF203040', text: '#FFFFFFFF', accent: '#FF00E5FF', flags: ['accent bars'] };
const item = (id, kind, title, extra = {}) => ({
  id,
  kind,
  title,
  author: 'Kai',
  authorUuid: KAI_ID,
  created: new Date(NOW - id * HOUR).toISOString(),
  url: `https://quarven.net/g/${id}`,
  likes: 4,
  downloads: 20 + id,
  applies: id,
  ...extra,
});
const ITEMS = {
  preset: [
    item(1, 'preset', 'Calm PvP', { description: 'Quiet HUD, zoom on C.', preview: { changed: 7, hud: { ...NEON, flags: ['rainbow accent'] } } }),
    item(2, 'preset', 'Bare Bones', { preview: { changed: 1 }, likes: 0 }),
  ],
  theme: [
    item(11, 'theme', 'Neon Nights', { preview: NEON }),
    item(12, 'theme', 'Glass', {
      preview: {
        theme: 'Glass',
        look: { panel: true, background: '#A0FFFFFF', gradient: '#40000000', border: 'GLOW', borderColor: '#FF66CCFF', corners: 'SOFT', shadow: true, padding: 3, panelShadow: 'SOFT' },
      },
    }),
  ],
  crosshair: [
    item(21, 'crosshair', 'Dot Plus', { preview: { rows: ['.......', '...#...', '...#...', '.#####.', '...#...', '...#...'], color: '#FF55FFFF', size: 7 } }),
    item(22, 'crosshair', 'Ring', { preview: { rows: ['.###.', '#...#', '#...#', '#...#', '.###.'], color: 'FFFFFF00', size: 5 } }),
  ],
};
const KAI = { name: 'Kai', uuid: KAI_ID, badges: ['popular', { id: 'loved' }], totals: { downloads: 1400, applies: 310, likes: 88, items: 6 }, items: [...ITEMS.theme, ...ITEMS.crosshair] };

let kit;

before(async () => {
  kit = await startKit();
  const service = kit.services.LAUNCHER_SERVICE;
  service.json('/v1/profile/Kai', { name: 'Kai', uuid: KAI_ID, bio: 'HUD themes, one neon glow at a time.' });
  // Home's gallery rows read the service itself.
  service.json('/v1/gallery', (req) => ({ status: 200, body: { items: ITEMS[new URL(req.url, 'http://x').searchParams.get('kind')]?.slice(0, 1) ?? [] } }));
});

after(async () => {
  await kit?.close();
});

// The gallery commands answered by path, as the service would through the back end.
function galleryAnswer({ path }) {
  const url = new URL(path, 'http://x');
  if (url.pathname === '/v1/gallery') {
    const q = (url.searchParams.get('q') ?? '').toLowerCase();
    const items = (ITEMS[url.searchParams.get('kind')] ?? []).filter((i) => !q || i.title.toLowerCase().includes(q) || i.preview?.theme?.toLowerCase().includes(q));
    return { ok: { items, total: items.length } };
  }
  if (url.pathname === '/v1/gallery/creator/Kai') return { ok: KAI };
  const id = Number(url.pathname.slice('/v1/gallery/'.length));
  const all = Object.values(ITEMS).flat();
  const found = all.find((i) => i.id === id);
  if (!found) return { error: 'Not found on the Quarven website.', code: 'not-found' };
  return { ok: { item: found, more: all.filter((i) => i.kind === found.kind && i.id !== id) } };
}

function signedIn(c) {
  answerSignedIn(c, ALEX);
  c.answer('list_versions', { ok: { recommended: ['1.21.4'], versions: [{ mc: '1.21.4', installed: true }], instances: [], quarvenVersion: '2.3.0' } });
  c.answer('me_get', { error: 'Not found on the Quarven website.', code: 'not-found' });
  c.answer('servers_custom', { ok: [] });
  c.answer('server_status', { ok: { reachable: false } });
  c.answer('gallery_get', { by: galleryAnswer });
  c.answer('gallery_like', { ok: { likes: 5, liked: true } });
  c.answer('gallery_report', { ok: null });
  c.answer('gallery_download', { ok: { downloads: 99 } });
}

// One pixel of an element as it shows, read from its screenshot.
async function pixelOf(page, locator, x, y) {
  const { width, px } = await pngPixels(page, await locator.screenshot());
  const i = (y * width + x) * 4;
  return [px[i], px[i + 1], px[i + 2]];
}

const settleMotion = (page) => page.waitForTimeout(450);
const dialog = (page) => page.getByRole('dialog');

async function openGallery() {
  const opened = await kit.openPage(signedIn);
  const { page } = opened;
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
  await page.locator('[data-screen="home"]').waitFor();
  await page.getByRole('button', { name: 'Gallery', exact: true }).first().click();
  await page.locator('[data-screen="gallery"] [data-item="1"]').waitFor();
  // Home's gallery card names its items as the gallery does: gone once its page has slid out.
  await page.locator('[data-screen="home"]').waitFor({ state: 'detached' });
  return opened;
}

test('gallery: presets, themes with drawn previews, a search, crosshairs and no match', async () => {
  const { page, commands, problems } = await openGallery();
  assert.deepEqual(commands.callsOf('gallery_get').map((a) => a.path), ['/v1/gallery?kind=preset&sort=new']);
  assert.equal(await page.locator('[data-count]').textContent(), '2 presets');
  await settleMotion(page);
  await shot(page, 'gallery-presets');

  await page.getByRole('tab', { name: 'HUD themes' }).click();
  const img = page.locator('[data-item="11"] img.hudpv');
  await img.waitFor();
  await page.waitForFunction(() => document.querySelector('[data-item="11"] img.hudpv')?.complete);
  assert.deepEqual(await img.evaluate((i) => [i.naturalWidth, i.naturalHeight, i.alt]), [250, 104, 'HUD theme']);
  // Inside the info panel, clear of its text: the panel's own colour.
  const [r, g, b] = await pixelOf(page, img, 69, 45);
  assert.ok(Math.abs(r - 0x20) + Math.abs(g - 0x30) + Math.abs(b - 0x40) < 12, `panel pixel ${[r, g, b]}`);
  await settleMotion(page);
  await shot(page, 'gallery-themes');

  const before = commands.callsOf('gallery_get').length;
  await page.getByRole('searchbox', { name: 'Search the gallery' }).fill('neon');
  await page.locator('[data-item="12"]').waitFor({ state: 'detached' });
  await page.waitForTimeout(400);
  assert.deepEqual(commands.callsOf('gallery_get').slice(before).map((a) => a.path), ['/v1/gallery?kind=theme&sort=new&q=neon']);

  await page.getByRole('tab', { name: 'Crosshairs' }).click();
  await page.locator('[data-empty]').waitFor();
  assert.equal(
    (await page.locator('[data-empty]').textContent()).replace(/\s+/g, ' ').trim(),
    'Nothing matches “neon” Try another word, or switch to Presets or HUD themes.',
  );
  await shot(page, 'gallery-no-match');
  await page.getByRole('searchbox', { name: 'Search the gallery' }).fill('');
  await page.locator('[data-item="21"]').waitFor();
  await settleMotion(page);
  await shot(page, 'gallery-crosshairs');
  assert.deepEqual(problems.filter((p) => !p.startsWith('Failed to load resource')), []);
  await page.close();
});

test('gallery: copy link, each kind in detail, like, report, the creator and the profile', async () => {
  const { page, commands } = await openGallery();
  await page.locator('[data-item="1"] [data-copy]').click();
  await page.locator('[data-item="1"] [data-copy]', { hasText: 'Copied' }).waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'https://quarven.net/g/1');
  assert.deepEqual(await commands.waitForCalls('gallery_download'), [{ id: '1' }]);

  await page.getByRole('button', { name: 'Open Calm PvP' }).click();
  await dialog(page).getByText('Comes with the Neon HUD theme.').waitFor();
  await dialog(page).locator('[data-more] [data-other="2"]').waitFor();
  await settleMotion(page);
  await shot(page, 'gallery-detail-preset');
  await dialog(page).getByRole('button', { name: 'Close', exact: true }).click();

  await page.getByRole('tab', { name: 'HUD themes' }).click();
  await page.getByRole('button', { name: 'Open Neon Nights' }).click();
  const stage = dialog(page).locator('[data-stage] img.hudpv');
  await stage.waitFor();
  assert.deepEqual(await stage.evaluate((i) => [i.width, i.height]), [500, 208]);
  await dialog(page).getByRole('button', { name: /^Like · / }).click();
  assert.deepEqual(await commands.waitForCalls('gallery_like'), [{ id: 11, like: true }]);
  await dialog(page).getByRole('button', { name: /^Remove like · 5 likes$/ }).waitFor();
  await dialog(page).getByRole('button', { name: 'Report', exact: true }).click();
  await dialog(page).getByRole('textbox').fill('broken');
  await dialog(page).getByRole('button', { name: 'Send report' }).click();
  assert.deepEqual(await commands.waitForCalls('gallery_report'), [{ id: 11, reason: 'broken' }]);
  await dialog(page).getByText('Reported. Thanks!').waitFor();
  await settleMotion(page);
  await shot(page, 'gallery-detail-theme');

  await dialog(page).locator('[data-author]').click();
  await page.locator('[role="dialog"] [data-badge="loved"]').waitFor();
  await settleMotion(page);
  assert.equal(await dialog(page).locator('h2').textContent(), 'Kai');
  await settleMotion(page);
  await shot(page, 'gallery-creator');
  await dialog(page).getByRole('button', { name: 'Profile', exact: true }).click();
  await page.locator('[data-screen="profile"]').waitFor();
  await page.close();

  const second = await openGallery();
  await second.page.getByRole('tab', { name: 'Crosshairs' }).click();
  await second.page.getByRole('button', { name: 'Open Dot Plus' }).click();
  await second.page.locator('[role="dialog"] [data-stage] svg.crosshair').waitFor();
  await settleMotion(second.page);
  await shot(second.page, 'gallery-detail-crosshair');
  await second.page.keyboard.press('Escape');
  await second.page.getByRole('button', { name: 'Publish yours' }).click();
  await second.page.locator('[data-publish-help] li').nth(2).waitFor();
  await settleMotion(second.page);
  await shot(second.page, 'gallery-publish-help');
  await second.page.close();
});

test("home's gallery row opens the same detail dialog", async () => {
  const { page } = await kit.openPage(signedIn);
  await page.locator('[data-block="gallery"] .open').first().waitFor();
  await page.locator('[data-block="gallery"] .open', { hasText: 'Neon Nights' }).click();
  await dialog(page).locator('[data-stage] img.hudpv').waitFor();
  assert.equal(await dialog(page).locator('h2').textContent(), 'Neon Nights');
  assert.equal(await dialog(page).locator('[data-author]').getAttribute('title'), "Open Kai's profile");
  await page.close();
});

test('a sheet of HUD looks: border styles, rainbow, gradient and shadows', async () => {
  const { page } = await kit.openPage(signedIn);
  const looks = [
    ...['OUTLINE', 'DOUBLE', 'LEFT_BAR', 'TOP_BAR', 'BOTTOM_LINE', 'GLOW'].map((border, i) => ({
      panel: true,
      background: '#C0182030',
      border,
      borderColor: '#FFFFAA00',
      borderWidth: i === 1 ? 2 : 0,
      corners: ['SQUARE', 'ROUNDED', 'SOFT', 'ROUND'][i % 4],
      shadow: true,
      padding: 3,
    })),
    { panel: true, background: '#C0000000', border: 'OUTLINE', accent: '#FFFF0000', borderColor: '#FFFF0000', rainbowAccent: true, rainbowText: true, accentBars: true, padding: 3, corners: 'ROUND' },
    { panel: true, background: '#E02A6FDB', gradient: '#E0101844', border: 'NONE', corners: 'SOFT', padding: 3, shadow: true },
    { panel: true, background: '#B0000000', panelShadow: 'SOFT', corners: 'ROUNDED', padding: 3 },
    { panel: true, background: '#B0000000', panelShadow: 'HARD', border: 'OUTLINE', borderColor: '#FF55FF55', padding: 4 },
  ];
  await page.evaluate((all) => {
    const t = window.__quarvenTest;
    const sheet = document.body.appendChild(document.createElement('div'));
    sheet.id = 'hud-sheet';
    sheet.style.cssText = 'position:fixed;inset:0;z-index:999;background:#0b0f1a;display:grid;grid-template-columns:repeat(4,260px);gap:8px;padding:10px';
    for (const look of all) {
      const img = sheet.appendChild(document.createElement('img'));
      img.src = t.hudPreviewUrl(t.drawHudPreview({ look }, { ariaLabel: look.border ?? 'look' }));
      img.width = 250;
    }
  }, looks);
  await page.waitForFunction(() => [...document.querySelectorAll('#hud-sheet img')].every((i) => i.complete && i.naturalWidth === 250));
  await shot(page, 'gallery-hud-looks');
  await page.close();
});

const ENGLISH = {
  'gallery.title': 'Gallery',
  'gallery.subtitle': 'Presets, HUD themes and crosshairs shared by other players. Open one to see it, copy its link and paste it in Quarven to load it.',
  'gallery.publish': 'Publish yours',
  'gallery.sort.label': 'Sort',
  'gallery.sort.new': 'Newest',
  'gallery.sort.liked': 'Most liked',
  'gallery.sort.appliedWeek': 'Most used this week',
  'gallery.sort.downloads': 'Most downloaded',
  'gallery.searchPlaceholder': 'Search by name, description or author',
  'gallery.tab.themes': 'HUD themes',
  'gallery.loadFailed': "Couldn't load the gallery",
  'gallery.noMatchHint': 'Try another word, or switch to {a} or {b}.',
  'gallery.openItem': 'Open {title}',
  'gallery.crosshairLabel': 'The {title} crosshair',
  'gallery.noPreview': 'No preview',
  'gallery.openProfile': "Open {name}'s profile",
  'gallery.openCreator': 'See everything {name} shared',
  'gallery.copyLink': 'Copy link',
  'gallery.linkCopied': 'Link copied',
  'gallery.linkCopiedText': 'Paste it in Quarven (settings > Paste code)',
  'gallery.copyFailed': "Couldn't copy the link. Your clipboard may be blocked.",
  'gallery.kind.theme': 'HUD theme',
  'gallery.kind.crosshair': 'Crosshair',
  'gallery.kind.preset': 'Preset',
  'gallery.like': 'Like',
  'gallery.unlike': 'Remove like',
  'gallery.likeFailed': "Couldn't save the like",
  'gallery.publishSubtitle': 'Share your setup with every Quarven player.',
  'gallery.step1Title': 'Make a share code in game',
  'gallery.step1Text': 'Open Quarven settings and press Copy code (for a preset or HUD theme), or copy the code in the Crosshair editor.',
  'gallery.step2Title': 'Publish it from your Quarven account',
  'gallery.step2Text': 'Sign in to your Quarven account, paste the code in the gallery section and give it a name.',
  'gallery.step3Title': 'Wait for approval',
  'gallery.step3Text': 'New items are checked first, then they show up here for everyone.',
  'gallery.gotIt': 'Got it',
  'gallery.detail.subtitle.preset': 'Preset shared on the Quarven gallery',
  'gallery.detail.more.preset': 'More presets',
  'gallery.detail.background': 'Background',
  'gallery.detail.text': 'Text',
  'gallery.detail.accent': 'Accent',
  'gallery.detail.shared': 'Shared {date}',
  'gallery.detail.comesWith': 'Comes with the {theme} HUD theme.',
  'gallery.detail.sharedBy': 'Shared by',
  'gallery.detail.how': 'Copy the link, then in game open Quarven settings and use Paste code to load it.',
  'gallery.detail.byWhen': 'by {name}, {when}',
  'gallery.creator.subtitle': 'Creator in the gallery',
  'gallery.creator.loadFailed': "Couldn't load this creator",
  'gallery.creator.none': "{name} hasn't shared anything in the gallery yet.",
  'gallery.creator.noItems': 'Nothing shared right now.',
  'gallery.creator.uploads': 'Shared',
  'gallery.creator.noBadges': 'No badges yet',
  'gallery.creator.website': 'Open on the website',
  'gallery.creator.profile': 'Profile',
  'gallery.creator.openFailed': "Couldn't open the page",
  'gallery.creator.badge.popular': 'Popular',
  'gallery.creator.badge.popularHint': 'Used by players 100 times or more',
  'gallery.creator.badge.loved': 'Loved',
  'gallery.creator.badge.lovedHint': '50 likes or more',
  'gallery.creator.badge.prolific': 'Prolific',
  'gallery.creator.badge.prolificHint': 'Shared 10 or more',
  'gallery.report.open': 'Report',
  'gallery.report.title': "What's wrong with it?",
  'gallery.report.placeholder': 'For example: offensive name, copied from someone else, broken',
  'gallery.report.hint': '{n} / 500 · goes to the Quarven team',
  'gallery.report.send': 'Send report',
  'gallery.report.sending': 'Sending…',
  'gallery.report.sent': 'Report sent',
  'gallery.report.sentText': 'Thanks! The Quarven team will take a look.',
  'gallery.report.failed': "Couldn't send the report",
  'gallery.report.done': 'Reported. Thanks!',
  'common.close': 'Close',
  'common.copied': 'Copied',
  'common.cancel': 'Cancel',
  'common.tryAgain': 'Try again',
};

// Keys with a form for one and one for more: [key, count, English].
const PLURALS = [
  ['gallery.count.preset', 1, '{n} preset'],
  ['gallery.count.preset', 2, '{n} presets'],
  ['gallery.info.changed', 1, '1 feature changed'],
  ['gallery.info.changed', 2, '2 features changed'],
  ['gallery.info.changedHud', 2, '2 features changed, {theme} HUD'],
  ['gallery.stat.downloads', 1, '{n} download'],
  ['gallery.stat.downloads', 2, '{n} downloads'],
  ['gallery.stat.applies', 1, 'Used by {n} player'],
  ['gallery.stat.applies', 2, 'Used by {n} players'],
  ['gallery.stat.likes', 1, '{n} like'],
  ['gallery.stat.likes', 2, '{n} likes'],
  ['gallery.detail.featuresChanged', 1, 'feature changed'],
  ['gallery.detail.featuresChanged', 2, 'features changed'],
  ['gallery.creator.items', 1, 'upload'],
  ['gallery.creator.items', 2, 'uploads'],
  ['gallery.creator.applies', 1, 'use'],
  ['gallery.creator.applies', 2, 'uses'],
  ['gallery.creator.downloads', 1, 'download'],
  ['gallery.creator.downloads', 2, 'downloads'],
  ['gallery.creator.likes', 1, 'like'],
  ['gallery.creator.likes', 2, 'likes'],
];

test('every text of the gallery, in English', async () => {
  const { page } = await kit.openPage();
  const found = await pageTexts(page, Object.keys(ENGLISH), PLURALS);
  assert.deepEqual(found.texts, ENGLISH);
  assert.deepEqual(found.plurals, PLURALS);
  await page.close();
});
