// Reading and writing zip archives (jars, packs, world backups). Every entry written to disk
// goes through Reader::extract, which keeps it inside the folder it is given.
#pragma once
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/files.hpp"

struct zip;

namespace zipfile {

namespace fs = std::filesystem;

// The archive itself is at fault: not a zip file, a damaged entry, an unsafe entry path.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An entry that holds more than its declared size, or an extraction past its limit.
class TooLarge : public Error {
public:
    using Error::Error;
};

// An entry that holds more than its declared size: the archive is damaged there.
class Outgrown : public TooLarge {
public:
    Outgrown(std::string entry, std::uint64_t declared);
    const std::string& entry() const { return entry_; }

private:
    std::string entry_;
};

// An entry that can't be opened for reading: a compression method or an encryption the
// library doesn't know, or a header it can't make sense of.
class Unopenable : public Error {
public:
    using Error::Error;
};

// What the extractions of one Reader may write together, unless its owner sets another limit.
constexpr std::uint64_t DEFAULT_EXTRACT_LIMIT = std::uint64_t{8} << 30;  // 8 GiB

struct Entry {
    std::string name;  // as stored, in UTF-8
    std::uint64_t size = 0;
    // A symbolic link, as Unix tools record one: the file type in the external attributes.
    bool link = false;
    // A folder entry: the name ends with "/" or "\".
    bool is_dir() const;
};

class Reader {
public:
    // Throws std::system_error when the file can't be opened, Error when it isn't a zip archive.
    // `extract_limit` bounds the bytes all extractions of this Reader write together.
    explicit Reader(const fs::path& path, std::uint64_t extract_limit = DEFAULT_EXTRACT_LIMIT);
    // An archive held in memory (a jar inside a jar); the Reader keeps the bytes. Throws Error
    // when they aren't a zip archive.
    static std::unique_ptr<Reader> in_memory(std::string bytes);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    std::uint64_t count() const;
    Entry entry(std::uint64_t index) const;  // throws Error
    // The entry named exactly `name` with its declared size; nothing when there is none.
    std::optional<Entry> find(std::string_view name) const;
    // Reads the entry's local header, unpacking nothing: throws Error when it can't be found
    // or read, which the central directory alone doesn't show.
    void check_header(std::uint64_t index) const;

    // Writes the entry's content to folder / rel, creating missing folders below `folder`.
    // `rel` must be a plain relative path (files::is_plain_relative) and may not lead through
    // a link out of `folder`; a link at the file itself is not followed. The file is created
    // or replaced with mode 0666 before the umask. Throws Error for an unsafe path or a
    // damaged entry, std::system_error when the file can't be written. An entry that holds
    // more than its declared size throws Outgrown, one that would take this Reader's
    // extractions past their limit TooLarge, as soon as that shows. A file that failed is
    // removed again.
    void extract(std::uint64_t index, const fs::path& folder, std::string_view rel);

    // The content of the entry named exactly `name`, read into memory; nothing when there is
    // no such entry. An entry that declares more than `cap` bytes throws TooLarge before any
    // is read; the content is counted as it inflates too, whatever its header says: past
    // `cap` bytes it throws TooLarge. Throws Unopenable when the entry can't be opened, Error
    // for a damaged one.
    std::optional<std::string> read(std::string_view name, std::uint64_t cap);

    // The bytes written by this Reader's extractions so far.
    std::uint64_t written() const { return written_; }

private:
    struct InMemory {};
    Reader(InMemory, std::string bytes);

    fs::path path_;
    std::string bytes_;  // the archive itself when it is held in memory
    ::zip* archive_ = nullptr;
    std::uint64_t limit_;
    std::uint64_t written_ = 0;
};

// Writing stopped because its owner asked.
class Cancelled : public Error {
public:
    using Error::Error;
};

// Writes a new archive. Entries are collected first; their contents are read, compressed and
// written by close(), one file open at a time, so an archive of any size holds no more than
// a block in memory. Every entry carries the time 1980-01-01 00:00, the earliest a zip entry
// can hold, so the same files make the same archive; every file entry is a regular file with
// Unix mode 0644, whatever the source's own.
class Writer {
public:
    // Opens the content of a file entry when close() reaches it; a throw fails the archive
    // with that exception.
    using Open = std::function<files::Fd()>;

    // The archive goes to `path` (created, or replaced) when close() succeeds; file entries are
    // deflated at `level` (1 to 9). Throws Error.
    explicit Writer(const fs::path& path, int level = 6);
    ~Writer();  // an archive not closed is dropped; nothing is written
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // A folder entry; the name ends with "/". Throws Error.
    void add_dir(std::string_view name);
    // A file entry read from what `open` gives; `done` runs once its content has been read
    // whole, `block` after each block read with its byte count (a throw from either fails the
    // archive with it). Throws Error.
    void add_file(std::string_view name, Open open, std::function<void()> done = {},
                  std::function<void(std::uint64_t)> block = {});
    // A file entry holding `bytes`, deflated like the others; it never asks the cancel test.
    // Throws Error.
    void add_bytes(std::string_view name, std::string bytes);
    // Writes the archive. `cancelled` is asked before each block of a file entry is read; true
    // stops with Cancelled. The first failure of an Open or a read is thrown as it was; the library's
    // own failures as Error, with the system's error nested where one caused it (a full disk).
    // After a failure nothing is left at `path` but what was there.
    void close(std::function<bool()> cancelled = {});

    struct Source;  // one file entry's content

private:
    // Compression, time and mode of a file entry just added.
    void set_file_options(std::int64_t index);

    ::zip* archive_ = nullptr;
    fs::path path_;
    int level_;
    std::vector<std::unique_ptr<Source>> sources_;
    std::vector<std::unique_ptr<std::string>> held_;  // the bytes of add_bytes, until close
    std::function<bool()> cancelled_;
};

}  // namespace zipfile
