#include "game/crash.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <re2/re2.h>

#include "core/files.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/zipfile.hpp"

namespace crash {
namespace {

using Clock = std::chrono::system_clock;

constexpr std::size_t MAX_DETAILS = 12;
constexpr std::size_t MAX_DETAIL_CHARS = 300;
constexpr std::size_t MAX_SUSPECTS = 2;
constexpr std::size_t LOG_TAIL_BYTES = 400'000;
constexpr std::size_t LAST_LINES = 25;
constexpr std::size_t JVM_FILE_LINES = 60;
// A crash report is tens of KB; far bigger is no report the game wrote.
constexpr std::uint64_t CRASH_FILE_MAX = 16 << 20;

constexpr std::array<std::string_view, 3> MARKERS{
    "---- Minecraft Crash Report ----", "Game crashed!",
    "A fatal error has been detected by the Java Runtime Environment"};
constexpr std::array<std::string_view, 4> NOT_SUSPECTS{"java", "minecraft", "fabric-api", "fabricloader"};

// The patterns are ASCII; Latin-1 lets them see every byte of any text.
RE2::Options byte_options() {
    RE2::Options o;
    o.set_encoding(RE2::Options::EncodingLatin1);
    o.set_dot_nl(true);
    o.set_log_errors(false);
    return o;
}

// The first " from mod " and the id that follows it (maybe empty).
const RE2 MIXIN_OWNER("^.*? from mod ([a-z0-9_-]*)", byte_options());
// "(" to the first ")" after it.
const RE2 PARENTHESES("\\(([^)]*)\\)", byte_options());
const RE2 MOD_ID("[a-z0-9_-]{1,64}", byte_options());
// The head (text before the first ":" or " ") holds a "." and ends in a throwable's suffix;
// Forge names a mod's failure "...ModCrash".
const RE2 EXCEPTION_HEAD("^[^: ]*\\.[^: ]*(?:Exception|Error|Throwable|Crash)(?:[: ]|$)", byte_options());
const RE2 CRASH_HEAD("^[^: ]*\\.[^: ]*Crash(?:[: ]|$)", byte_options());
// Forge's "Mod x (X) requires [a, b]": the ids in the brackets.
const RE2 REQUIRES("MissingModsException.*requires \\[(.*)\\]", byte_options());
const RE2 REQUIRED_ID("[A-Za-z0-9_.|-]{1,64}", byte_options());
// A dotted class name: lower-case package parts and a class.
const RE2 CLASS_NAME("([a-z][a-z0-9_]*(?:\\.[a-z][a-z0-9_]*)+\\.[A-Z][A-Za-z0-9_$]*)", byte_options());
// An entry of Fabric's mod list: "id: Name version".
const RE2 FABRIC_ENTRY("^([a-z0-9_.-]{2,64}):", byte_options());

// The game and the loaders themselves: never a culprit, whatever a class name says.
constexpr std::array<std::string_view, 8> NOT_CULPRITS{"java",  "minecraft", "fabric-api", "fabricloader",
                                                       "mcp",   "fml",       "forge",      "neoforge"};
const RE2 STACK_FRAME("^at .*\\(.*\\)$", byte_options());
// A mixin's handler method carries its mod's id: "redirect$zil000$enhanced_attack_indicator$f",
// and a merged lambda "md8bb970$immediatelyfast$lambda$f$0".
const RE2 MIXIN_HANDLER("^[A-Za-z]+\\$[a-z]{2,4}[0-9a-f]{3,4}\\$([a-z][a-z0-9_-]{0,63})\\$", byte_options());
const RE2 MIXIN_MERGED("^md[0-9a-f]{6}\\$([a-z][a-z0-9_-]{0,63})\\$", byte_options());
// The frames of each exception that are looked at for its culprit.
constexpr std::size_t FIRST_FRAMES = 10;
// Classes of the game, the loaders, the mixin library and Java: never a mod's own.
constexpr std::array<std::string_view, 14> OWN_PACKAGES{
    "java.", "javax.", "jdk.", "sun.", "com.sun.", "net.minecraft.", "com.mojang.", "net.minecraftforge.", "net.neoforged.",
    "cpw.mods.", "net.fabricmc.", "org.quiltmc.", "org.spongepowered.", "com.llamalad7.mixinextras."};
constexpr std::uint64_t MAX_JAR_JSON = 1 << 20;

bool contains(std::string_view s, std::string_view part) {
    return s.find(part) != std::string_view::npos;
}

bool starts_with_space(std::string_view s) {
    std::size_t i = 0;
    return !s.empty() && text::is_space(text::next_codepoint(s, i));
}

// The modification time (links followed) of a regular file.
std::optional<Clock::time_point> file_time(const fs::path& p) {
    const auto st = files::stat(p);
    if (!st || !st->regular) return std::nullopt;
    return st->modified;
}

template <typename Keep>
std::optional<fs::path> newest_in(const fs::path& folder, Clock::time_point since, Keep&& keep) {
    std::optional<fs::path> best;
    Clock::time_point best_time{};
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (!keep(it->path())) continue;
        const auto t = file_time(it->path());
        if (!t || *t < since) continue;
        if (!best || *t >= best_time) best = it->path(), best_time = *t;  // ties: the one listed last
    }
    return best;
}

std::string read_lossy(const fs::path& p) {
    return text::lossy_utf8(files::read_regular(p, CRASH_FILE_MAX).value_or(""));
}

std::string read_tail_lossy(const fs::path& p, std::size_t bytes) {
    return text::lossy_utf8(files::read_tail(p, bytes).value_or(""));
}

// The message of a log line: its "[time] [thread/LEVEL]"-style prefixes and colons removed.
std::string_view message_of(std::string_view line) {
    std::string_view s = text::trim_unicode(line);
    while (s.starts_with('[')) {
        const auto close = s.find(']');
        if (close == std::string_view::npos) break;
        s = text::trim_unicode_start(s.substr(close + 1));
    }
    while (s.starts_with(':')) s.remove_prefix(1);
    return text::trim_unicode(s);
}

bool crash_like(std::string_view message) {
    return is_exception_line(message) || message.starts_with("Caused by:") ||
           message.starts_with("Exception in thread") || RE2::FullMatch(message, STACK_FRAME) ||
           contains(message, "Mixin apply for mod") || contains(message, "Incompatible mods found");
}

bool has_marker(std::string_view text) {
    for (const std::string_view line : text::split_lines(text))
        for (const std::string_view marker : MARKERS)
            if (contains(line, marker)) return true;
    return false;
}

bool ends_crash_like(std::string_view text) {
    const auto lines = text::split_lines(text);
    std::size_t seen = 0;
    for (auto it = lines.rbegin(); it != lines.rend() && seen < LAST_LINES; ++it) {
        if (text::trim_unicode(*it).empty()) continue;
        ++seen;
        if (crash_like(message_of(*it))) return true;
    }
    return false;
}

// Whether the exit status alone decides; nothing when the last lines must.
std::optional<bool> crashed_by_status(const std::optional<ExitStatus>& status) {
    if (!status) return std::nullopt;
    const std::int32_t v = status->value;
    if (status->kind == ExitStatus::Kind::signal) {
        if (v == 4 || v == 6 || v == 8 || v == 11) return true;
        if (v == 1 || v == 2 || v == 9 || v == 15) return false;
        return std::nullopt;
    }
    // 0xC000013A: a Windows console closed with Ctrl+C.
    if (v == 0 || v == 129 || v == 130 || v == 137 || v == 143 || v == -1073741510) return false;
    return std::nullopt;
}

Analysis analyze_jvm_file(const fs::path& p) {
    // Only its first lines count.
    const std::string text = text::lossy_utf8(files::read_head(p, CRASH_FILE_MAX).value_or(""));
    std::vector<std::string_view> lines = text::split_lines(text);
    if (lines.size() > JVM_FILE_LINES) lines.resize(JVM_FILE_LINES);
    for (auto& line : lines) {
        line.remove_prefix(std::min(line.find_first_not_of('#'), line.size()));
        line = text::trim_unicode(line);
    }
    Analysis a;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        std::size_t chars = 0;
        for (std::size_t k = 0; k < line.size() && chars < 3; ++chars) text::next_codepoint(line, k);
        if (!a.summary && chars >= 3 && (line.starts_with("EXCEPTION_") || line.starts_with("SIG")))
            a.summary = fmt::format("Java crashed: {}", line);
        if (line.starts_with("Problematic frame:") && i + 1 < lines.size()) push(a.details, lines[i + 1]);
    }
    return a;
}

