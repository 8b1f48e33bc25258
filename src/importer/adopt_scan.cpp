// Finding a game that an earlier run of the launcher started: the process table, the rules
// that tell a Minecraft client of this data folder, and the loop that hands one over.
#include <unistd.h>

#include <charconv>
#include <system_error>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "game/gamefiles.hpp"
#include "importer/adopt.hpp"
#include "launch/state.hpp"

namespace adopt {
namespace {

using namespace std::chrono_literals;

// The pause between two passes of run(), also taken after a pass that skipped the scan.
constexpr auto SCAN_EVERY = 10s;

// Takes a directory name as a process id only when the whole of it is a decimal number from 1 to
// 4294967295: "1234" gives 1234, while "self", "12a", "0" and a number too big for 32 bits give
// nothing.
std::optional<std::uint32_t> adopt_scan_pid(std::string_view name) {
    std::uint32_t pid = 0;
    const auto* end = name.data() + name.size();
    const auto [stop, ec] = std::from_chars(name.data(), end, pid);
    if (ec != std::errc{} || stop != end || pid == 0) return std::nullopt;
    return pid;
}

std::optional<std::string> adopt_scan_link(const std::filesystem::path& link) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(link, ec);
    if (ec) return std::nullopt;
    return text::path_text(target);
}

// The real user id: the first number of status's "Uid:" line. The kernel's files here are read
// with files::try_read: no FIFO, their size the kernel's to bound.
std::optional<std::uint32_t> adopt_scan_uid(const std::filesystem::path& dir) {
    const auto status = files::try_read(dir / "status");
    if (!status) return std::nullopt;
    for (const auto line : text::split_lines(*status)) {
        if (!line.starts_with("Uid:")) continue;
        // from_chars skips no leading blanks, so they are trimmed first. It stops at the first
        // character that is no digit, so "Uid:\t1000\t1001" gives 1000.
        const auto rest = text::trim(line.substr(4));
        std::uint32_t uid = 0;
        const auto [stop, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), uid);
        if (ec != std::errc{} || stop == rest.data()) return std::nullopt;
        return uid;
    }
    return std::nullopt;
}

// Fills in what can be read, each part on its own. A process may end between two reads or keep its
// links unreadable, and the parts concerned then stay empty for the later checks to deal with.
void adopt_scan_details(Process& p, const std::filesystem::path& dir) {
    p.uid = adopt_scan_uid(dir);
    if (auto exe = adopt_scan_link(dir / "exe")) {
        // A JDK updated while the game runs leaves its old file deleted.
        constexpr std::string_view DELETED = " (deleted)";
        // Without the cut the file name would be "java (deleted)" and adopt_scan_is_java would
        // turn the game down.
        if (exe->ends_with(DELETED)) exe->resize(exe->size() - DELETED.size());
        p.exe = std::move(exe);
    }
    if (const auto comm = files::try_read(dir / "comm")) {
        std::string_view name = *comm;
        if (name.ends_with('\n')) name.remove_suffix(1);
        p.name = text::lossy_utf8(name);
    }
    if (const auto cmdline = files::try_read(dir / "cmdline")) {
        for (const auto arg : text::split_nul(*cmdline)) p.args.push_back(text::lossy_utf8(arg));
    }
    p.cwd = adopt_scan_link(dir / "cwd");
}

// The executable's file name decides, and the process name stands in only when the link couldn't
// be read. Case and a final ".exe" don't count, so "Java.EXE" passes as "java".
bool adopt_scan_is_java(const Process& p) {
    std::string program;
    if (p.exe) {
        program = std::filesystem::path(*p.exe).filename().string();
    } else if (p.name) {
        program = *p.name;
    } else {
        return false;
    }
    program = text::ascii_lower(program);
    if (program.ends_with(".exe")) program.resize(program.size() - 4);
    return program == "java" || program == "javaw";
}

// Works out which instance a Java process plays, or nothing if it isn't a client of this folder.
// One of the three game options must be present. A --gameDir settles the matter alone: if it
// points outside root, neither the working directory nor the class path is asked. Without it the
// working directory comes first, then the version jar.
std::optional<std::string> adopt_scan_key(const Process& p, std::string_view root) {
    std::vector<std::string> args = p.args;
    // A command line that arrives as one single string is split here, or value_of would find no
    // option in it.
    if (args.size() == 1 && args[0].find(' ') != std::string::npos) args = split_words(args[0]);
    const auto game_dir = value_of(args, "--gameDir");
    if (!game_dir && !value_of(args, "--assetsDir") && !value_of(args, "--accessToken")) return std::nullopt;
    if (game_dir) return instance_of(*game_dir, root);
    if (p.cwd) {
        if (auto key = instance_of(*p.cwd, root)) return key;
    }
    auto version = version_from_jar(args, root);
    if (version && gamefiles::valid_version(*version)) return version;
    return std::nullopt;
}

}  // namespace

