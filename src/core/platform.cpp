/*
 * Answers what differs between operating systems: fixed tables of names, folders and messages, a
 * check of JSON allow/disallow rules, and lookups on the running machine (system name, user
 * folders, memory). A Platform picks its table and judges rules for its own system and processor,
 * whichever those are. app_data_dir, official_game_dir and write_shortcut instead go through
 * current(), which is fixed to Linux on x64. Folder lookups read the environment and the home
 * folder anew on each call, and give an empty optional when there is no usable answer.
 */
#include "core/platform.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/files.hpp"
#include "core/jsonutil_read.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"

namespace platform {
namespace {

// The folder fields must stay relative: joining an absolute path onto the home folder with "/"
// would drop the home folder.
const Facts LINUX{
    .os = Os::linux_,
    .runtime_key = "linux",
    .natives_key = "linux",
    .natives_classifier = "natives-linux",
    .native_suffixes = {".so"},
    .java_program = "bin/java",
    .display_name = "Linux (x64)",
    .clock_off = "Your computer's clock is off. Fix the time in your system settings, then try again.",
    .no_shortcuts = "Desktop shortcuts aren't available on Linux yet.",
    .no_tunnels = "",
    .no_agent = "The {} agent isn't installed on this computer. Install it, then try again.",
    .app_data_env = "XDG_DATA_HOME",
    .app_data_in_home = ".local/share",
    .official_in_home = true,
    .official_game_folder = ".minecraft",
};

// Runtimes and natives name this system differently ("mac-os" and "osx"), so the two keys can't be
// merged. With official_in_home false, official_game_dir joins the game folder to the application
// data folder.
const Facts MACOS{
    .os = Os::macos,
    .runtime_key = "mac-os",
    .natives_key = "osx",
    .natives_classifier = "natives-macos",
    .native_suffixes = {".dylib", ".jnilib"},
    .java_program = "jre.bundle/Contents/Home/bin/java",
    .display_name = "macOS (x64)",
    .clock_off = "Your Mac's clock is off. Fix the time in System Settings, then try again.",
    .no_shortcuts = "Desktop shortcuts aren't available on Mac yet.",
    .no_tunnels = "Make public isn't available on Mac yet.",
    .no_agent = "",
    .app_data_env = "",
    .app_data_in_home = "Library/Application Support",
    .official_in_home = false,
    .official_game_folder = "minecraft",
};

}  // namespace

std::string_view rules_name(Os os) {
    switch (os) {
    case Os::windows: return "windows";
    case Os::macos: return "osx";
    case Os::linux_: return "linux";
    }
    // Reached only by a value that is none of the enumerators; the switch has no default, so a
    // compiler can warn when a new one isn't handled.
    return "linux";
}

std::string_view info_name(Os os) {
    return jsonutil::text_of(os);
}

// Every spelling a rule may use for one processor. They must be lower case, since rule_matches
// lowers the rule's text before searching here. The lists are static because callers get a
// reference.
const std::vector<std::string_view>& rule_arch_names(Arch arch) {
    static const std::vector<std::string_view> x64{"x64", "x86_64", "amd64"};
    static const std::vector<std::string_view> arm64{"arm64", "aarch64"};
    static const std::vector<std::string_view> x86{"x86", "i386"};
    switch (arch) {
    case Arch::x64: return x64;
    case Arch::arm64: return arm64;
    case Arch::x86: return x86;
    }
    return x64;
}

std::string_view info_name(Arch arch) {
    return jsonutil::text_of(arch);
}

// Any system other than macOS gets the Linux table.
const Facts& Platform::facts() const {
    return os == Os::macos ? MACOS : LINUX;
}

namespace {

// Each condition can only rule the platform out: a missing "os", or a name or arch that isn't a
// string, restricts nothing. The name is compared exactly, the arch without regard to ASCII case.
bool rule_matches(const Platform& p, const Json& rule) {
    const auto os = rule.find("os");
    if (os == rule.end() || !os->is_object()) return true;
    if (const auto name = os->find("name"); name != os->end() && name->is_string()) {
        if (name->get_ref<const std::string&>() != rules_name(p.os)) return false;
    }
    if (const auto arch = os->find("arch"); arch != os->end() && arch->is_string()) {
        const std::string lower = text::ascii_lower(arch->get_ref<const std::string&>());
        const auto& names = rule_arch_names(p.arch);
        if (std::find(names.begin(), names.end(), lower) == names.end()) return false;
    }
    // macOS rules pin OS versions the launcher can't compare, so any "version" rules the rule
    // out there; elsewhere the key is ignored.
    if (p.os == Os::macos && os->contains("version")) return false;
    return true;
}

// A rule that depends on a launcher feature being on: the launcher turns no feature on.
bool needs_feature(const Json& rule) {
    const auto features = rule.find("features");
    if (features == rule.end() || !features->is_object()) return false;
    // Only a feature asked to be true counts. A rule asking for a feature to be false already
    // holds, so it is judged like any other.
    return std::any_of(features->begin(), features->end(),
                       [](const Json& v) { return v.is_boolean() && v.get<bool>(); });
}

}  // namespace

// The last rule that applies decides, starting from disallowed; no rules at all means allowed. For
// example, an allow without conditions followed by a disallow for "osx" gives true on Linux, where
// the second is skipped, and false on macOS. A list holding just an allow for "osx" gives false on
// Linux.
bool Platform::rules_allow(const Json* rules) const {
    if (!rules || !rules->is_array() || rules->empty()) return true;
    bool allowed = false;
    for (const Json& rule : *rules) {
        if (!rule.is_object()) {
            allowed = false;  // acts as a matching disallow rule
            continue;
        }
        const auto action = rule.find("action");
        // A missing or unknown action counts as disallow.
        const bool allows = action != rule.end() && action->is_string() && *action == "allow";
        if (!rule_matches(*this, rule) || needs_feature(rule)) continue;
        allowed = allows;
    }
    return allowed;
}

const Platform& current() {
    static const Platform p{Os::linux_, Arch::x64};
    return p;
}

const Facts& macos_facts() {
    return MACOS;
}

std::string long_os_name() {
    std::string name, version;
    if (const auto release = files::read_regular("/etc/os-release", files::RECORD_MAX)) {
        for (const std::string_view line : text::split_lines(*release)) {
            const auto eq = line.find('=');
            if (eq == std::string_view::npos) continue;
            std::string value(line.substr(eq + 1));
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
                value = value.substr(1, value.size() - 2);
            // The whole key is compared, so PRETTY_NAME isn't taken for NAME. When a key repeats,
            // its last line counts.
            if (line.compare(0, eq, "NAME") == 0) name = value;
            if (line.compare(0, eq, "VERSION_ID") == 0) version = value;
        }
    }
    if (name.empty()) return std::string(info_name(current().os));
    return version.empty() ? fmt::format("Linux {}", name) : fmt::format("Linux {} {}", version, name);
}

namespace {

// The folder a user-dirs.dirs value names: "$HOME" or "$HOME/..." or an absolute path, in
// double quotes, with backslash escapes. Nothing for any other form.
std::optional<std::filesystem::path> user_dirs_value(std::string_view v, const std::filesystem::path& home) {
    v = text::trim(v);
    if (v.size() < 2 || v.front() != '"') return std::nullopt;
    v.remove_prefix(1);
    std::string out;
    bool relative = false;
    // The character after $HOME must end the name, so "$HOMEWORK/x" is refused rather than read as
    // a folder under home.
    if (v.starts_with("$HOME") && (v.size() > 5 && (v[5] == '/' || v[5] == '"'))) {
        relative = true;
        v.remove_prefix(5);
    } else if (!v.starts_with("/")) {
        return std::nullopt;
    }
    std::size_t i = 0;
    for (; i < v.size() && v[i] != '"'; ++i) {
        // An escaped character is taken as it is, so \" adds a quote to the path instead of ending
        // the value.
        if (v[i] == '\\' && i + 1 < v.size()) ++i;
        out += v[i];
    }
    if (i == v.size()) return std::nullopt;  // no closing quote
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    if (!relative) return std::filesystem::path(out);
    // "$HOME" leaves nothing here and "$HOME/" leaves one slash; both mean the home folder itself.
    if (out == "/" || out.empty()) return home;
    // The leading slash has to go, as home / "/Docs" would be just /Docs. "$HOME/Docs/" arrives
    // here as "/Docs" and gives Docs under home.
    return home / out.substr(1);
}

std::optional<std::filesystem::path> user_dirs_entry(std::string_view kind, const std::filesystem::path& home) {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const std::filesystem::path config = xdg && xdg[0] == '/' ? std::filesystem::path(xdg) : home / ".config";
    const std::string dirs = files::read_regular(config / "user-dirs.dirs", files::RECORD_MAX).value_or("");
    const std::string key = fmt::format("XDG_{}_DIR", kind);
    std::optional<std::filesystem::path> found;
    for (const std::string_view line : text::split_lines(dirs)) {
        std::string_view l = text::trim(line);
        if (!l.starts_with(key)) continue;
        l = text::trim(l.substr(key.size()));
        // Requiring "=" right after the key and any spaces keeps a longer key with the same
        // beginning from matching.
        if (!l.starts_with("=")) continue;
        // A later line whose value can't be read leaves the earlier find in place.
        if (auto value = user_dirs_value(l.substr(1), home)) found = std::move(value);  // the last one counts
    }
    return found;
}

}  // namespace

// The fallback, relative to home, is used only when the settings file gives no readable entry; an
// entry naming a missing folder gives nothing instead.
std::optional<std::filesystem::path> user_dir(std::string_view kind, std::string_view fallback) {
    const auto home = paths::home_dir();
    if (!home) return std::nullopt;
    const std::filesystem::path dir = user_dirs_entry(kind, *home).value_or(*home / fallback);
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) return std::nullopt;
    // user-dirs.dirs points an entry at the home folder to switch it off, so that counts as having
    // no such folder. equivalent compares the real folders, which also catches a symlink to home.
    if (std::filesystem::equivalent(dir, *home, ec)) return std::nullopt;
    return dir;
}