// The first word after "for mod ", without surrounding punctuation.
std::string id_after_for_mod(std::string_view line) {
    std::string_view rest = line.substr(line.find("for mod ") + 8);
    rest = rest.substr(0, rest.find("for mod "));
    rest = text::trim_unicode_start(rest);
    std::size_t end = 0;
    for (std::size_t i = 0; i < rest.size();) {
        if (text::is_space(text::next_codepoint(rest, i))) break;
        end = i;
    }
    std::string_view word = rest.substr(0, end);
    const auto keep = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    };
    while (!word.empty() && !keep(word.front())) word.remove_prefix(1);
    while (!word.empty() && !keep(word.back())) word.remove_suffix(1);
    return std::string(word);
}

std::size_t indent_of(std::string_view line) {
    std::size_t n = 0;
    while (n < line.size() && (line[n] == ' ' || line[n] == '\t')) ++n;
    return n;
}

// The mod ids a report lists: Fabric's "Fabric Mods:" entries (nested ones included) and the
// "ID" column of Forge's table.
std::vector<std::string> listed_mods(const std::vector<std::string_view>& lines) {
    constexpr std::size_t NONE = std::string_view::npos;
    std::vector<std::string> ids;
    std::size_t fabric_indent = NONE;  // of the "Fabric Mods:" line while in its list
    std::size_t id_column = NONE;      // of Forge's table while in it
    for (const std::string_view raw : lines) {
        const std::string_view line = text::trim_unicode(raw);
        if (fabric_indent != NONE) {
            if (line.empty() || indent_of(raw) <= fabric_indent) fabric_indent = NONE;
            else if (std::string id; RE2::PartialMatch(line, FABRIC_ENTRY, &id)) ids.push_back(std::move(id));
            continue;
        }
        if (line == "Fabric Mods:") {
            fabric_indent = indent_of(raw);
            continue;
        }
        if (!line.starts_with('|')) {
            id_column = NONE;
            continue;
        }
        std::vector<std::string_view> cells;
        for (std::size_t at = 1; at < line.size();) {
            const auto bar = line.find('|', at);
            cells.push_back(text::trim_unicode(line.substr(at, bar == NONE ? NONE : bar - at)));
            if (bar == NONE) break;
            at = bar + 1;
        }
        if (id_column == NONE) {
            const auto found = std::find(cells.begin(), cells.end(), "ID");
            if (found != cells.end()) id_column = static_cast<std::size_t>(found - cells.begin());
        } else if (id_column < cells.size() && !cells[id_column].starts_with(":-")) {
            ids.emplace_back(cells[id_column]);
        }
    }
    return ids;
}

