// The log viewer's side: which files in the launcher's and an instance's logs folders are
// logs, their list, reading the end of one (plain or gzip) and a copy scrubbed for support.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/jsonutil_fields.hpp"

namespace logs {

namespace fs = std::filesystem;

struct LogFile {
    std::optional<std::string> mc;  // null for the launcher's own logs
    std::string file;
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // ms since the epoch; 0 when unknown or before it
    std::string path;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("mc", &LogFile::mc),
        jsonutil::field("file", &LogFile::file),
        jsonutil::field("size", &LogFile::size),
        jsonutil::field("modified", &LogFile::modified),
        jsonutil::field("path", &LogFile::path));
};

struct LogText {
    std::string text;
    bool truncated = false;  // more was read than is shown

    static constexpr auto FIELDS =
        jsonutil::fields(jsonutil::field("text", &LogText::text), jsonutil::field("truncated", &LogText::truncated));
};

// Opening, reading or decompressing a log failed.
class ReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// At least 4 bytes, a plain file name, ending in ".log", ".log.gz" or ".txt" (any case).
bool is_log_name(std::string_view name);

// The launcher's logs, then the instance's when mc is given; within each folder launcher.log
// and latest.log first, then newest first. Never fails: what can't be read is left out.
std::vector<LogFile> list(const std::optional<std::string>& mc);

// The path of an existing log. Throws UserError with the user's sentence.
fs::path log_path(const std::optional<std::string>& mc, std::string_view file);

// The last 3 MiB of a log, from the first line start in them, with "\r\n" as "\n". A gzip log
// is decompressed up to 64 MiB; of a plain log only its end is read. Throws ReadError.
LogText read_text(const fs::path& path);

// Tokens, UUIDs, player names and home folders replaced by placeholders, then the user's
// names (environment, stored accounts) and the given ones.
std::string sanitize(std::string_view text, const std::vector<std::string>& names);

inline constexpr std::uint64_t READ_CAP = 64ull << 20;
inline constexpr std::uint64_t SHOWN = 0x300000;

}  // namespace logs
