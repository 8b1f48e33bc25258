// Digests, file hashing and the proven-files cache.
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "core/files.hpp"
#include "core/jsonutil_map.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "net/net_download.hpp"
#include "net/net_hash.hpp"
#include "net/net_internal.hpp"

namespace net {
namespace {

namespace fs = std::filesystem;

// Small: every thread that checks a file keeps the pages of its buffer.
constexpr std::size_t HASH_READ = 128 * 1024;
constexpr const char* PROVEN_FILE = "proven-files.json";

// Fetched once: OpenSSL 3 otherwise looks the algorithm up again for every digest.
const EVP_MD* md_of(HashKind kind) {
    // The order must follow HashKind's enumerators, because the last line indexes by the enum's
    // value: Sha256 is 1 and picks the second entry. The static is filled on the first call, with
    // threads that arrive meanwhile waiting for it, and the digests are kept until the process
    // ends.
    static const std::array<const EVP_MD*, 3> MDS = [] {
        const auto fetch = [](const char* name, const EVP_MD* fallback) {
            // A fetch gives null when no loaded provider has the algorithm; the built-in handle
            // then stands in, so an entry isn't null for that reason.
            const EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
            return md ? md : fallback;
        };
        return std::array<const EVP_MD*, 3>{fetch("SHA1", EVP_sha1()), fetch("SHA256", EVP_sha256()),
                                            fetch("SHA512", EVP_sha512())};
    }();
    return MDS[static_cast<std::size_t>(kind)];
}

// The high half of a byte comes first: 0xaf becomes "af". The bytes are unsigned, so the shift
// stays within 0 to 15.
std::string hex(const unsigned char* bytes, std::size_t n) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out(n * 2, '0');
    for (std::size_t i = 0; i < n; ++i) {
        out[2 * i] = DIGITS[bytes[i] >> 4];
        out[2 * i + 1] = DIGITS[bytes[i] & 0xf];
    }
    return out;
}

ProvenMap load_proven_file() {
    ProvenMap map;
    const auto text = files::read_regular(paths::data_dir() / PROVEN_FILE, files::LIST_MAX);
    // An unreadable file leaves the map empty, and one that fails to parse is dropped whole rather
    // than kept in part; files are then checked in full again.
    if (text && !jsonutil::read_record_map<Proven>(*text, map)) map.clear();
    return map;
}

// The mutex guards the map. An unset map means the file hasn't been read yet, which differs from a
// map that was read and is empty.
struct Cache {
    std::mutex m;
    std::optional<ProvenMap> map;
};

Cache& cache() {
    static Cache* c = new Cache();  // never destroyed: tasks may use it while the process ends
    return *c;
}

// The caller holds c.m. The first call reads the file from disk under that lock; the reference is
// valid only while the lock is held.
ProvenMap& loaded(Cache& c) {
    if (!c.map) c.map = load_proven_file();
    return *c.map;
}

std::string key_of(const fs::path& target) {
    return text::path_text(target);
}

}  // namespace

Hasher::Hasher(HashKind kind) : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex2(ctx_, md_of(kind), nullptr) != 1) {
        // The destructor doesn't run when a constructor throws, so the context is freed here;
        // freeing null does nothing.
        EVP_MD_CTX_free(ctx_);
        throw std::runtime_error("couldn't start a digest");
    }
}

// The source is left like a Hasher made without a kind: it ignores data, finishes with nothing and
// has nothing to free.
Hasher::Hasher(Hasher&& other) noexcept : ctx_(std::exchange(other.ctx_, nullptr)) {}

Hasher& Hasher::operator=(Hasher&& other) noexcept {
    // Without this test a self-move would free the context and then keep the dangling pointer.
    if (this != &other) {
        EVP_MD_CTX_free(ctx_);
        ctx_ = std::exchange(other.ctx_, nullptr);
    }
    return *this;
}

Hasher::~Hasher() {
    EVP_MD_CTX_free(ctx_);
}

void Hasher::update(std::string_view bytes) {
    if (ctx_ && !bytes.empty()) EVP_DigestUpdate(ctx_, bytes.data(), bytes.size());
}

std::optional<std::string> Hasher::finish() {
    if (!ctx_) return std::nullopt;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    const bool ok = EVP_DigestFinal_ex(ctx_, digest, &n) == 1;
    // Released before the result is looked at, so a failure leaks nothing and a second finish()
    // gives nothing.
    EVP_MD_CTX_free(std::exchange(ctx_, nullptr));
    if (!ok) throw std::runtime_error("couldn't finish a digest");
    return hex(digest, n);
}

std::string hash_file(const fs::path& path, HashKind kind) {
    return std::move(hash_file(path, std::initializer_list<HashKind>{kind}).front());
}