// Letters and digits only, lower case: "crowdin-translate" and the package "crowdintranslate"
// are one name.
std::string folded(std::string_view s) {
    std::string out;
    for (const char c : s)
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out.push_back(c);
        else if (c >= 'A' && c <= 'Z') out.push_back(static_cast<char>(c - 'A' + 'a'));
    return out;
}

// The listed mods whose id is a package part of one of the classes.
std::vector<std::string> mods_of_classes(const std::vector<std::string>& classes, const std::vector<std::string>& listed) {
    std::vector<std::string> out;
    for (const std::string& cls : classes) {
        std::vector<std::string> parts;
        std::string_view rest(cls);
        rest = rest.substr(0, rest.rfind('.'));  // the class itself is no package
        for (std::size_t at = 0; at <= rest.size();) {
            const auto dot = rest.find('.', at);
            parts.push_back(folded(rest.substr(at, dot == std::string_view::npos ? rest.npos : dot - at)));
            if (dot == std::string_view::npos) break;
            at = dot + 1;
        }
        for (const std::string& id : listed) {
            const std::string f = folded(id);
            if (f.size() < 3 || std::find(NOT_CULPRITS.begin(), NOT_CULPRITS.end(), text::ascii_lower(id)) != NOT_CULPRITS.end())
                continue;
            if (std::find(parts.begin(), parts.end(), f) != parts.end() && std::find(out.begin(), out.end(), id) == out.end())
                out.push_back(id);
        }
    }
    return out;
}

