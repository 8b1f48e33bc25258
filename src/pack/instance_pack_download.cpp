// Fetching a modpack's pack file: checked before it takes its name, stopped by the pack job's
// cancel, with its progress on the import event.
#include <mutex>

#include "net/net_download.hpp"
#include "pack/instance_pack.hpp"
#include "pack/instance_pack_import.hpp"
#include "pack/instance_pack_job.hpp"
#include "pack/instance_pack_rules.hpp"

namespace instance_pack {
namespace {

constexpr auto PACK_PROGRESS_GAP = std::chrono::milliseconds(100);

}  // namespace

void fetch_verified(const std::string& url, const std::filesystem::path& target, const IndexFile& entry,
                    const OnBytes& on_bytes) {
    const net::Download job = download_of(url, target, entry);
    const net::RetryPolicy policy{4, std::chrono::milliseconds(test_hooks::pack_retry_base.load())};
    net::fetch_retrying(job, policy, [&](std::uint64_t n) {
        if (on_bytes) on_bytes(n);
        return !import_cancel::C.load();
    });
}

void download_pack(const std::string& url, const std::filesystem::path& target, const std::optional<std::string>& sha1,
                   const std::optional<std::string>& sha512, std::uint64_t size) {
    IndexFile entry;
    entry.hashes = {sha1, sha512};
    entry.downloads = {url};
    entry.fileSize = size;
    // Downloaded code is run later: a file that can't be checked isn't fetched at all.
    if (!digest_of(entry.hashes)) throw std::runtime_error("The modpack file has no checksum, so it can't be checked.");

    const std::optional<std::uint64_t> known = size ? std::optional(size) : std::nullopt;
    std::mutex lock;  // around `last` and each send, so two chunks never send at once
    std::uint64_t received = 0;
    auto last = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    const auto report = [&](bool forced) {
        const std::lock_guard hold(lock);
        const auto now = std::chrono::steady_clock::now();
        if (!forced && now - last < PACK_PROGRESS_GAP) return;
        last = now;
        send(ImportProgress::download(received, known));
    };
    report(true);
    fetch_verified(url, target, entry, [&](std::uint64_t n) {
        {
            const std::lock_guard hold(lock);
            received += n;
        }
        report(false);
    });
    report(true);
}

}  // namespace instance_pack