std::vector<std::string> hash_file(const fs::path& path, std::initializer_list<HashKind> kinds) {
    // A FIFO or a link to a device where a file belongs would be read for ever.
    const auto opened = files::open_regular(path);
    if (!opened) files::throw_errno(opened.error(), path.string());
    const files::Fd& fd = *opened;
    std::vector<Hasher> hashers;
    // Added in the order of `kinds`, which is also the order of the results. The vector moves
    // hashers as it grows, so their contexts change hands without being copied.
    for (const HashKind kind : kinds) hashers.emplace_back(kind);
    const auto buffer = std::make_unique_for_overwrite<char[]>(HASH_READ);
    while (true) {
        const ssize_t n = ::read(fd.get(), buffer.get(), HASH_READ);
        if (n < 0) {
            // A signal interrupted the read before any data came; the same read is tried again.
            if (errno == EINTR) continue;
            files::throw_errno(errno, path.string());
        }
        // Zero is the end of the file. A short read is not: a 300 KiB file may come as 128, 128
        // and 44 KiB, then 0. An empty file gets the digests of no bytes.
        if (n == 0) break;
        const std::string_view chunk(buffer.get(), static_cast<std::size_t>(n));
        for (Hasher& hasher : hashers) hasher.update(chunk);
    }
    std::vector<std::string> out;
    // finish() has a value here: these hashers were made with a kind and are finished once.
    for (Hasher& hasher : hashers) out.push_back(*hasher.finish());
    return out;
}

std::optional<std::string> file_sha1(const fs::path& path) {
    try {
        return hash_file(path, HashKind::Sha1);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string sha1(std::string_view bytes) {
    Hasher hasher(HashKind::Sha1);
    hasher.update(bytes);
    return *hasher.finish();
}

namespace {

// Times before the epoch have no stamp: such a file is always checked in full.
std::optional<Proven> stamp_from(const files::Stat& st, const std::string& hash) {
    if (st.modified < std::chrono::system_clock::time_point{}) return std::nullopt;
    if (!st.regular) return std::nullopt;
    // The hash is the one asked for, not one computed here, so a stamp says what must have been
    // proven earlier for the file to pass.
    return Proven{st.size, st.modified_ms, hash};
}

// Size, time and hash must all match the record: a touched file, or a job that now asks for
// another hash, counts as unproven.
bool proven_with(const Download& job, const Proven& stamp) {
    const std::string key = key_of(job.target);
    auto& c = cache();
    std::lock_guard lock(c.m);
    const auto& map = loaded(c);
    const auto it = map.find(key);
    return it != map.end() && it->second.size == stamp.size && it->second.modified == stamp.modified &&
           it->second.hash == stamp.hash;
}

}  // namespace

std::optional<Proven> stamp_of(const fs::path& path, const std::string& hash) {
    const auto st = files::stat(path);
    if (!st) return std::nullopt;
    return stamp_from(*st, hash);
}

bool is_proven(const Download& job) {
    if (!job.hash) return false;
    const auto stamp = stamp_of(job.target, *job.hash);
    return stamp && proven_with(job, *stamp);
}

// A single stat answers both whether the file is there and whether it matches its record. A target
// that isn't a regular file gets no stamp and so comes out unproven, not missing.
detail::OnDisk detail::look_at(const Download& job) {
    const auto st = files::stat(job.target);
    if (!st) return OnDisk::missing;
    if (!job.hash) return OnDisk::unproven;
    const auto stamp = stamp_from(*st, *job.hash);
    return stamp && proven_with(job, *stamp) ? OnDisk::proven : OnDisk::unproven;
}

// Nothing is hashed here: the caller must already have found that the content matches job.hash.
void remember_proven(const Download& job) {
    if (!job.hash) return;
    auto stamp = stamp_of(job.target, *job.hash);
    if (!stamp) return;
    std::string key = key_of(job.target);
    auto& c = cache();
    std::lock_guard lock(c.m);
    auto& map = loaded(c);
    // A full map is emptied rather than trimmed, which bounds both memory and the saved file; the
    // forgotten files cost a full check each.
    if (map.size() >= PROVEN_LIMIT) map.clear();
    map.insert_or_assign(std::move(key), std::move(*stamp));
}

namespace detail {
ProvenAccess proven_access() {
    auto& c = cache();
    std::unique_lock lock(c.m);
    auto& map = loaded(c);
    // The lock travels with the reference, so the map stays locked as long as the result lives.
    // Calling is_proven, remember_proven or save_proven on the same thread meanwhile would
    // deadlock, as the mutex isn't recursive.
    return {std::move(lock), map};
}
}  // namespace detail

void save_proven() {
    std::string out;
    {
        auto& c = cache();
        std::lock_guard lock(c.m);
        // loaded() reads the old file first if nothing has yet, so saving early doesn't replace
        // its records with an empty map. The text is made under the lock, but written after it is
        // released, so lookups don't wait for the disk.
        out = jsonutil::write_record_map(loaded(c));
    }
    try {
        files::write_atomic(paths::data_dir() / PROVEN_FILE, out);
    } catch (const std::exception&) {
        // The cache is only a shortcut: an unsaved one costs a re-check next time.
    }
}

bool is_valid(const Download& job) {
    try {
        const auto st = files::stat(job.target);
        if (!st || !st->regular) return false;
        // Without a hash the size decides; without either, any regular file passes.
        if (!job.hash) return !job.size || st->size == *job.size;
        bool same = false;
        try {
            // A file that can't be read counts as a mismatch and loses its record below. Other
            // failures, such as a digest that won't start, go to the outer catch and leave the
            // record alone.
            same = hash_file(job.target, job.kind) == *job.hash;
        } catch (const std::system_error&) {
            same = false;
        }
        if (!same) with_proven([&](ProvenMap& map) { map.erase(key_of(job.target)); });
        return same;
    } catch (...) {
        return false;
    }
}

namespace test_hooks {
void forget_proven() {
    auto& c = cache();
    std::lock_guard lock(c.m);
    // Back to "not read yet": the next use reads the file again.
    c.map.reset();
}
}  // namespace test_hooks

}  // namespace net
