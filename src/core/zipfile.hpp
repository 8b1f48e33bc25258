// Reading zip archives (jars, packs, world backups). Every entry written to disk goes through
// Reader::extract, which keeps it inside the folder it is given.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

struct zip;

namespace zipfile {

namespace fs = std::filesystem;

// The archive itself is at fault: not a zip file, a damaged entry, an unsafe entry path.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Entry {
    std::string name;  // as stored, in UTF-8
    std::uint64_t size = 0;
    // A folder entry: the name ends with "/" or "\".
    bool is_dir() const;
};

class Reader {
public:
    // Throws std::system_error when the file can't be opened, Error when it isn't a zip archive.
    explicit Reader(const fs::path& path);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    std::uint64_t count() const;
    Entry entry(std::uint64_t index) const;  // throws Error

    // Writes the entry's content to folder / rel, creating missing folders below `folder`.
    // `rel` must be a plain relative path (files::is_plain_relative) and may not lead through
    // a link out of `folder`; a link at the file itself is not followed. The file is created
    // or replaced with mode 0666 before the umask. Throws Error for an unsafe path or a
    // damaged entry, std::system_error when the file can't be written.
    void extract(std::uint64_t index, const fs::path& folder, std::string_view rel) const;

private:
    fs::path path_;
    ::zip* archive_ = nullptr;
};

}  // namespace zipfile