std::optional<std::filesystem::path> app_data_dir() {
    const Facts& facts = current().facts();
    if (!facts.app_data_env.empty()) {
        // getenv needs a null-terminated name, hence the std::string; it lives until the call
        // returns.
        const char* v = std::getenv(std::string(facts.app_data_env).c_str());
        if (v && v[0] == '/') return std::filesystem::path(v);  // relative XDG paths are ignored
    }
    const auto home = paths::home_dir();
    if (!home) return std::nullopt;
    return *home / facts.app_data_in_home;
}

// `app_data` matters only where the game folder lies inside it; on Linux it is ignored and the
// answer is ~/.minecraft.
std::optional<std::filesystem::path> official_game_dir(const std::filesystem::path& app_data) {
    const Facts& facts = current().facts();
    if (!facts.official_in_home) return app_data / facts.official_game_folder;
    const auto home = paths::home_dir();
    if (!home) return std::nullopt;
    return *home / facts.official_game_folder;
}

std::optional<std::filesystem::path> documents_dir() {
    return user_dir("DOCUMENTS", "Documents");
}

std::optional<std::uint64_t> total_memory_bytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGE_SIZE);
    // sysconf gives -1 for a value it can't tell, which the casts below would turn into a huge
    // number.
    if (pages <= 0 || page_size <= 0) return std::nullopt;
    // Both factors are widened first, so the product isn't limited to the size of long: 4194304
    // pages of 4096 bytes give 17179869184, or 16 GiB.
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

// Creates nothing and ignores its arguments; the answer is the platform's text saying shortcuts
// aren't available.
std::optional<std::string> write_shortcut(const std::filesystem::path&, const std::filesystem::path&, std::string_view,
                                          std::string_view) {
    return std::string(current().facts().no_shortcuts);
}

}  // namespace platform
