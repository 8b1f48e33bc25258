/*
 * Lists the log files in the launcher's folder and an instance's, reads the tail of one as text,
 * and makes a copy with names masked. The two reading commands go through log_path, which checks
 * the instance and the file name, before read_text opens the path. read_text picks the gzip or the
 * plain reader by the file name; both return a Tail whose total tells whether the text counts as
 * cut. Failures in the readers travel as ReadError, which reading() turns into a sentence for the
 * user. Nothing is kept between calls, so a log that grew shows its new end on the next read.
 */
#include "game/logs.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/gzip.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "core/scrub.hpp"
#include "core/text.hpp"
#include "game/gamefiles.hpp"

namespace logs {
namespace {

constexpr std::size_t CHUNK = 0x10000;

// Takes the cause from errno, so call it right after the failed system call, or set errno first as
// read_text does.
[[noreturn]] void fail(const fs::path& path, std::string_view what) {
    throw ReadError(fmt::format("{} {}: {}", what, path.string(), errors::os_text(errno)));
}

// Up to `want` bytes; fewer only at the end of the file.
std::size_t read_some(int fd, const fs::path& path, char* buf, std::size_t want) {
    // A signal can interrupt a read before it moved a byte (EINTR); that is tried again, while
    // other errors throw. A result of 0 means the end of the file.
    while (true) {
        const ssize_t n = ::read(fd, buf, want);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) fail(path, "Couldn't read");
    }
}

// What was read of a log: the bytes kept (at most its last SHOWN, unless the file grew under
// us) and how many bytes were read in all.
struct Tail {
    std::string kept;
    // For a plain log this includes the skipped start, so that total > SHOWN means a cut text for
    // both readers.
    std::uint64_t total = 0;
};

// Counts bytes, so the cut can fall inside a line or a UTF-8 character; read_text tidies up the
// start afterwards.
void keep_last(std::string& s, std::size_t n) {
    if (s.size() > n) s.erase(0, s.size() - n);
}

// Only the end is shown, so only the end is read, whatever the file's size.
Tail read_plain(int fd, const fs::path& path) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) fail(path, "Couldn't read");
    const auto size = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
    // A file of 5 MiB is read from 2 MiB on, one of 2 MiB from its start.
    const std::uint64_t offset = size > SHOWN ? size - SHOWN : 0;
    if (offset > 0 && ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) fail(path, "Couldn't read");
    Tail t{.total = offset};
    std::string buf(CHUNK, '\0');
    // Reads to the end of the file rather than to the size seen above, so lines the game adds
    // meanwhile are included. READ_CAP ends the loop if the file keeps growing.
    while (t.kept.size() < READ_CAP) {
        const std::size_t n = read_some(fd, path, buf.data(), std::min<std::uint64_t>(CHUNK, READ_CAP - t.kept.size()));
        if (n == 0) break;
        t.kept.append(buf, 0, n);
    }
    // Add before trimming: after keep_last the bytes that were read and dropped could no longer be
    // counted.
    t.total += t.kept.size();
    keep_last(t.kept, SHOWN);
    return t;
}

// Decompresses up to READ_CAP bytes, keeping the last SHOWN of them.
Tail read_gzip(int fd, const fs::path& path) {
    Tail t;
    try {
        gzip::inflate([&](char* buffer, std::size_t size) { return read_some(fd, path, buffer, size); },
                      [&](std::string_view piece) {
                          t.kept.append(piece);
                          t.total += piece.size();
                          // Trimming moves up to SHOWN bytes to the front, so it waits until twice
                          // that has gathered instead of running for each piece. Memory stays near
                          // 6 MiB however much is decompressed.
                          if (t.kept.size() > 2 * SHOWN) keep_last(t.kept, SHOWN);
                      },
                      READ_CAP);
    } catch (const gzip::Error& e) {
        throw ReadError(fmt::format("Couldn't decompress {}: {}", path.string(), e.what()));
    }
    // Between trims up to 6 MiB may remain; this brings it down to SHOWN.
    keep_last(t.kept, SHOWN);
    return t;
}

bool pinned(const LogFile& f) {
    return f.file == "launcher.log" || f.file == "latest.log";
}

