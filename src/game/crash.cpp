#include "game/crash.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <re2/re2.h>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"

namespace crash {
namespace {

using Clock = std::chrono::system_clock;

constexpr std::size_t MAX_DETAILS = 12;
constexpr std::size_t MAX_DETAIL_CHARS = 300;
constexpr std::size_t MAX_SUSPECTS = 2;
constexpr std::size_t LOG_TAIL_BYTES = 400'000;
constexpr std::size_t LAST_LINES = 25;
constexpr std::size_t JVM_FILE_LINES = 60;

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
    std::ifstream in(p, std::ios::binary);
    if (!in) return {};
    std::ostringstream out;
    out << in.rdbuf();
    return text::lossy_utf8(out.str());
}

std::string read_tail_lossy(const fs::path& p, std::size_t bytes) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return {};
    in.seekg(0, std::ios::end);
    const auto size = static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0));
    const std::size_t from = size > bytes ? size - bytes : 0;
    in.seekg(static_cast<std::streamoff>(from));
    std::string data(size - from, '\0');
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    data.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return text::lossy_utf8(data);
}

std::string path_text(const fs::path& p) {
    return text::lossy_utf8(p.native());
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
    const std::string text = read_lossy(p);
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
        const std::string name = path_text(p.filename());
        if (pid) return name == exact;
        return name.size() >= 10 && name.starts_with("hs_err_pid") && name.ends_with(".log");
    });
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
    if (report) {
        a = analyze_text(read_lossy(*report));
        info.reportPath = path_text(*report);
    } else if (jvm_file) {
        a = analyze_jvm_file(*jvm_file);
        info.reportPath = path_text(*jvm_file);
    } else if (log) {
        a = analyze_text(*log);
        info.reportPath = path_text(log_path);
    } else {
        a = analyze_text(output);
    }
    if (a.summary) info.summary = std::move(*a.summary);
    else if (!status) info.summary = "Minecraft closed unexpectedly.";
    else if (status->kind == ExitStatus::Kind::code)
        info.summary = fmt::format("Minecraft closed unexpectedly (exit code {}).", status->value);
    else info.summary = fmt::format("Minecraft closed unexpectedly (signal {}).", status->value);
    info.details = std::move(a.details);
    return info;
}

Analysis analyze_text(std::string_view text) {
    const auto lines = text::split_lines(text);
    Analysis a;
    std::vector<std::string> suspects;
    std::vector<std::string> missing;  // "Missing mod: " lines, after the line that names them
    const auto add_ids = [&](std::string_view line) {
        for (auto& id : mod_ids_in(line)) suspects.push_back(std::move(id));
    };
    const auto has_exception_detail = [&] {
        return std::any_of(a.details.begin(), a.details.end(), [](const std::string& d) {
            return is_exception_line(d) || d.starts_with("Caused by:");
        });
    };
    std::vector<std::string> classes;  // named by the exception lines, for the mod list
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = text::trim_unicode(lines[i]);
        if (auto owner = mixin_owner(line)) suspects.push_back(std::move(*owner));
        if (line.starts_with("Caused by:") || is_exception_line(line)) {
            re2::StringPiece rest(line);
            std::string cls;
            while (RE2::FindAndConsume(&rest, CLASS_NAME, &cls)) classes.push_back(std::move(cls));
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
        if (line.starts_with("Description:")) {
            if (!a.summary) a.summary = std::string(text::trim_unicode(line.substr(12)));
        } else if (line.starts_with("Caused by:")) {
            push(a.details, line);
        } else if (is_exception_line(line)) {
            if (!has_exception_detail()) push(a.details, line);
            if (!a.summary) a.summary = std::string(line);
            // "Caught exception from Custom Main Menu (custommainmenu)": the mod in parentheses.
            if (RE2::PartialMatch(line, CRASH_HEAD)) add_ids(line);
        } else if (line.starts_with("Suspected Mod")) {
            add_ids(line);
            for (std::size_t k = i + 1; k < lines.size() && k <= i + 6; ++k) {
                if (text::trim_unicode(lines[k]).empty() || !starts_with_space(lines[k])) break;
                add_ids(lines[k]);
            }
        } else if (contains(line, "Mixin apply for mod") || contains(line, "Incompatible mods found")) {
            push(a.details, line);
            if (!a.summary) a.summary = std::string(line);
            if (contains(line, "for mod ")) suspects.push_back(id_after_for_mod(line));
        } else if ((line.starts_with("- Mod '") || line.starts_with("- Replace mod") ||
                    line.starts_with("- Remove mod")) &&
                   a.details.size() < MAX_DETAILS) {
            push(a.details, line);
            if (auto ids = mod_ids_in(line); !ids.empty()) suspects.push_back(std::move(ids.front()));
        }
        for (const std::string& m : missing) push(a.details, m);
        missing.clear();
    }
    // A class of a listed mod in the exception itself names that mod, after what the report
    // names outright.
    for (std::string& id : mods_of_classes(classes, listed_mods(lines))) suspects.push_back(std::move(id));

    std::vector<std::string> taken;
    for (const std::string& id : suspects) {
        if (taken.size() == MAX_SUSPECTS) break;
        if (id.empty() || std::find(taken.begin(), taken.end(), id) != taken.end() ||
            std::find(NOT_SUSPECTS.begin(), NOT_SUSPECTS.end(), id) != NOT_SUSPECTS.end())
            continue;
        taken.push_back(id);
        if (a.details.size() >= MAX_DETAILS) a.details.pop_back();
        a.details.push_back(fmt::format("Suspected mod: {}", id));
    }
    return a;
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
