#include "core/zipfile.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>
#include <zip.h>

#include "core/files.hpp"

namespace zipfile {
namespace {

constexpr std::size_t COPY_BUFFER = 256 * 1024;

std::string code_text(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

[[noreturn]] void throw_errno(int err, const fs::path& path) {
    throw std::system_error(err, std::generic_category(), path.string());
}

void write_all(int fd, const char* data, std::size_t size, const fs::path& path) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_errno(errno, path);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

}  // namespace

bool Entry::is_dir() const {
    return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

Reader::Reader(const fs::path& path, std::uint64_t extract_limit) : path_(path), limit_(extract_limit) {
    // Opened once first, so a missing or unreadable file reports the system's reason rather
    // than the archive library's.
    {
        files::Fd probe(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (probe.get() < 0) throw_errno(errno, path);
    }
    int code = 0;
    archive_ = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (!archive_) throw Error(code_text(code));
}

Reader::Reader(InMemory, std::string bytes) : bytes_(std::move(bytes)), limit_(DEFAULT_EXTRACT_LIMIT) {
    zip_error_t error;
    zip_error_init(&error);
    const auto fail = [&error]() -> Error {
        Error e(zip_error_strerror(&error));
        zip_error_fini(&error);
        return e;
    };
    zip_source_t* source = zip_source_buffer_create(bytes_.data(), bytes_.size(), 0, &error);
    if (!source) throw fail();
    archive_ = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive_) {
        zip_source_free(source);
        throw fail();
    }
    zip_error_fini(&error);
}

std::unique_ptr<Reader> Reader::in_memory(std::string bytes) {
    return std::unique_ptr<Reader>(new Reader(InMemory{}, std::move(bytes)));
}

Reader::~Reader() {
    if (archive_) zip_discard(archive_);
}

std::uint64_t Reader::count() const {
    const zip_int64_t n = zip_get_num_entries(archive_, 0);
    return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

Entry Reader::entry(std::uint64_t index) const {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive_, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
        throw Error(zip_strerror(archive_));
    Entry e;
    e.name = st.name;
    if (st.valid & ZIP_STAT_SIZE) e.size = st.size;
    return e;
}

std::optional<Entry> Reader::find(std::string_view name) const {
    const zip_int64_t index = zip_name_locate(archive_, std::string(name).c_str(), 0);
    if (index < 0) return std::nullopt;
    return entry(static_cast<std::uint64_t>(index));
}

void Reader::extract(std::uint64_t index, const fs::path& folder, std::string_view rel) {
    if (!files::is_plain_relative(rel)) throw Error(fmt::format("unsafe entry path \"{}\"", rel));
    const fs::path target = folder / fs::path(rel);
    const fs::path parent = target.parent_path();
    if (parent != folder) {
        // Checked before anything is created: a link inside the folder may point elsewhere.
        if (!files::is_within(folder, parent)) throw Error(fmt::format("entry path \"{}\" leads out of its folder", rel));
        fs::create_directories(parent);
    }

    // Held to its declared size below, an entry that fits in what is left keeps the limit.
    const Entry e = entry(index);
    if (e.size > limit_ - written_)
        throw TooLarge(fmt::format("extracting \"{}\" would write more than the {} bytes allowed", e.name, limit_));
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> in(zip_fopen_index(archive_, index, 0), zip_fclose);
    if (!in) throw Error(zip_strerror(archive_));
    files::Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (out.get() < 0) throw_errno(errno, target);
    try {
        const auto buffer = std::make_unique_for_overwrite<char[]>(COPY_BUFFER);
        std::uint64_t copied = 0;
        while (true) {
            const zip_int64_t n = zip_fread(in.get(), buffer.get(), COPY_BUFFER);
            if (n < 0) throw Error(zip_file_strerror(in.get()));
            if (n == 0) break;
            copied += static_cast<std::uint64_t>(n);
            // Stopped before writing: a small archive can expand without end.
            if (copied > e.size)
                throw TooLarge(fmt::format("entry \"{}\" holds more than its declared {} bytes", e.name, e.size));
            write_all(out.get(), buffer.get(), static_cast<std::size_t>(n), target);
        }
        if (const int err = out.close()) throw_errno(err, target);
        written_ += copied;
    } catch (...) {
        ::unlink(target.c_str());
        throw;
    }
}

std::optional<std::string> Reader::read(std::string_view name, std::uint64_t cap) {
    const zip_int64_t index = zip_name_locate(archive_, std::string(name).c_str(), 0);
    if (index < 0) return std::nullopt;
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> in(zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0),
                                                         zip_fclose);
    if (!in) throw Error(zip_strerror(archive_));
    std::string out;
    char buffer[16 * 1024];
    while (true) {
        const zip_int64_t n = zip_fread(in.get(), buffer, sizeof buffer);
        if (n < 0) throw Error(zip_file_strerror(in.get()));
        if (n == 0) return out;
        if (static_cast<std::uint64_t>(n) > cap - out.size())
            throw TooLarge(fmt::format("entry \"{}\" holds more than {} bytes", name, cap));
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace zipfile
