// Digests of files and bytes.
#pragma once
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct evp_md_ctx_st;  // OpenSSL's digest state

namespace net {

enum class HashKind { Sha1, Sha256, Sha512 };

// A running digest; made without a kind it takes data and ignores it.
class Hasher {
public:
    Hasher() = default;
    explicit Hasher(HashKind kind);
    Hasher(Hasher&& other) noexcept;
    Hasher& operator=(Hasher&& other) noexcept;
    ~Hasher();

    void update(std::string_view bytes);
    // Lower-case hexadecimal; nothing without a kind. The hasher is spent afterwards.
    std::optional<std::string> finish();

private:
    ::evp_md_ctx_st* ctx_ = nullptr;
};

// Reads the file in pieces of 128 KiB. Blocking; throws std::system_error.
std::string hash_file(const std::filesystem::path& path, HashKind kind);
// The file's digests of these kinds, in their order, from one read of it. Blocking; throws
// std::system_error.
std::vector<std::string> hash_file(const std::filesystem::path& path, std::initializer_list<HashKind> kinds);
// The file's SHA-1 by hash_file; nothing when it can't be read.
std::optional<std::string> file_sha1(const std::filesystem::path& path);
// The SHA-1 of `bytes`, lower-case hexadecimal.
std::string sha1(std::string_view bytes);

}  // namespace net
