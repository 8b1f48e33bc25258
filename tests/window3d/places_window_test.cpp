// Where pop-ups land in the real window (WebKitGTK under Xvfb at its default size): a custom
// profile's menu opened against the window's bottom edge, and the guided tour's ring around a
// rail item against its left edge, each seen in a screenshot of the window.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "core/commands.hpp"
#include "core/tasks.hpp"
#include "shell/window.hpp"
#include "support/testkit.hpp"
#include "window/window_kit.hpp"

namespace {

using namespace std::chrono_literals;

// The command's handler writes the map while the prober thread polls it, so both take this lock
// for each access.
std::mutex PLACES_LOCK;
// Keyed by stage: "menu", "ring" or "error". A stage reported twice keeps its later report, and
// entries stay once read, so the polling loop needs its own flag to avoid shooting the menu again.
std::map<std::string, Json> PLACES_REPORTS;

void places_fill(commands::Table& t) {
    // The name has to match the cmd the page posts, or no report would arrive and the run would
    // end at the deadline.
    t.task("places_report", [](const commands::Args& args) {
        std::lock_guard lock(PLACES_LOCK);
        // The whole argument object is kept, measurements included. One without a stage goes under
        // "?", which nothing looks up.
        PLACES_REPORTS[args.raw().value("stage", std::string("?"))] = args.raw();
        return Json(nullptr);
    });
}
// Being at namespace scope, this is constructed during static initialisation, so the command is
// handed over before the test body builds a window.
const commands::Registration PLACES_REGISTRATION(places_fill);

// Signs the page in, shows Versions with two custom profiles, scrolls the last one to the
// window's bottom and opens its menu ("menu"); then, once told, closes it and shows the tour's
// step on the rail's Mods item ("ring"). Each report has the box drawn, the window's size and
// the colour the box's edge is drawn in.
constexpr const char* PLACES_PROBE = R"JS((() => {
  if (window.__placesProbe || document.readyState !== 'complete') return;
  const hook = window.__quarvenTest;
  if (!hook || !hook.completeSignIn) return;
  window.__placesProbe = 1;
  const h = window.webkit.messageHandlers.invoke;
  const report = (stage, args) => h.postMessage({cmd: 'places_report', args: {stage, ...args}});
  const wait = (ms) => new Promise(r => setTimeout(r, ms));
  const until = (find) => new Promise((resolve, reject) => {
    const end = Date.now() + 60000;
    const t = setInterval(() => {
      const found = find();
      if (found) { clearInterval(t); resolve(found); }
      else if (Date.now() > end) { clearInterval(t); reject(new Error('never showed: ' + find)); }
    }, 50);
  });
  const box = (el) => { const r = el.getBoundingClientRect(); return [r.left, r.top, r.width, r.height]; };
  const colour = (css) => {
    const probe = document.body.appendChild(document.createElement('i'));
    probe.style.color = css;
    const rgb = getComputedStyle(probe).color.match(/\d+/g).slice(0, 3).map(Number);
    probe.remove();
    return rgb;
  };
  const view = () => ({view: [innerWidth, innerHeight], ratio: devicePixelRatio});
  hook.storeSet('quarven.tour.done', '1');
  hook.storeSet('quarven.whatsnew.launcher', '9999');
  hook.setReduceMotion(true);
  // The page's own load of the version list fails here (no service knows it): it is let to
  // end first, so it can't put its error over the list set below.
  const versions = () => {
    hook.AppState.versions = {
      recommended: ['1.21.4'],
      versions: ['1.21.4', '1.21.1', '1.20.1'].map(mc => ({mc, installed: true})),
      instances: [
        {id: '1.21.4@fabric', mc: '1.21.4', name: 'Fabric fun', loader: 'fabric', loaderVersion: '0.16.9', quarven: true, installed: true},
        {id: '1.21.1@forge', mc: '1.21.1', name: 'Forge pack', loader: 'forge', loaderVersion: '47.3.0', installed: true},
      ],
    };
    hook.AppState.versionsError = null;
    hook.AppState.selected = '1.21.4';
    hook.completeSignIn({id: '069a79f444e94726a5befca90e38aaf5', name: 'Alex'});
  };
  // The page's own first look at the sign-in is let to answer first too: coming after the
  // sign-in below, it would take the page back to the sign-in screen.
  until(() => hook.AppState.auth).then(() => hook.loadVersions()).catch(() => {}).then(versions).then(() => until(() => document.querySelector('[data-body="shell"]')))
    .then(() => { hook.goTo('versions'); return until(() => document.querySelector('[data-entry="1.21.1@forge"]')); })
    .then(async (card) => {
      await wait(400);
      card.scrollIntoView({block: 'end'});
      await wait(200);
      const more = card.querySelector('[data-act="more"]');
      more.click();
      const menu = await until(() => document.querySelector('[role="menu"]'));
      await wait(300);
      report('menu', {box: box(menu), button: box(more), edge: getComputedStyle(menu).borderBottomColor.match(/\d+/g).slice(0, 3).map(Number), ...view()});
      await until(() => window.__placesRing);
      document.dispatchEvent(new PointerEvent('pointerdown', {bubbles: true}));
      menu.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));
      hook.startTour();
      hook.TourState.step = 3;
      const item = await until(() => document.querySelector('[data-nav="mods"]'));
      const spot = await until(() => document.querySelector('[data-spotlight]'));
      await wait(400);
      report('ring', {box: box(spot), item: box(item), edge: colour('var(--gold)'), ...view()});
    })
    .catch(e => report('error', {error: String((e && e.message) || e)}));
})())JS";

