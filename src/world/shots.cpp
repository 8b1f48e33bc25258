/*
 * Serves three page commands that list, copy and delete the screenshots of the instances. A
 * listing goes from list, which picks the instances, to list_one, which turns folder entries into
 * records, and on to read_size, which looks at a file's header only. Copy and delete both send the
 * page's key and file name through shot_path first and work on the path it returns. What goes
 * wrong there is thrown as a UserError with one of the fixed texts, while a listing that fails
 * comes back empty. Copies share one mutex and so run one after another.
 */
#include "world/shots.hpp"

#include <algorithm>
#include <mutex>

#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "core/tasks.hpp"
#include "core/text.hpp"
#include "game/gamefiles.hpp"
#include "shell/image.hpp"
#include "shell/shell.hpp"

namespace shots {
namespace {

constexpr const char* NOT_A_SCREENSHOT = "That doesn't look like a screenshot.";
constexpr const char* SCREENSHOT_GONE = "That screenshot isn't there anymore.";
constexpr const char* NOT_READ = "Couldn't read the screenshot.";
constexpr const char* NOT_DECODED = "That screenshot isn't a PNG the launcher can read.";
constexpr const char* NOT_COPIED = "Couldn't put the image on the clipboard.";
constexpr const char* NOT_DELETED = "Couldn't delete the screenshot.";

constexpr std::string_view PNG_SIGNATURE{"\x89PNG\r\n\x1a\n", 8};

fs::path screenshots_dir(std::string_view mc) { return paths::instance_dir(mc) / "screenshots"; }

bool png_name(std::string_view name) { return text::ends_with_ci(name, ".png"); }

// The cast to unsigned char keeps a byte of 0x80 or more from spreading its sign into the higher
// bits. The bytes 00 00 07 80 give 7 * 256 + 128 = 1920. Four readable bytes must follow p.
std::uint32_t big_endian(const char* p) {
    const auto b = [p](int i) { return std::uint32_t{static_cast<unsigned char>(p[i])}; };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

// Width and height from the first 24 bytes; 0 and 0 for anything but a PNG header.
void read_size(const fs::path& file, Screenshot& shot) {
    // A PNG starts with 8 signature bytes, a 4-byte chunk length and "IHDR" at 12; the width is at
    // 16 and the height at 20, which makes 24 bytes. A file that is shorter or can't be read keeps
    // 0 and 0 and is still listed.
    const auto head = files::read_head(file, 24);
    if (!head || head->size() < 24) return;
    if (std::string_view(head->data(), 8) != PNG_SIGNATURE || std::string_view(head->data() + 12, 4) != "IHDR") return;
    shot.width = big_endian(head->data() + 16);
    shot.height = big_endian(head->data() + 20);
}

// Appends to out without clearing it, so list can call it once per instance. A folder that can't
// be opened adds nothing, and an entry that can't be examined is skipped by itself.
void list_one(const std::string& mc, std::vector<Screenshot>& out) {
    std::error_code ec;
    fs::directory_iterator it(screenshots_dir(mc), ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string name = text::path_text(it->path().filename());
        if (!png_name(name)) continue;
        std::error_code type_ec;
        // The entry's own type: a link to a picture is not one of the game's screenshots.
        if (it->symlink_status(type_ec).type() != fs::file_type::regular || type_ec) continue;
        const auto meta = files::lstat(it->path());
        if (!meta) continue;
        Screenshot shot;
        read_size(it->path(), shot);
        shot.taken = static_cast<std::int64_t>(meta->modified_ms);
        shot.size = meta->size;
        shot.mc = mc;
        shot.file = std::move(name);
        shot.path = text::path_text(it->path());
        out.push_back(std::move(shot));
    }
}

}  // namespace

std::vector<Screenshot> list(const std::optional<std::string>& mc) {
    const std::vector<std::string> keys = mc ? std::vector<std::string>{*mc} : gamefiles::instance_versions();
    std::vector<Screenshot> out;
    for (const std::string& key : keys) list_one(key, out);
    std::stable_sort(out.begin(), out.end(), [](const Screenshot& a, const Screenshot& b) { return a.taken > b.taken; });
    return out;
}

fs::path shot_path(std::string_view mc, std::string_view file) {
    gamefiles::check_mc(mc);
    // Both tests look at the name alone, before any path is built from it.
    if (!gamefiles::plain_name(file) || !png_name(file)) throw errors::UserError(NOT_A_SCREENSHOT);
    const auto path = files::safe_join(screenshots_dir(mc), file);
    if (!path) throw errors::UserError(NOT_A_SCREENSHOT);
    if (!files::is_regular(*path)) throw errors::UserError(SCREENSHOT_GONE);
    return *path;
}

// The name is checked before the lock is taken, so a bad one fails at once instead of waiting
// behind another copy.
void screenshot_copy(std::string_view mc, std::string_view file) {
    const fs::path path = shot_path(mc, file);
    // One copy at a time holds a file's bytes and its pixels; the others wait with neither.
    static std::mutex copying;
    std::unique_lock one_at_a_time(copying);
    // Its size is known before anything is read, and a file past the bound isn't.
    auto bytes = files::read_regular(path, shell::MAX_SCREENSHOT_BYTES);
    if (!bytes) throw errors::UserError(NOT_READ);
    std::optional<shell::Image> image;
    try {
        // The bytes move into the job, so the file isn't held twice. get() waits and throws again
        // what the decoder threw, which ends as NOT_READ; an empty result is the separate case
        // NOT_DECODED.
        image = tasks::run([bytes = std::move(*bytes)] { return shell::decode_png(bytes); }).get();
    } catch (const std::exception&) {
        throw errors::UserError(NOT_READ);
    }
    if (!image) throw errors::UserError(NOT_DECODED);
    if (const auto copied = shell::current().copy_image(std::move(*image)); !copied) {
        paths::log(fmt::format("Clipboard image failed: {}", copied.error()));
        throw errors::UserError(NOT_COPIED);
    }
}

void screenshot_delete(std::string_view mc, std::string_view file) {
    const fs::path path = shot_path(mc, file);
    std::error_code ec;
    // fs::remove answers false without an error when the file is already gone, so both are tested.
    // Of a link it removes the link, not its target.
    if (!fs::remove(path, ec) || ec) throw errors::UserError(NOT_DELETED);
    paths::log(fmt::format("Deleted screenshot {}/{}", mc, file));
}

namespace {

const commands::Arg<std::string> MC{"mc"};
const commands::Arg<std::string> FILE_NAME{"file"};

void register_commands(commands::Table& table) {
    table.task("screenshots_list", commands::page::instance_api("screenshotsList"),
               commands::Or<std::optional<std::string>>{"mc", std::nullopt}, [](std::optional<std::string> given) {
        std::optional<std::string> mc;
        // An empty key counts as none given and lists every instance.
        if (given && !given->empty()) {
            gamefiles::check_mc(*given);
            mc = std::move(given);
        }
        // The key check stays outside this try: a bad key reaches the page as an error, a failed
        // listing as an empty list.
        try {
            return tasks::run([mc = std::move(mc)] { return list(mc); }).get();
        } catch (const std::exception&) {
            return std::vector<Screenshot>{};
        }
    });
    table.task("screenshot_copy", commands::page::instance_api("screenshotCopy"), MC, FILE_NAME, screenshot_copy);
    table.task("screenshot_delete", commands::page::instance_api("screenshotDelete"), MC, FILE_NAME, screenshot_delete);
}

const commands::Registration REG_SHOTS(register_commands);

}  // namespace

}  // namespace shots
