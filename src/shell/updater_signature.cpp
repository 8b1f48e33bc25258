// minisign signatures over OpenSSL: Ed25519 over the file ("Ed") or over its BLAKE2b-512
// ("ED"), and the global signature over the signature and its trusted comment.
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <memory>

#include "core/base64.hpp"
#include "core/errors.hpp"
#include "shell/updater.hpp"

namespace shell {
namespace {

constexpr std::string_view SIGNATURE_MISMATCH = "The update package's signature doesn't match the launcher's key.";

[[noreturn]] void signature_fail(std::string_view why) {
    throw errors::UserError(std::string(why));
}

// The lines of a small text file, without their line ends ("\r\n" too).
std::vector<std::string_view> signature_lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

bool ed25519_verifies(std::string_view key, std::string_view message, std::string_view signature) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                                    key.size()),
        &EVP_PKEY_free);
    if (!pkey) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

// The whole file ("Ed" signs the bytes themselves) or its BLAKE2b-512 ("ED").
std::string signed_message(const std::filesystem::path& file, bool prehashed) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) signature_fail("Couldn't read the update package.");
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (prehashed && (!md || EVP_DigestInit_ex(md.get(), EVP_blake2b512(), nullptr) != 1)) {
        ::close(fd);
        signature_fail("Couldn't read the update package.");
    }
    std::string whole;
    std::array<char, 128 * 1024> buf{};
    while (true) {
        const auto n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            signature_fail("Couldn't read the update package.");
        }
        if (n == 0) break;
        if (prehashed) EVP_DigestUpdate(md.get(), buf.data(), static_cast<std::size_t>(n));
        else whole.append(buf.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!prehashed) return whole;
    std::string digest(64, '\0');
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(md.get(), reinterpret_cast<unsigned char*>(digest.data()), &len) != 1 || len != 64)
        signature_fail("Couldn't read the update package.");
    return digest;
}

}  // namespace

void verify_minisign(const std::filesystem::path& file, std::string_view signature_file,
                     std::string_view public_key_b64) {
    if (public_key_b64.empty()) signature_fail("No key to check launcher updates with is set up.");
    // The key: Base64 of the two-line key file, whose second line is Base64 of
    // "Ed" + key id (8 bytes) + the Ed25519 key (32 bytes).
    const auto key_file = base64::decode(public_key_b64);
    const auto key_lines = key_file ? signature_lines(*key_file) : std::vector<std::string_view>{};
    const auto key = key_lines.size() >= 2 ? base64::decode(key_lines[1]) : std::nullopt;
    if (!key || key->size() != 42 || key->substr(0, 2) != "Ed")
        signature_fail("The launcher's update key can't be read.");

    // The signature file: a comment, Base64 of algorithm + key id + signature, the trusted
    // comment, and Base64 of the global signature over signature and trusted comment.
    const auto lines = signature_lines(signature_file);
    if (lines.size() < 4) signature_fail("The update package's signature can't be read.");
    const auto sig = base64::decode(lines[1]);
    const auto global = base64::decode(lines[3]);
    constexpr std::string_view TRUSTED = "trusted comment: ";
    if (!sig || sig->size() != 74 || !global || global->size() != 64 || !lines[2].starts_with(TRUSTED))
        signature_fail("The update package's signature can't be read.");
    const std::string algorithm = sig->substr(0, 2);
    if (algorithm != "Ed" && algorithm != "ED") signature_fail("The update package's signature can't be read.");
    if (sig->substr(2, 8) != key->substr(2, 8))
        signature_fail("The update package is signed with another key than the launcher's.");

    const std::string ed_key = key->substr(10);
    const std::string signature = sig->substr(10);
    if (!ed25519_verifies(ed_key, signed_message(file, algorithm == "ED"), signature)) signature_fail(SIGNATURE_MISMATCH);
    const std::string trusted = signature + std::string(lines[2].substr(TRUSTED.size()));
    if (!ed25519_verifies(ed_key, trusted, *global)) signature_fail(SIGNATURE_MISMATCH);
}

}  // namespace shell