// How many pixels of a picture's column (or row) run near a colour, between two places.
int near_in_column(const winkit::Picture& p, int x, int from, int to, std::array<int, 3> colour) {
    int n = 0;
    // The range is half-open and clamped to the picture: from -3 to 10 counts rows 0 to 9. The
    // column is tested in the loop's condition too, so one outside the picture gives 0 instead of
    // reading past its pixels.
    for (int y = std::max(0, from); y < std::min(p.height, to) && x >= 0 && x < p.width; ++y)
        n += winkit::Picture::near(p.at(x, y), colour, 30) ? 1 : 0;
    return n;
}
int near_in_row(const winkit::Picture& p, int y, int from, int to, std::array<int, 3> colour) {
    int n = 0;
    // The same clamping with the axes swapped: a row above or below the picture counts as 0, which
    // lets the caller try neighbouring rows without checking them first.
    for (int x = std::max(0, from); x < std::min(p.width, to) && y >= 0 && y < p.height; ++x)
        n += winkit::Picture::near(p.at(x, y), colour, 30) ? 1 : 0;
    return n;
}

std::array<int, 3> rgb_of(const Json& j) {
    // The page cuts its colours to red, green and blue, so an alpha value never reaches here. A
    // shorter array makes at() throw and the test fail.
    return {j.at(0).get<int>(), j.at(1).get<int>(), j.at(2).get<int>()};
}