ProcessTable::ProcessTable(std::filesystem::path proc) : proc_(std::move(proc)) {}

// Rebuilds the table from the directory, so ended processes drop out. A process counts as known
// only if both its id and its start time match, since the system reuses ids. The details of a
// known one stay as first read, which spares most of the file reads on later passes.
void ProcessTable::refresh() {
    std::map<std::uint32_t, Process> now;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(proc_, ec), end; !ec && it != end; it.increment(ec)) {
        const auto pid = adopt_scan_pid(it->path().filename().string());
        if (!pid) continue;
        const auto started = start_time(*pid, proc_);
        if (!started) continue;
        const auto known = processes_.find(*pid);
        if (known != processes_.end() && known->second.started == *started) {
            // This empties the entry in the old map, which stays in that state until the swap at
            // the end of the method.
            now.emplace(*pid, std::move(known->second));
            continue;
        }
        Process p{.pid = *pid, .started = *started};
        adopt_scan_details(p, it->path());
        now.emplace(*pid, std::move(p));
    }
    processes_ = std::move(now);
}

// Works on the text alone: no link or ".." is resolved, so two paths compare equal only if spelled
// alike. Quotes go before slashes, which turns "/data/" written with its quotes into /data. A lone
// "/" is kept.
std::string normalize(std::string_view path) {
    std::string_view s = text::trim_unicode(path);
    while (s.starts_with('"')) s.remove_prefix(1);
    while (s.ends_with('"')) s.remove_suffix(1);
    while (s.size() > 1 && s.ends_with('/')) s.remove_suffix(1);
    return std::string(s);
}

// Splits a line much as a shell would: --gameDir "/a b" gives the two words --gameDir and /a b.
// Inside single quotes a backslash is an ordinary character; elsewhere, double quotes included, it
// takes the next character literally. A quote left open runs to the end of the line.
std::vector<std::string> split_words(std::string_view line) {
    enum class Quote { none, single, dbl };
    std::vector<std::string> words;
    std::string word;
    // Tells an empty quoted word from no word at all: '' yields an empty string, a run of blanks
    // yields nothing.
    bool started = false;
    Quote quote = Quote::none;
    for (std::size_t i = 0; i < line.size();) {
        const std::size_t at = i;
        const char32_t c = text::next_codepoint(line, i);
        const std::string_view raw = line.substr(at, i - at);
        if (quote == Quote::single) {
            if (c == U'\'') {
                quote = Quote::none;
            } else {
                word += raw;
            }
            continue;
        }
        if (c == U'\\') {
            started = true;
            if (i < line.size()) {
                const std::size_t next = i;
                text::next_codepoint(line, i);
                word += line.substr(next, i - next);
            }
            continue;
        }
        if (quote == Quote::dbl) {
            if (c == U'"') {
                quote = Quote::none;
            } else {
                word += raw;
            }
            continue;
        }
        if (text::is_space(c)) {
            if (started) words.push_back(std::move(word));
            // A moved-from string has no specified content, so it is cleared before the next word
            // is built.
            word.clear();
            started = false;
            continue;
        }
        started = true;
        if (c == U'\'') {
            quote = Quote::single;
        } else if (c == U'"') {
            quote = Quote::dbl;
        } else {
            word += raw;
        }
    }
    if (started) words.push_back(std::move(word));
    return words;
}

// Understands both "--name value" and "--name=value". The first occurrence decides, and a name
// that is the last argument has no value.
std::optional<std::string> value_of(const std::vector<std::string>& args, std::string_view name) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == name) {
            if (i + 1 == args.size()) return std::nullopt;
            return args[i + 1];
        }
        // The size test keeps the index in range, and the '=' test keeps longer names out: for
        // "--gameDir", the argument "--gameDirectory=x" has an 'e' at index 9.
        if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=')
            return std::string(arg.substr(name.size() + 1));
    }
    return std::nullopt;
}