// The rows are sorted on their own before they join `out`, so the order of one folder doesn't mix
// with another's. A folder that can't be opened adds nothing.
void add_folder(const fs::path& folder, const std::optional<std::string>& mc, std::vector<LogFile>& out) {
    std::vector<LogFile> rows;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // The error_code forms don't throw: a failure midway ends the loop and the rows found so far
    // are kept.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const auto st = files::lstat(it->path());
        if (!st || !st->regular) continue;
        std::string name = text::path_text(it->path().filename());
        if (!is_log_name(name)) continue;
        rows.push_back({mc, std::move(name), st->size, static_cast<std::int64_t>(st->modified_ms),
                        text::path_text(it->path())});
    }
    // An old latest.log still comes before yesterday's archive. Two pinned files go by time
    // between themselves, and files with equal times keep the order the folder gave them.
    std::stable_sort(rows.begin(), rows.end(), [](const LogFile& a, const LogFile& b) {
        if (pinned(a) != pinned(b)) return pinned(a);
        return a.modified > b.modified;
    });
    std::move(rows.begin(), rows.end(), std::back_inserter(out));
}

// Puts mc into the path as it is, so it must have passed check_mc; log_path and the logs_list
// command both run that first.
fs::path folder_of(const std::optional<std::string>& mc) {
    return mc ? paths::instance_dir(*mc) / "logs" : paths::data_dir() / "logs";
}

// Environment values that are valid text.
std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    std::string s(v);
    // The lossy conversion leaves valid UTF-8 unchanged, so a difference means the value wasn't
    // valid.
    if (text::lossy_utf8(s) != s) return std::nullopt;
    return s;
}

// The player names of the stored accounts. The accounts file belongs to the account module;
// only its "accounts[].name" texts are read here, and anything unexpected gives none.
std::vector<std::string> account_names() {
    std::vector<std::string> out;
    const auto raw = files::read_regular(paths::data_dir() / "accounts.json", files::RECORD_MAX);
    if (!raw) return out;
    Json j;
    try {
        j = jsonutil::parse(*raw);
    } catch (const jsonutil::ReadError&) {
        return out;
    }
    if (!j.is_object()) return out;
    const auto accounts = j.find("accounts");
    if (accounts == j.end() || !accounts->is_array()) return out;
    for (const Json& entry : *accounts) {
        // An odd entry is passed over alone; the names in the others are still collected.
        if (!entry.is_object()) continue;
        const auto n = entry.find("name");
        if (n != entry.end() && n->is_string()) out.push_back(n->get<std::string>());
    }
    return out;
}

// Keep these above REG_LOGS: objects in one source file are initialised from top to bottom, so
// both are ready when the registration is constructed.
const commands::Opt<std::string> LOGS_MC{"mc"};
const commands::Arg<std::string> LOGS_FILE{"file"};

// "mc" absent, null or empty: no instance.
std::optional<std::string> instance_of(std::optional<std::string> mc) {
    if (mc && mc->empty()) mc.reset();
    return mc;
}

// ReadError is itself a std::exception, so its handler has to stand first, or its more precise
// sentence would be lost.
template <typename F>
auto reading(const fs::path& path, F&& work) {
    try {
        return work();
    } catch (const ReadError&) {
        throw errors::UserError("Couldn't read the log. It may be damaged.");
    } catch (const std::exception& e) {
        paths::log_quiet(fmt::format("Reading the log {} failed: {}", path.string(), errors::chain(e)));
        throw errors::UserError("Couldn't read the log.");
    }
}