TEST(PlacesWindow, TheMenuAtTheBottomAndTheTourRingAtTheEdgeAreDrawnInsideTheWindow) {
    winkit::LoopbackServices services;
    winkit::Xvfb x;
    // The display has to be chosen before the window is built below. The display is also declared
    // ahead of the window, so it is destroyed after it.
    ASSERT_TRUE(winkit::use_display(x)) << x.server.err();

    const auto ctx = shell::build_shell_context();
    shell::Window window(ctx);
    const auto shot_of = [](const std::string& stage) { return (testkit::temp_root() / ("places-" + stage + ".png")).string(); };
    // Returns a copy made under the lock, so the caller can read it freely afterwards. A null
    // value means the stage hasn't been reported yet.
    const auto report = [](const std::string& stage) {
        std::lock_guard lock(PLACES_LOCK);
        const auto it = PLACES_REPORTS.find(stage);
        return it == PLACES_REPORTS.end() ? Json() : it->second;
    };
    // Written by the prober thread and read here only after join, which is why it has no lock of
    // its own.
    std::map<std::string, bool> saved;
    tasks::Cancel stop;
    // The window's loop takes over the test's own thread in run, so a second thread has to drive
    // the page. It hands each call on the window to the main thread through post_main.
    std::thread prober([&] {
        const auto end = std::chrono::steady_clock::now() + 150s;
        const auto shoot = [&](const std::string& stage) {
            // A frame drawn after the report: the page has painted what it measured.
            stop.sleep(600ms);
            // 0 while waiting, 1 when saved, 2 when saving failed. It is shared with the posted
            // task because the wait below can end first on a cancel, and the task must not then
            // write to a variable that is gone.
            const auto done = std::make_shared<std::atomic<int>>(0);
            window.post_main([&window, done, file = shot_of(stage)] { *done = window.save_screenshot(file) ? 1 : 2; });
            while (*done == 0 && stop.sleep(50ms)) {}
            saved[stage] = *done == 1;
        };
        bool menu_shot = false;
        // The sleep is also the loop's condition, so a cancel ends the polling without waiting for
        // the deadline.
        while (std::chrono::steady_clock::now() < end && stop.sleep(250ms)) {
            // An error from the page can't be followed by a good ring report, so the loop stops
            // early and leaves through exit code 3.
            if (!report("error").is_null()) break;
            if (!menu_shot && !report("menu").is_null()) {
                shoot("menu");
                menu_shot = true;
                // Only now may the page close the menu: it waits for this flag. Set before the
                // shot was finished, it could leave the picture without the menu.
                window.post_main([&] { window.evaluate("window.__placesRing = true"); });
            }
            if (!report("ring").is_null()) {
                shoot("ring");
                // The one way to code 0: both stages were reported and both shots tried. Whether
                // they were saved is checked later.
                window.post_main([&] { window.exit(0); });
                return;
            }
            // Sent again at each turn, because the page may still be loading. Until its hook
            // exists the script returns at once, and after its first full run a mark on the page's
            // window object makes repeats do nothing.
            window.post_main([&] { window.evaluate(PLACES_PROBE); });
        }
        window.post_main([&] { window.exit(3); });
    });
    const int code = window.run({.setup = {}, .on_exit = {}});
    // If the window closed for another reason, the prober could still be polling; the cancel keeps
    // join from waiting out the rest of its 150 seconds.
    stop.cancel();
    prober.join();
    // Checked before the exit code, since a page error also ends in code 3 and its own message
    // says more.
    ASSERT_TRUE(report("error").is_null()) << report("error");
    ASSERT_EQ(code, 0) << "the page never reported both places";

    for (const char* stage : {"menu", "ring"}) {
        std::error_code ec;
        // Leaves both pictures in the working folder for a person to look at. The error code is
        // taken and ignored, so a failed copy doesn't fail the test.
        std::filesystem::copy_file(shot_of(stage), std::filesystem::current_path() / fmt::format("window-places-{}.png", stage),
                                   std::filesystem::copy_options::overwrite_existing, ec);
    }

    // The page's pixels to the picture's, and where the page starts in it (the frame's edge).
    const auto in_picture = [](const Json& r, const winkit::Picture& p) {
        // Half of what the picture has beyond the scaled page is taken as the frame on each side.
        // A picture 1000 wide with a page of 960 at ratio 1 gives left = 20, so the page's 100
        // lands on 120. Fractions are cut off, which is why the callers look at neighbouring rows
        // or columns too.
        const double ratio = r["ratio"].get<double>();
        const int left = static_cast<int>((p.width - r["view"][0].get<double>() * ratio) / 2);
        const int top = static_cast<int>((p.height - r["view"][1].get<double>() * ratio) / 2);
        return [=](double v, bool horizontal) { return static_cast<int>(v * ratio) + (horizontal ? left : top); };
    };

    {
        const Json r = report("menu");
        ASSERT_TRUE(saved["menu"]);
        const double view_h = r["view"][1].get<double>();
        // The page sends each box as left, top, width, height, so index 1 is the top and 3 the
        // height.
        const double top = r["box"][1].get<double>(), height = r["box"][3].get<double>();
        const double button_top = r["button"][1].get<double>(), button_bottom = button_top + r["button"][3].get<double>();
        // Opened below its button it would reach past the bottom: the fixture shows the fault.
        EXPECT_GT(button_bottom + height, view_h) << r;
        EXPECT_GE(top, 0) << r;
        EXPECT_LE(top + height, view_h) << "the menu runs past the window's bottom: " << r;
        // One pixel of overlap is allowed for fractional layout positions.
        EXPECT_LE(top + height, button_top + 1) << "the menu isn't above its button: " << r;
        // Its bottom border is drawn in the window's picture, across the menu's width.
        const winkit::Picture pic = winkit::read_picture(shot_of("menu"));
        const auto at = in_picture(r, pic);
        const int left = at(r["box"][0].get<double>(), true), width = static_cast<int>(r["box"][2].get<double>());
        // The box's end is exclusive, so its last row is one less: top 300 and height 120 at ratio
        // 1 with no frame give 419.
        const int bottom = at(top + height, false) - 1;
        // Rounding can put the border one row off, so the best of three rows counts. Four pixels
        // at each end are left out, where the corners may bend away from the row. For a width of
        // 200 that leaves 192 pixels, of which more than 96 must match.
        const int drawn = std::max({near_in_row(pic, bottom, left + 4, left + width - 4, rgb_of(r["edge"])),
                                    near_in_row(pic, bottom - 1, left + 4, left + width - 4, rgb_of(r["edge"])),
                                    near_in_row(pic, bottom + 1, left + 4, left + width - 4, rgb_of(r["edge"]))});
        EXPECT_GT(drawn, (width - 8) / 2) << "the menu's bottom edge isn't in the picture: " << r;
    }
    {
        const Json r = report("ring");
        ASSERT_TRUE(saved["ring"]);
        const double x0 = r["box"][0].get<double>(), y0 = r["box"][1].get<double>();
        const double w = r["box"][2].get<double>(), h = r["box"][3].get<double>();
        const double view_w = r["view"][0].get<double>(), view_h = r["view"][1].get<double>();
        // The ring reaches 2 pixels outside the lit box.
        EXPECT_GE(x0 - 2, 0) << r;
        EXPECT_GE(y0 - 2, 0) << r;
        EXPECT_LE(x0 + w + 2, view_w) << r;
        EXPECT_LE(y0 + h + 2, view_h) << r;
        // This is what makes the case worth testing: a ring drawn 2 pixels around an item at the
        // very edge would be cut off, so the lit box has to be moved or trimmed inwards.
        EXPECT_LE(r["item"][0].get<double>(), 0.5) << "the rail item stands against the window's edge: " << r;
        // The ring's left side is drawn: gold down the column just left of the lit box.
        const winkit::Picture pic = winkit::read_picture(shot_of("ring"));
        const auto at = in_picture(r, pic);
        // One pixel left of the lit box falls within the 2 pixel ring. With x0 = 4 and no frame
        // this is column 3, and column 2 is tried as well.
        const int column = at(x0 - 1, true);
        // Six pixels at the top and bottom are skipped to keep clear of the ring's corners.
        const int from = at(y0 + 6, false), to = at(y0 + h - 6, false);
        const int gold = std::max(near_in_column(pic, column, from, to, rgb_of(r["edge"])),
                                  near_in_column(pic, column - 1, from, to, rgb_of(r["edge"])));
        // For a box 40 high at ratio 1, 28 rows are looked at and more than 21 must be gold, so a
        // few blended pixels pass but a side that is mostly cut off doesn't.
        EXPECT_GT(gold, (to - from) * 3 / 4) << "the ring's left side isn't drawn: " << gold << " of " << (to - from) << " " << r;
    }
}

}  // namespace
