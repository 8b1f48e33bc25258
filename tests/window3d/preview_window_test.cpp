// The 3D player preview in the real window (WebKitGTK under Xvfb, without compositing): a skin
// with a pure magenta face shows in the preview's box, drawn in 3D where the window gives a
// WebGL context and as the flat picture where it doesn't. This program embeds the end-to-end
// build of the page, whose hook mounts the preview.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/commands.hpp"
#include "core/tasks.hpp"
#include "shell/window.hpp"
#include "support/testkit.hpp"
#include "window/window_kit.hpp"

namespace {

using namespace std::chrono_literals;

std::mutex PREVIEW_REPORT_LOCK;
std::optional<Json> PREVIEW_REPORT;

void preview_fill(commands::Table& t) {
    t.task("window3d_report", [](const commands::Args& args) {
        std::lock_guard lock(PREVIEW_REPORT_LOCK);
        PREVIEW_REPORT = args.raw();
        return Json(nullptr);
    });
}
const commands::Registration REG_PREVIEW_WINDOW_TEST(preview_fill);

// Mounts the preview with a 64x64 skin painted blue-grey with a magenta face, waits until its
// skin has loaded (or it went flat) and a few frames are drawn, then reports where its box is.
constexpr const char* PREVIEW_PROBE = R"JS((() => {
  if (window.__previewProbe || document.readyState !== 'complete') return;
  const hook = window.__quarvenTest;
  if (!hook || !hook.showPreview) return;
  window.__previewProbe = 1;
  const h = window.webkit.messageHandlers.invoke;
  const report = args => h.postMessage({cmd: 'window3d_report', args});
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = 64;
  const ctx = canvas.getContext('2d');
  ctx.fillStyle = '#4a6fa5';
  for (const [x, y, w, h] of [[0, 0, 32, 16], [16, 16, 40, 16], [16, 48, 32, 16]]) ctx.fillRect(x, y, w, h);
  ctx.fillStyle = '#ff00ff';
  ctx.fillRect(8, 8, 8, 8);
  const stage = () => document.querySelector('[data-harness="preview"]');
  const ready = () => new Promise(r => {
    const t = setInterval(() => {
      const preview = stage() && stage().querySelector('.preview');
      if (preview && !preview.querySelector('.spinner')) { clearInterval(t); r(); }
    }, 50);
  });
  hook.setReduceMotion(true);
  hook.showPreview({skin: canvas.toDataURL('image/png'), pose: 'idle'})
    .then(ready)
    .then(() => new Promise(r => setTimeout(r, 800)))
    .then(() => {
      const b = stage().getBoundingClientRect();
      report({webgl: stage().dataset.webgl, flat: !!stage().querySelector('.flat'),
              box: [b.left, b.top, b.width, b.height], ratio: window.devicePixelRatio});
    })
    .catch(e => report({error: String((e && e.message) || e)}));
})())JS";

// What a PNG shows inside a box: pixels unlike the box's own background, and pixels near magenta.
struct Ink {
    int drawn = 0, magenta = 0, total = 0;
};
Ink ink_in(const std::string& png, int left, int top, int width, int height) {
    const winkit::Picture pic = winkit::read_picture(png);
    Ink ink;
    for (int y = std::max(0, top); y < std::min(pic.height, top + height); ++y)
        for (int x = std::max(0, left); x < std::min(pic.width, left + width); ++x) {
            ++ink.total;
            if (!winkit::Picture::near(pic.at(x, y), {0x1b, 0x1e, 0x24}, 6)) ++ink.drawn;
            if (winkit::Picture::near(pic.at(x, y), {255, 0, 255}, 40)) ++ink.magenta;
        }
    return ink;
}

TEST(PreviewWindow, TheMagentaSkinShowsInTheWindowIn3DOrFlat) {
    winkit::LoopbackServices services;
    winkit::Xvfb x;
    ASSERT_TRUE(winkit::use_display(x)) << x.server.err();

    const auto ctx = shell::build_shell_context();
    shell::Window window(ctx);
    const std::string shot = (testkit::temp_root() / "preview-window.png").string();
    std::atomic<bool> shot_saved{false};
    tasks::Cancel stop;
    const auto report = [] {
        std::lock_guard lock(PREVIEW_REPORT_LOCK);
        return PREVIEW_REPORT.value_or(Json::object());
    };
    // What the shot shows inside the preview's box, as the page reported it.
    const auto ink_of = [&](const Json& r) {
        if (!r.contains("box") || !r["box"].is_array() || r["box"].size() != 4) return Ink{};
        const double ratio = r["ratio"].is_number() ? r["ratio"].get<double>() : 1.0;
        const auto at = [&](std::size_t i) { return static_cast<int>(r["box"][i].get<double>() * ratio); };
        return ink_in(shot, at(0), at(1), at(2), at(3));
    };
    std::thread prober([&] {
        const auto end = std::chrono::steady_clock::now() + 120s;
        while (std::chrono::steady_clock::now() < end && stop.sleep(250ms)) {
            bool reported;
            {
                std::lock_guard lock(PREVIEW_REPORT_LOCK);
                reported = PREVIEW_REPORT.has_value();
            }
            if (reported) {
                // On a loaded machine the drawn frame can reach the screen after the page
                // reports, so a blank box is shot again for a while before it counts.
                while (true) {
                    const auto saved = std::make_shared<std::atomic<int>>(0);
                    window.post_main([&window, &shot, saved] { *saved = window.save_screenshot(shot) ? 1 : 2; });
                    while (*saved == 0 && stop.sleep(50ms)) {}
                    shot_saved = *saved == 1;
                    const Json now = report();
                    if (!shot_saved || !now.contains("box") || ink_of(now).magenta > 30 ||
                        std::chrono::steady_clock::now() >= end || !stop.sleep(500ms))
                        break;
                }
                window.post_main([&] { window.exit(0); });
                return;
            }
            window.post_main([&] { window.evaluate(PREVIEW_PROBE); });
        }
        window.exit(3);
    });
    const int code = window.run({.setup = {}, .on_exit = {}});
    stop.cancel();
    prober.join();
    ASSERT_EQ(code, 0) << "the page never reported";

    const Json r = report();
    ASSERT_FALSE(r.contains("error")) << r;
    ASSERT_TRUE(r["box"].is_array() && r["box"].size() == 4) << r;
    const bool webgl = r["webgl"] == "yes";
    const bool flat = r["flat"] == true;
    std::printf("The window %s a WebGL context; the preview was drawn %s.\n", webgl ? "gave" : "gave no",
                flat ? "as the flat picture" : "in 3D");
    EXPECT_EQ(flat, !webgl) << "3D exactly where the window has WebGL: " << r;

    ASSERT_TRUE(shot_saved);
    const Ink ink = ink_of(r);
    EXPECT_GT(ink.total, 0) << r;
    EXPECT_GT(ink.drawn, ink.total / 50) << "the box is blank: " << ink.drawn << " of " << ink.total;
    EXPECT_GT(ink.magenta, 30) << "the magenta face doesn't show";
    std::error_code ec;
    std::filesystem::copy_file(shot, std::filesystem::current_path() / "window-preview.png",
                               std::filesystem::copy_options::overwrite_existing, ec);
}

}  // namespace