void register_commands(commands::Table& table) {
    table.task("logs_list", commands::page::instance_api("logsList"), LOGS_MC, [](std::optional<std::string> given) {
        const auto mc = instance_of(std::move(given));
        // Stands outside the try, so a refused mc is reported, while a failed listing just gives
        // an empty list.
        if (mc) gamefiles::check_mc(*mc);
        try {
            return list(mc);
        } catch (const std::exception&) {
            return std::vector<LogFile>{};
        }
    });
    table.task("log_read", commands::page::instance_api("logRead"), LOGS_MC, LOGS_FILE,
               [](std::optional<std::string> given, const std::string& file) {
        // log_path runs outside reading(), which would replace its own sentences, such as the one
        // for a vanished log, with the general one.
        const fs::path path = log_path(instance_of(std::move(given)), file);
        return reading(path, [&] { return read_text(path); });
    });
    table.task("log_support", commands::page::instance_api("logSupport"), LOGS_MC, LOGS_FILE,
               commands::Opt<std::vector<std::string>>{"names"},
               [](std::optional<std::string> given, const std::string& file,
                  const std::optional<std::vector<std::string>>& names) {
                   const fs::path path = log_path(instance_of(std::move(given)), file);
                   // Lets the choice below bind to a vector by reference in both cases, without
                   // copying the names.
                   const std::vector<std::string> none;
                   return reading(path, [&] { return sanitize(read_text(path).text, names ? *names : none); });
               });
}

const commands::Registration REG_LOGS(register_commands);

}  // namespace

bool is_log_name(std::string_view name) {
    // Used for listing and for opening, so both follow one rule: "Crash.TXT" has a log's ending,
    // "latest.log.1" hasn't.
    if (name.size() < 4 || !gamefiles::plain_name(name)) return false;
    const std::string lower = text::ascii_lower(name);
    return lower.ends_with(".log") || lower.ends_with(".log.gz") || lower.ends_with(".txt");
}

std::vector<LogFile> list(const std::optional<std::string>& mc) {
    std::vector<LogFile> out;
    add_folder(folder_of(std::nullopt), std::nullopt, out);
    if (mc) add_folder(folder_of(mc), mc, out);
    return out;
}

fs::path log_path(const std::optional<std::string>& mc, std::string_view file) {
    // Both parts of the path are checked before they are joined, and the disk is asked last.
    if (mc) gamefiles::check_mc(*mc);
    if (!is_log_name(file)) throw errors::UserError("That doesn't look like a log file.");
    fs::path path = folder_of(mc) / fs::path(file);
    if (!files::is_regular(path)) throw errors::UserError("That log isn't there anymore.");
    return path;
}

LogText read_text(const fs::path& path) {
    // Checked as a regular file above, but it may have been swapped for a FIFO since.
    const auto fd = files::open_regular(path);
    if (!fd) {
        // open_regular hands its error back in the result, but fail() looks in errno.
        errno = fd.error();
        fail(path, "Couldn't open");
    }
    // Any case of ".gz" counts, in step with is_log_name, which accepts "A.LOG.GZ" too.
    const Tail t = text::ends_with_ci(path.native(), ".gz") ? read_gzip(fd->get(), path) : read_plain(fd->get(), path);

    LogText out;
    out.truncated = t.total > SHOWN;
    std::string_view shown = t.kept;
    if (out.truncated) {
        // The first line in the window is likely cut: start at the next one.
        const auto lf = shown.find('\n');
        // Without a line break in the window the whole window is shown rather than nothing.
        if (lf != std::string_view::npos) shown.remove_prefix(lf + 1);
    }
    // Repaired only after the cut, so half a character at the window's start normally goes away
    // with its line.
    const std::string lossy = text::lossy_utf8(shown);
    out.text.reserve(lossy.size());
    std::size_t from = 0;
    // For "a\r\nb" the first piece is "a", `from` moves to the "\n", and the rest "\nb" follows. A
    // "\r" without "\n" after it stays.
    for (auto crlf = lossy.find("\r\n"); crlf != std::string::npos; crlf = lossy.find("\r\n", from)) {
        out.text.append(lossy, from, crlf - from);
        from = crlf + 1;  // the "\n" goes with the next piece
    }
    out.text.append(lossy, from);
    return out;
}

std::string sanitize(std::string_view text, const std::vector<std::string>& names) {
    std::string out = scrub::support_log(text);
    // The login name gets its turn before the player names, so "<you>" has the first claim on a
    // name that is both.
    for (const char* var : {"USERNAME", "USER"})
        if (const auto v = env_text(var)) out = scrub::name(out, *v, "<you>");
    for (const auto& n : account_names()) out = scrub::name(out, n, "<player>");
    for (const auto& n : names) out = scrub::name(out, n, "<player>");
    return out;
}

}  // namespace logs