namespace {

// What follows "<root>/" in a normalized path, or nothing when the path doesn't lie under root.
std::optional<std::string_view> adopt_scan_under(std::string_view path, std::string_view root) {
    // The separator test keeps siblings apart: with root "/data", the path "/data2/x" has a '2' at
    // index 5 and is refused.
    if (path.size() <= root.size() + 1 || !path.starts_with(root) || path[root.size()] != '/') return std::nullopt;
    return path.substr(root.size() + 1);
}

}  // namespace

std::optional<std::string> instance_of(std::string_view folder, std::string_view root) {
    const std::string path = normalize(folder);
    const auto rest = adopt_scan_under(path, root);
    if (!rest) return std::nullopt;
    const auto slash = rest->find('/');
    if (slash == std::string_view::npos || rest->substr(0, slash) != "instances") return std::nullopt;
    const auto after = rest->substr(slash + 1);
    // With root "/data", "/data/instances/1.20.1/saves" leaves "1.20.1/saves" here, and the key is
    // "1.20.1".
    const std::string key(after.substr(0, after.find('/')));
    if (!gamefiles::valid_mc(key)) return std::nullopt;
    return key;
}

// Looks for the first class path entry of the form root/versions/X/X.jar and returns X as the
// folder spells it. X isn't validated here; adopt_scan_key does that.
std::optional<std::string> version_from_jar(const std::vector<std::string>& args, std::string_view root) {
    auto class_path = value_of(args, "-cp");
    if (!class_path) class_path = value_of(args, "-classpath");
    if (!class_path) class_path = value_of(args, "--class-path");
    if (!class_path) return std::nullopt;
    std::string_view all = *class_path;
    while (true) {
        const auto colon = all.find(':');
        const std::string entry = normalize(all.substr(0, colon));
        if (const auto rest = adopt_scan_under(entry, root)) {
            std::vector<std::string_view> parts;
            std::string_view r = *rest;
            while (true) {
                const auto slash = r.find('/');
                parts.push_back(r.substr(0, slash));
                if (slash == std::string_view::npos) break;
                r.remove_prefix(slash + 1);
            }
            // Exactly three parts are required, so a jar deeper below versions/ doesn't count.
            if (parts.size() == 3 && parts[0] == "versions" && text::equal_ci(parts[2], std::string(parts[1]) + ".jar"))
                return std::string(parts[1]);
        }
        if (colon == std::string_view::npos) return std::nullopt;
        all.remove_prefix(colon + 1);
    }
}

// Returns the most recently started matching game. The root gets the same normalizing as the paths
// it is compared with.
std::optional<Adopted> scan(ProcessTable& table, std::uint32_t uid) {
    table.refresh();
    const std::string root = normalize(text::path_text(paths::data_dir()));
    const auto self = static_cast<std::uint32_t>(::getpid());
    std::optional<Adopted> found;
    for (const auto& [pid, p] : table.processes()) {
        // Another user's process could name our data folder and pass for our game.
        if (pid == self || p.uid != uid || !adopt_scan_is_java(p)) continue;
        auto key = adopt_scan_key(p, root);
        if (!key) continue;
        // The table is walked in ascending process id, so on equal start times the higher id wins.
        if (!found || p.started >= found->started) found = Adopted{.mc = std::move(*key), .started = p.started, .pid = pid};
    }
    return found;
}

// Blocks until the exit token is cancelled or sleep returns false. The table outlives each pass,
// which is what lets refresh() reuse known entries.
void run(Loop loop) {
    if (!loop.scan) {
        const auto uid = static_cast<std::uint32_t>(::getuid());
        loop.scan = [uid](ProcessTable& table) { return adopt::scan(table, uid); };
    }
    if (!loop.sleep) loop.sleep = [](const tasks::Cancel& exit, timing::Steady::duration wait) { return exit.sleep(wait); };
    ProcessTable table;
    while (!loop.exit.cancelled()) {
        if (!launch::BUSY.load()) {
            std::optional<Adopted> found;
            try {
                found = loop.scan(table);
            } catch (...) {
                // refresh() may have stopped halfway with entries already moved out; their start
                // times would still match, so the next pass starts from a new table.
                table = ProcessTable();  // a failed scan is dropped, quietly
            }
            // Nothing here remembers an earlier hand-over, so the same game is passed on again by
            // each later scan that finds it while BUSY is clear.
            if (found) loop.hand_over(std::move(*found));
        }
        if (!loop.sleep(loop.exit, SCAN_EVERY)) return;
    }
}

void start(std::function<bool(Adopted)> hand_over) {
    tasks::spawn([hand_over = std::move(hand_over)] { run(Loop{.hand_over = hand_over}); });
}

}  // namespace adopt