// A descriptor read as JSON; the raw line breaks some carry inside strings become blanks.
std::optional<Json> jar_json(zipfile::Reader& jar, std::string_view name) {
    try {
        auto text = jar.read(name, MAX_JAR_JSON);
        if (!text) return std::nullopt;
        for (char& c : *text)
            if (static_cast<unsigned char>(c) < 0x20) c = ' ';
        return jsonutil::parse(*text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> jar_text(zipfile::Reader& jar, std::string_view name) {
    try {
        return jar.read(name, MAX_JAR_JSON);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string_view string_of(const Json* j) {
    return j && j->is_string() ? std::string_view(j->get_ref<const std::string&>()) : std::string_view();
}

// What a mod's classes share: a package of two parts or more, a mixin package cut before its
// "mixin" or "mixins" part.
std::optional<std::string> mod_package(std::string_view package) {
    std::string out;
    std::size_t parts = 0;
    for (std::size_t at = 0; at <= package.size();) {
        const auto dot = std::min(package.find('.', at), package.size());
        const std::string_view part = package.substr(at, dot - at);
        if (part.empty() || part == "mixin" || part == "mixins") break;
        if (parts++) out += '.';
        out += part;
        at = dot + 1;
    }
    if (parts < 2) return std::nullopt;
    return out;
}

void add_package(std::optional<std::string> package, const std::string& id, ModPackages& out) {
    if (!package) return;
    std::pair<std::string, std::string> entry{std::move(*package), id};
    if (std::find(out.begin(), out.end(), entry) == out.end()) out.push_back(std::move(entry));
}

// The package of an entrypoint: "a.b.Main", "a.b.Main::field" or {"value": ...}.
void add_entrypoint(const Json& entry, const std::string& id, ModPackages& out) {
    std::string_view cls = string_of(entry.is_object() ? jsonutil::find_member(entry, "value") : &entry);
    cls = cls.substr(0, cls.find("::"));
    const auto dot = cls.rfind('.');
    if (dot == std::string_view::npos) return;
    add_package(mod_package(cls.substr(0, dot)), id, out);
}

void add_mixin_config(zipfile::Reader& jar, std::string_view config, const std::string& id, ModPackages& out) {
    if (config.empty()) return;
    const auto json = jar_json(jar, config);
    if (!json) return;
    add_package(mod_package(string_of(jsonutil::find_member(*json, "package"))), id, out);
}

// Fabric's and Quilt's descriptors: entrypoints by kind, each a name or a list; mixin configs
// as names or {"config": name}.
void add_descriptor(zipfile::Reader& jar, const Json* entrypoints, const Json* mixins, const std::string& id, ModPackages& out) {
    if (id.empty()) return;
    if (entrypoints && entrypoints->is_object())
        for (const auto& [kind, list] : entrypoints->items()) {
            if (list.is_array())
                for (const Json& entry : list) add_entrypoint(entry, id, out);
            else add_entrypoint(list, id, out);
        }
    if (mixins && mixins->is_array())
        for (const Json& m : *mixins) add_mixin_config(jar, string_of(m.is_object() ? jsonutil::find_member(m, "config") : &m), id, out);
    else if (mixins) add_mixin_config(jar, string_of(mixins), id, out);
}

// Forge's and NeoForge's: the first mod id of the mods.toml, the mixin configs of its
// [[mixins]] tables and of the manifest's "MixinConfigs" (its wrapped lines joined).
void add_forge(zipfile::Reader& jar, ModPackages& out) {
    static const RE2 MOD_ID_KEY("(?m)^\\s*modId\\s*=\\s*\"([^\"]+)\"", byte_options());
    static const RE2 MIXIN_CONFIG("(?m)^\\s*config\\s*=\\s*\"([^\"]+)\"", byte_options());
    std::optional<std::string> toml = jar_text(jar, "META-INF/neoforge.mods.toml");
    if (!toml) toml = jar_text(jar, "META-INF/mods.toml");
    std::string id;
    if (!toml || !RE2::PartialMatch(*toml, MOD_ID_KEY, &id)) return;
    re2::StringPiece rest(*toml);
    std::string config;
    while (RE2::FindAndConsume(&rest, MIXIN_CONFIG, &config)) add_mixin_config(jar, config, id, out);
    const auto manifest = jar_text(jar, "META-INF/MANIFEST.MF");
    if (!manifest) return;
    std::string joined;
    for (const std::string_view line : text::split_lines(*manifest)) {
        if (line.starts_with(' ')) joined += line.substr(1);
        else joined += "\n" + std::string(line);
    }
    for (const std::string_view line : text::split_lines(joined)) {
        if (!line.starts_with("MixinConfigs:")) continue;
        std::string_view list = line.substr(13);
        for (std::size_t at = 0; at <= list.size();) {
            const auto comma = std::min(list.find(',', at), list.size());
            add_mixin_config(jar, text::trim(list.substr(at, comma - at)), id, out);
            at = comma + 1;
        }
    }
}

bool own_class(std::string_view cls) {
    return std::any_of(OWN_PACKAGES.begin(), OWN_PACKAGES.end(), [&](std::string_view p) { return cls.starts_with(p); });
}

// Fabric API's own modules ("fabric-screen-api-v1", "fabric-api-base") sit in the frames of
// whatever mod they call; mods of other authors ("fabric-language-kotlin") don't match.
bool fabric_api_module(std::string_view id) {
    if (id == "fabric-api-base") return true;
    if (!id.starts_with("fabric-")) return false;
    std::size_t digits = 0;
    while (digits < id.size() && id[id.size() - 1 - digits] >= '0' && id[id.size() - 1 - digits] <= '9') ++digits;
    return digits > 0 && id.substr(0, id.size() - digits).ends_with("-v");
}

bool culprit_id(std::string_view id) {
    return id != "lambda" && std::find(NOT_CULPRITS.begin(), NOT_CULPRITS.end(), id) == NOT_CULPRITS.end() &&
           !fabric_api_module(id);
}

// The mods a stack frame names: the mixin in its method's name, else the mod whose package
// holds its class (the jars first, then the report's list).
std::vector<std::string> mods_of_frame(std::string_view frame, const std::vector<std::string>& listed,
                                       const std::function<const ModPackages&()>& packages) {
    std::vector<std::string> out;
    frame = text::trim_unicode(frame.substr(3));  // after "at "
    frame = frame.substr(0, frame.find('('));
    if (const auto module = frame.rfind('/'); module != std::string_view::npos) frame.remove_prefix(module + 1);
    const auto dot = frame.rfind('.');
    if (dot == std::string_view::npos) return out;
    const std::string_view cls = frame.substr(0, dot);
    const std::string_view method = frame.substr(dot + 1);
    std::string id;
    if ((RE2::PartialMatch(method, MIXIN_HANDLER, &id) || RE2::PartialMatch(method, MIXIN_MERGED, &id)) && culprit_id(id))
        out.push_back(id);
    if (own_class(cls)) return out;
    const std::pair<std::string, std::string>* best = nullptr;
    for (const auto& entry : packages())
        if (cls.starts_with(entry.first) && cls.size() > entry.first.size() && cls[entry.first.size()] == '.' &&
            (!best || entry.first.size() > best->first.size()))
            best = &entry;
    std::vector<std::string> named;
    if (best) named.push_back(best->second);
    else named = mods_of_classes({std::string(cls)}, listed);
    for (auto& n : named)
        if (culprit_id(text::ascii_lower(n)) && std::find(out.begin(), out.end(), n) == out.end()) out.push_back(std::move(n));
    return out;
}

}  // namespace

std::string exit_log_line(const std::optional<ExitStatus>& status, bool stopped) {
    std::string part = "no exit code";
    if (status && status->kind == ExitStatus::Kind::code) part = fmt::format("exit code {}", status->value);
    else if (status) part = fmt::format("signal {}", status->value);
    return stopped ? fmt::format("Minecraft was stopped from the launcher ({})", part)
                   : fmt::format("Minecraft was closed ({})", part);
}

std::optional<fs::path> newest_crash_report(std::string_view key, Clock::time_point since) {
    return newest_in(paths::instance_dir(key) / "crash-reports", since,
                     [](const fs::path& p) { return p.extension() == ".txt"; });
}

std::optional<fs::path> newest_jvm_crash_file(const fs::path& folder, std::optional<std::uint32_t> pid,
                                              Clock::time_point since) {
    const std::string exact = pid ? fmt::format("hs_err_pid{}.log", *pid) : std::string();
    return newest_in(folder, since, [&](const fs::path& p) {
        const std::string name = text::path_text(p.filename());
        if (pid) return name == exact;
        return name.size() >= 10 && name.starts_with("hs_err_pid") && name.ends_with(".log");
    });
}

ModPackages mod_packages(const fs::path& mods_folder) {
    ModPackages out;
    std::error_code ec;
    fs::directory_iterator it(mods_folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (!text::ends_with_ci(text::path_text(it->path().filename()), ".jar") || !files::is_regular(it->path())) continue;
        try {
            zipfile::Reader jar(it->path());
            if (const auto fabric = jar_json(jar, "fabric.mod.json")) {
                add_descriptor(jar, jsonutil::find_member(*fabric, "entrypoints"), jsonutil::find_member(*fabric, "mixins"),
                               std::string(string_of(jsonutil::find_member(*fabric, "id"))), out);
            } else if (const auto quilt = jar_json(jar, "quilt.mod.json")) {
                const Json* loader = jsonutil::find_member(*quilt, "quilt_loader");
                add_descriptor(jar, jsonutil::find_member(loader, "entrypoints"), jsonutil::find_member(*quilt, "mixin"),
                               std::string(string_of(jsonutil::find_member(loader, "id"))), out);
            } else {
                add_forge(jar, out);
            }
        } catch (const std::exception&) {
            // Not a jar that can be read: it names nothing.
        }
    }
    return out;
}

std::optional<CrashInfo> inspect(std::string_view key, Clock::time_point since, std::optional<std::uint32_t> pid,
                                 const std::optional<ExitStatus>& status, const std::vector<std::string>& lines) {
    const fs::path folder = paths::instance_dir(key);
    const auto report = newest_crash_report(key, since);
    const auto jvm_file = newest_jvm_crash_file(folder, pid, since);
    const fs::path log_path = folder / "logs" / "latest.log";
    std::optional<std::string> log;
    if (const auto t = file_time(log_path); t && *t >= since) log = read_tail_lossy(log_path, LOG_TAIL_BYTES);
    std::string output;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) output += '\n';
        output += lines[i];
    }
    output = text::lossy_utf8(output);
    const std::string_view log_text = log ? std::string_view(*log) : std::string_view();

    bool crashed = report || jvm_file || has_marker(output) || has_marker(log_text);
    if (!crashed) {
        const auto by_status = crashed_by_status(status);
        crashed = by_status ? *by_status : ends_crash_like(output) || ends_crash_like(log_text);
    }
    if (!crashed) return std::nullopt;

    Analysis a;
    CrashInfo info;
    const auto packages = [&] { return mod_packages(folder / "mods"); };
    if (report) {
        a = analyze_text(read_lossy(*report), packages);
        info.reportPath = text::path_text(*report);
    } else if (jvm_file) {
        a = analyze_jvm_file(*jvm_file);
        info.reportPath = text::path_text(*jvm_file);
    } else if (log) {
        a = analyze_text(*log, packages);
        info.reportPath = text::path_text(log_path);
    } else {
        a = analyze_text(output, packages);
    }
    if (a.summary) info.summary = std::move(*a.summary);
    else if (!status) info.summary = "Minecraft closed unexpectedly.";
    else if (status->kind == ExitStatus::Kind::code)
        info.summary = fmt::format("Minecraft closed unexpectedly (exit code {}).", status->value);
    else info.summary = fmt::format("Minecraft closed unexpectedly (signal {}).", status->value);
    info.details = std::move(a.details);
    info.suspects = std::move(a.suspects);
    return info;
}

namespace {

// What a report's lines name, gathered line by line.
struct TextScan {
    Analysis a;
    std::vector<std::string> suspects;
    std::vector<std::string> classes;                   // named by the exception lines, for the mod list
    std::vector<std::vector<std::string_view>> frames;  // the first ones of each exception
    bool in_trace = false;
};

void add_mod_ids(std::vector<std::string>& suspects, std::string_view line) {
    for (auto& id : mod_ids_in(line)) suspects.push_back(std::move(id));
}

bool has_exception_detail(const Analysis& a) {
    return std::any_of(a.details.begin(), a.details.end(),
                       [](const std::string& d) { return is_exception_line(d) || d.starts_with("Caused by:"); });
}

// Keeps the first frames of each stack trace.
void follow_trace(TextScan& s, std::string_view line, bool thrown) {
    if (thrown) {
        // A hang watchdog's trace is where the server happened to be, not what failed.
        s.in_trace = !contains(line, "ServerHangWatchdog");
        if (s.in_trace) s.frames.emplace_back();
    } else if (s.in_trace && line.starts_with("at ")) {
        if (s.frames.back().size() < FIRST_FRAMES) s.frames.back().push_back(line);
    } else if (!line.starts_with("...")) {
        s.in_trace = false;
    }
}

// An exception line's class names, and a "Missing mod: " line for each mod it says it requires.
void read_thrown(TextScan& s, std::string_view line, std::vector<std::string>& missing) {
    re2::StringPiece rest(line);
    std::string cls;
    while (RE2::FindAndConsume(&rest, CLASS_NAME, &cls)) s.classes.push_back(std::move(cls));
    if (std::string required; RE2::PartialMatch(line, REQUIRES, &required)) {
        for (std::size_t at = 0; at <= required.size();) {
            const auto comma = required.find(',', at);
            std::string_view id =
                std::string_view(required).substr(at, comma == std::string::npos ? std::string::npos : comma - at);
            id = text::trim_unicode(id.substr(0, id.find('@')));  // "guideapi@[1.12-2.1.4,)"
            if (RE2::FullMatch(id, REQUIRED_ID)) missing.push_back(fmt::format("Missing mod: {}", id));
            if (comma == std::string::npos) break;
            at = comma + 1;
        }
    }
}

// The summary, details and suspects that line i says outright.
void read_report_line(TextScan& s, const std::vector<std::string_view>& lines, std::size_t i, std::string_view line) {
    Analysis& a = s.a;
    if (line.starts_with("Description:")) {
        if (!a.summary) a.summary = std::string(text::trim_unicode(line.substr(12)));
    } else if (line.starts_with("Caused by:")) {
        push(a.details, line);
    } else if (is_exception_line(line)) {
        if (!has_exception_detail(a)) push(a.details, line);
        if (!a.summary) a.summary = std::string(line);
        // "Caught exception from Custom Main Menu (custommainmenu)": the mod in parentheses.
        if (RE2::PartialMatch(line, CRASH_HEAD)) add_mod_ids(s.suspects, line);
    } else if (line.starts_with("Suspected Mod")) {
        add_mod_ids(s.suspects, line);
        for (std::size_t k = i + 1; k < lines.size() && k <= i + 6; ++k) {
            if (text::trim_unicode(lines[k]).empty() || !starts_with_space(lines[k])) break;
            add_mod_ids(s.suspects, lines[k]);
        }
    } else if (contains(line, "Mixin apply for mod") || contains(line, "Incompatible mods found")) {
        push(a.details, line);
        if (!a.summary) a.summary = std::string(line);
        if (contains(line, "for mod ")) s.suspects.push_back(id_after_for_mod(line));
    } else if ((line.starts_with("- Mod '") || line.starts_with("- Replace mod") || line.starts_with("- Remove mod")) &&
               a.details.size() < MAX_DETAILS) {
        push(a.details, line);
        if (auto ids = mod_ids_in(line); !ids.empty()) s.suspects.push_back(std::move(ids.front()));
    }
}

// A class of a listed mod in the exception itself names that mod, after what the report
// names outright; then the first frame of each exception that names a mod.
void suspects_from_code(TextScan& s, const std::vector<std::string_view>& lines,
                        const std::function<ModPackages()>& packages) {
    const auto listed = listed_mods(lines);
    for (std::string& id : mods_of_classes(s.classes, listed)) s.suspects.push_back(std::move(id));
    std::optional<ModPackages> jars;
    const std::function<const ModPackages&()> jar_packages = [&]() -> const ModPackages& {
        if (!jars) jars = packages ? packages() : ModPackages();
        return *jars;
    };
    for (const auto& trace : s.frames)
        for (const std::string_view frame : trace)
            if (auto named = mods_of_frame(frame, listed, jar_packages); !named.empty()) {
                for (auto& id : named) s.suspects.push_back(std::move(id));
                break;
            }
}

// The suspects, each once and at most MAX_SUSPECTS, close the details. A suspect whose line a
// later one replaces leaves the suspects too, so they name what the details show.
void add_suspect_details(Analysis& a, const std::vector<std::string>& suspects) {
    std::vector<std::string> taken;
    for (const std::string& id : suspects) {
        if (taken.size() == MAX_SUSPECTS) break;
        if (id.empty() || std::find(taken.begin(), taken.end(), id) != taken.end() ||
            std::find(NOT_SUSPECTS.begin(), NOT_SUSPECTS.end(), id) != NOT_SUSPECTS.end())
            continue;
        taken.push_back(id);
        if (a.details.size() >= MAX_DETAILS) {
            a.details.pop_back();
            // Suspect lines close the details: the one removed is the previous suspect's, if any.
            if (!a.suspects.empty()) a.suspects.pop_back();
        }
        a.details.push_back(fmt::format("Suspected mod: {}", id));
        a.suspects.push_back(id);
    }
}

}  // namespace

Analysis analyze_text(std::string_view text, const std::function<ModPackages()>& packages) {
    const auto lines = text::split_lines(text);
    TextScan s;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = text::trim_unicode(lines[i]);
        if (auto owner = mixin_owner(line)) s.suspects.push_back(std::move(*owner));
        const bool thrown = line.starts_with("Caused by:") || is_exception_line(line);
        follow_trace(s, line, thrown);
        std::vector<std::string> missing;  // "Missing mod: " lines, after the line that names them
        if (thrown) read_thrown(s, line, missing);
        read_report_line(s, lines, i, line);
        for (const std::string& m : missing) push(s.a.details, m);
    }
    suspects_from_code(s, lines, packages);
    add_suspect_details(s.a, s.suspects);
    return std::move(s.a);
}

std::optional<std::string> mixin_owner(std::string_view line) {
    std::string id;
    if (!RE2::PartialMatch(line, MIXIN_OWNER, &id) || id.empty()) return std::nullopt;
    return id;
}

std::vector<std::string> mod_ids_in(std::string_view line) {
    std::vector<std::string> ids;
    re2::StringPiece rest(line);
    re2::StringPiece inside;
    while (RE2::FindAndConsume(&rest, PARENTHESES, &inside)) {
        const std::string_view id = text::trim_unicode(std::string_view(inside.data(), inside.size()));
        if (RE2::FullMatch(id, MOD_ID) && std::find(ids.begin(), ids.end(), id) == ids.end())
            ids.emplace_back(id);
    }
    return ids;
}

bool is_exception_line(std::string_view line) {
    return !line.starts_with("at") && RE2::PartialMatch(line, EXCEPTION_HEAD);
}

void push(std::vector<std::string>& details, std::string_view line) {
    line = text::trim_unicode(line);
    if (line.empty()) return;
    std::size_t end = 0;
    for (std::size_t chars = 0; end < line.size() && chars < MAX_DETAIL_CHARS; ++chars)
        text::next_codepoint(line, end);
    const std::string_view cut = line.substr(0, end);
    if (details.size() >= MAX_DETAILS || std::find(details.begin(), details.end(), cut) != details.end()) return;
    details.emplace_back(cut);
}

}  // namespace crash
