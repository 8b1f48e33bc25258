/*
 * Reads and writes zip archives through libzip, turning its error codes into exceptions. Both
 * Reader constructors get their archive from open_source; extract and read then stream an entry
 * block by block, counting what really comes out against a bound. Writer's add calls only register
 * entries, and close makes libzip pull each added file through source_callback, which hands the
 * work to a Writer::Source. An exception thrown there is parked in the Source and rethrown by
 * close, because it must not unwind through the C library. Sources and held bytes must therefore
 * outlive the archive handle that points at them.
 */
#include "core/zipfile.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <fmt/format.h>
#include <zip.h>

#include "core/files.hpp"
#include "core/files_hooks.hpp"

namespace zipfile {
namespace {

constexpr std::size_t COPY_BUFFER = 256 * 1024;
// 1980-01-01 00:00:00 in the zip format's own date and time fields.
constexpr zip_uint16_t FIXED_DATE = (0 << 9) | (1 << 5) | 1;
constexpr zip_uint16_t FIXED_TIME = 0;
// A regular file, rw-r--r--, in the high half of the external attributes as Unix tools read it.
constexpr zip_uint32_t FILE_ATTRIBUTES = static_cast<zip_uint32_t>(S_IFREG | 0644) << 16;

// Gives the text for a bare libzip code, when there is no archive to ask. The text belongs to
// `error`, so it is copied before zip_error_fini frees it.
std::string code_text(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

// The archive a new source reads, the source being the archive's from then on; `make` gives
// the source, or nothing with its reason. Throws Error.
template <typename Make>
::zip* open_source(Make make) {
    zip_error_t error;
    zip_error_init(&error);
    // Copies the message into the exception before releasing the error that owns it. Each way out
    // of open_source releases `error` once: here, or at the end on success.
    const auto fail = [&error]() -> Error {
        Error e(zip_error_strerror(&error));
        zip_error_fini(&error);
        return e;
    };
    zip_source_t* source = make(&error);
    if (!source) throw fail();
    ::zip* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive) {
        // libzip takes over the source only when opening succeeds, so a failed open leaves it to
        // be freed here.
        zip_source_free(source);
        throw fail();
    }
    zip_error_fini(&error);
    return archive;
}

}  // namespace

bool Entry::is_dir() const {
    // The empty test must come first: back() on an empty string is undefined.
    return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

Reader::Reader(const fs::path& path, std::uint64_t extract_limit) : path_(path), limit_(extract_limit) {
    // Opened here, so a missing or unreadable file reports the system's reason rather than the
    // archive library's; the library then reads this same descriptor, which stays close-on-exec
    // (a list of many jars pays one open each).
    auto opened = files::open_regular(path);
    // What isn't a regular file (a folder, a FIFO, a device) is no archive, and isn't read.
    if (!opened && (opened.error() == EISDIR || opened.error() == EINVAL)) throw Error(code_text(ZIP_ER_NOZIP));
    if (!opened) files::throw_errno(opened.error(), path.string());
    files::Fd& fd = *opened;
    std::FILE* stream = ::fdopen(fd.get(), "rb");
    // If fdopen fails, the descriptor still belongs to `fd`; it is released only once a stream has
    // taken it over, so it has one owner at a time.
    if (!stream) files::throw_errno(errno, path.string());
    (void)fd.release();  // the stream owns it now
    archive_ = open_source([stream](zip_error_t* error) {
        // The source owns the stream from here on, and closes it when freed.
        zip_source_t* source = zip_source_filep_create(stream, 0, -1, error);
        // Without a source nothing else would close the stream.
        if (!source) std::fclose(stream);
        return source;
    });
}

Reader::Reader(InMemory, std::string bytes) : bytes_(std::move(bytes)), limit_(DEFAULT_EXTRACT_LIMIT) {
    // The 0 tells libzip not to free the buffer, which it reads in place. bytes_ must stay
    // unchanged for as long as archive_ is open.
    archive_ = open_source([this](zip_error_t* error) { return zip_source_buffer_create(bytes_.data(), bytes_.size(), 0, error); });
}

std::unique_ptr<Reader> Reader::in_memory(std::string bytes) {
    return std::unique_ptr<Reader>(new Reader(InMemory{}, std::move(bytes)));
}

Reader::~Reader() {
    // Runs before the members are destroyed, so bytes_ is still there while the archive that reads
    // it goes away.
    if (archive_) zip_discard(archive_);
}

std::uint64_t Reader::count() const {
    const zip_int64_t n = zip_get_num_entries(archive_, 0);
    return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

Entry Reader::entry(std::uint64_t index) const {
    zip_stat_t st;
    zip_stat_init(&st);
    // libzip marks in `valid` which fields it filled in; an entry without a name is reported as an
    // error.
    if (zip_stat_index(archive_, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
        throw Error(zip_strerror(archive_));
    Entry e;
    e.name = st.name;
    // Without a known size the entry keeps 0, and extract then throws Outgrown at its first block
    // of content.
    if (st.valid & ZIP_STAT_SIZE) e.size = st.size;
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    // The high half holds a Unix mode only if the entry was made on Unix. Attributes 0xA1FF0000
    // shift down to 0xA1FF, octal 120777, whose type bits are those of a symbolic link.
    if (zip_file_get_external_attributes(archive_, index, 0, &system, &attributes) == 0 && system == ZIP_OPSYS_UNIX)
        e.link = ((attributes >> 16) & S_IFMT) == S_IFLNK;
    return e;
}

std::optional<Entry> Reader::find(std::string_view name) const {
    // The copy supplies the terminating zero that libzip needs and a string_view doesn't promise.
    const zip_int64_t index = zip_name_locate(archive_, std::string(name).c_str(), 0);
    if (index < 0) return std::nullopt;
    return entry(static_cast<std::uint64_t>(index));
}

void Reader::check_header(std::uint64_t index) const {
    // Counting the local extra fields makes the library read the local header.
    if (zip_file_extra_fields_count(archive_, index, ZIP_FL_LOCAL) < 0) throw Error(zip_strerror(archive_));
}

// The base class is initialised before entry_, so the message is formatted while `entry` still
// holds its text.
Outgrown::Outgrown(std::string entry, std::uint64_t declared)
    : TooLarge(fmt::format("entry \"{}\" holds more than its declared {} bytes", entry, declared)), entry_(std::move(entry)) {}

void Reader::extract(std::uint64_t index, const fs::path& folder, std::string_view rel) {
    // Judges the text of the path alone; the is_within test below looks at where its folder leads.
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
    // Written as a subtraction because adding a huge declared size to written_ could wrap.
    // written_ never exceeds limit_, so this can't: with a limit of 100 and 70 written, an entry
    // of 40 is refused because only 30 are left.
    if (e.size > limit_ - written_)
        throw TooLarge(fmt::format("extracting \"{}\" would write more than the {} bytes allowed", e.name, limit_));
    // Opened before the target, so an entry that can't be unpacked doesn't truncate a file already
    // there.
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> in(zip_fopen_index(archive_, index, 0), zip_fclose);
    if (!in) throw Error(zip_strerror(archive_));
    files::Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (out.get() < 0) files::throw_errno(errno, target.string());
    // From here on the target has been created or emptied, so a failure removes it. Failures above
    // leave an existing file as it was.
    try {
        const auto buffer = std::make_unique_for_overwrite<char[]>(COPY_BUFFER);
        std::uint64_t copied = 0;
        while (true) {
            const zip_int64_t n = zip_fread(in.get(), buffer.get(), COPY_BUFFER);
            if (n < 0) throw Error(zip_file_strerror(in.get()));
            if (n == 0) break;
            copied += static_cast<std::uint64_t>(n);
            // Stopped before writing: a small archive can expand without end.
            if (copied > e.size) throw Outgrown(e.name, e.size);
            if (const int err = files::write_all(out.get(), std::string_view(buffer.get(), static_cast<std::size_t>(n))))
                files::throw_errno(err, target.string());
        }
        // Closed explicitly because some file systems report a failed write only at close.
        if (const int err = out.close()) files::throw_errno(err, target.string());
        // Counted only after full success, so a failed extraction uses up none of the limit.
        // `copied` is at most e.size here, which keeps written_ within limit_.
        written_ += copied;
    } catch (...) {
        ::unlink(target.c_str());
        throw;
    }
}

// Counts against `cap` alone; limit_ and written_ belong to extract.
std::optional<std::string> Reader::read(std::string_view name, std::uint64_t cap) {
    const zip_int64_t index = zip_name_locate(archive_, std::string(name).c_str(), 0);
    if (index < 0) return std::nullopt;
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> in(zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0),
                                                         zip_fclose);
    // Comes before the size test, so an entry that is both unreadable and too large is reported as
    // Unopenable.
    if (!in) throw Unopenable(zip_strerror(archive_));
    if (const Entry e = entry(static_cast<std::uint64_t>(index)); e.size > cap)
        throw TooLarge(fmt::format("entry \"{}\" declares more than {} bytes", name, cap));
    std::string out;
    char buffer[16 * 1024];
    while (true) {
        const zip_int64_t n = zip_fread(in.get(), buffer, sizeof buffer);
        if (n < 0) throw Error(zip_file_strerror(in.get()));
        if (n == 0) return out;
        // `out` never grows past `cap`, so the subtraction can't wrap. With a cap of 10 and 8
        // bytes held, a block of 3 is refused before it is appended.
        if (static_cast<std::uint64_t>(n) > cap - out.size())
            throw TooLarge(fmt::format("entry \"{}\" holds more than {} bytes", name, cap));
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

// --- Writer

struct Writer::Source {
    Open open;
    std::function<void()> done;
    std::function<void(std::uint64_t)> block;
    // A pointer, because add_file runs before close assigns the test; the Source then sees the
    // value set last. The Writer can't be copied or moved, so the address holds.
    const std::function<bool()>* cancelled = nullptr;  // the writer's
    files::Fd fd;
    bool opened = false;
    // Keeps `done` to one call even if the library reads again after the end.
    bool finished = false;
    std::uint64_t size = 0;
    zip_error_t error{};
    // What the callback caught first, for close to rethrow.
    std::exception_ptr failure;

    Source() { zip_error_init(&error); }
    ~Source() { zip_error_fini(&error); }

    // Opened when the library first asks about the content, right before it reads it.
    void ensure_open() {
        if (opened) return;
        // Set before open() runs, so an Open that throws isn't called a second time when the
        // library asks again.
        opened = true;
        fd = open();
        struct stat st{};
        if (::fstat(fd.get(), &st) != 0) files::throw_errno(errno, "fstat");
        size = static_cast<std::uint64_t>(st.st_size);
    }

    // Each call does at most one successful read. For a 10-byte file and a larger buffer, the
    // first call returns 10 and reports it to `block`; the second returns 0 and runs `done`. A
    // throw from either reaches source_callback.
    zip_int64_t read(void* data, zip_uint64_t len) {
        if (*cancelled && (*cancelled)()) throw Cancelled("writing the archive was cancelled");
        if (!fd.valid()) return 0;
        while (true) {
            const ssize_t n = ::read(fd.get(), data, len);
            // A signal interrupted the call before any data came, so it is simply repeated.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw std::system_error(errno, std::generic_category());
            if (n > 0 && block) block(static_cast<std::uint64_t>(n));
            if (n == 0 && !finished) {
                finished = true;
                if (done) done();
            }
            return n;
        }
    }
};

namespace {

zip_int64_t source_callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    // `state` is the raw pointer add_file registered; the Writer keeps its owner in sources_.
    auto& s = *static_cast<Writer::Source*>(state);
    try {
        switch (cmd) {
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        case ZIP_SOURCE_STAT: {
            // Gives null and sets the error when the library's buffer is too small for a
            // zip_stat_t.
            auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &s.error);
            if (!st) return -1;
            s.ensure_open();
            zip_stat_init(st);
            // A known size lets the library keep the Zip64 records to entries that need them.
            st->valid |= ZIP_STAT_SIZE;
            st->size = s.size;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_OPEN: s.ensure_open(); return 0;
        case ZIP_SOURCE_READ: return s.read(data, len);
        case ZIP_SOURCE_CLOSE: s.fd.close(); return 0;
        case ZIP_SOURCE_ERROR: return zip_error_to_data(&s.error, data, len);
        case ZIP_SOURCE_FREE: return 0;  // owned by the Writer
        default: zip_error_set(&s.error, ZIP_ER_OPNOTSUPP, 0); return -1;
        }
    } catch (...) {
        // Keeps the first exception: later ones tend to be consequences of it. The library itself
        // learns only of a read error, which makes zip_close fail.
        if (!s.failure) s.failure = std::current_exception();
        zip_error_set(&s.error, ZIP_ER_READ, 0);
        return -1;
    }
}

}  // namespace

Writer::Writer(const fs::path& path, int level) : path_(path), level_(level) {
    int code = 0;
    archive_ = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive_) throw Error(code_text(code));
}

Writer::~Writer() {
    // Discards the archive while sources_ and held_ still exist, since it holds pointers into
    // both.
    if (archive_) zip_discard(archive_);
}

void Writer::add_dir(std::string_view name) {
    const zip_int64_t index = zip_dir_add(archive_, std::string(name).c_str(), ZIP_FL_ENC_UTF_8);
    if (index < 0 || zip_file_set_dostime(archive_, static_cast<zip_uint64_t>(index), FIXED_TIME, FIXED_DATE, 0) != 0)
        throw Error(zip_strerror(archive_));
}

void Writer::add_file(std::string_view name, Open open, std::function<void()> done,
                      std::function<void(std::uint64_t)> block) {
    auto source = std::make_unique<Source>();
    source->open = std::move(open);
    source->done = std::move(done);
    source->block = std::move(block);
    source->cancelled = &cancelled_;
    zip_source_t* src = zip_source_function(archive_, source_callback, source.get());
    if (!src) throw Error(zip_strerror(archive_));
    const zip_int64_t index = zip_file_add(archive_, std::string(name).c_str(), src, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        // As with opening, libzip owns the source only once the add succeeded. Freeing it calls
        // source_callback, so the Source must still be alive here.
        zip_source_free(src);
        throw Error(zip_strerror(archive_));
    }
    // Stored before the options are set: if those throw, the entry is already in the archive and
    // still points at this Source. Moving the unique_ptr doesn't move the Source.
    sources_.push_back(std::move(source));
    set_file_options(index);
}

void Writer::add_bytes(std::string_view name, std::string bytes) {
    // On the heap because the library keeps the data pointer until close. A short string stores
    // its bytes inside the object, so strings held directly in a vector would move when it grows.
    auto held = std::make_unique<std::string>(std::move(bytes));
    zip_source_t* src = zip_source_buffer(archive_, held->data(), held->size(), 0);
    if (!src) throw Error(zip_strerror(archive_));
    const zip_int64_t index = zip_file_add(archive_, std::string(name).c_str(), src, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(src);
        throw Error(zip_strerror(archive_));
    }
    held_.push_back(std::move(held));
    set_file_options(index);
}

void Writer::set_file_options(std::int64_t index) {
    const auto at = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive_, at, ZIP_CM_DEFLATE, static_cast<zip_uint32_t>(level_)) != 0 ||
        zip_file_set_dostime(archive_, at, FIXED_TIME, FIXED_DATE, 0) != 0 ||
        zip_file_set_external_attributes(archive_, at, 0, ZIP_OPSYS_UNIX, FILE_ATTRIBUTES) != 0)
        throw Error(zip_strerror(archive_));
}

void Writer::close(std::function<bool()> cancelled) {
    // Must be in place before zip_close, during which each Source asks it through its pointer.
    cancelled_ = std::move(cancelled);
    zip_error_t error;
    zip_error_init(&error);
    if (files::test_hooks::disk_filled(path_)) {
        zip_error_set(&error, ZIP_ER_WRITE, ENOSPC);
    } else if (zip_close(archive_) == 0) {
        // A successful zip_close has freed the archive; cleared so the destructor doesn't discard
        // it again.
        archive_ = nullptr;
        zip_error_fini(&error);
        return;
    } else {
        // After a failure the archive still exists and owns its error, so the codes are copied out
        // before zip_discard below.
        const zip_error_t* failed = zip_get_error(archive_);
        zip_error_set(&error, zip_error_code_zip(failed), zip_error_code_system(failed));
    }
    std::string why = zip_error_strerror(&error);
    // The second code is an errno only for errors of the system type; for others it must not be
    // read as one.
    const int system = zip_error_system_type(&error) == ZIP_ET_SYS ? zip_error_code_system(&error) : 0;
    zip_error_fini(&error);
    // The system's part is told by the nested error.
    if (const std::string tail = fmt::format(": {}", std::strerror(system)); system != 0 && why.ends_with(tail))
        why.resize(why.size() - tail.size());
    zip_discard(archive_);
    archive_ = nullptr;
    // An exception from a Source explains the failure better than the general read error libzip
    // made of it, so it goes first.
    for (const auto& s : sources_)
        if (s->failure) std::rethrow_exception(s->failure);
    if (system == 0) throw Error(why);
    // Thrown and caught at once because throw_with_nested nests the exception being handled at
    // that moment.
    try {
        throw std::system_error(system, std::generic_category());
    } catch (...) {
        std::throw_with_nested(Error(why));
    }
}

}  // namespace zipfile
