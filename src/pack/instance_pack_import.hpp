// The import of a pack into an instance: its downloads, its overrides, the instance record, and
// the download of a modpack's pack file.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "content/curseforge_records.hpp"
#include "core/jsonutil_fields.hpp"
#include "core/progress.hpp"
#include "core/tasks.hpp"
#include "pack/instance_pack_read.hpp"
#include "pack/instance_pack_rules.hpp"

namespace instance_pack {

using jsonutil::field;
using jsonutil::Rule;

// --- The import's downloads and overrides

// What the downloads leave the import: the hand downloads of a CurseForge pack (those it
// doesn't know included) and its batch records.
struct ImportFiles {
    std::vector<ManualFile> manual;
    std::vector<curseforge::BatchFile> batch;
};
// A CurseForge pack's files looked up and listed first, then the index files the client wants
// that the launcher doesn't supply, each with its digest (digest_of) and its target inside the
// canonical `folder`; all fetched as one pool, reporting "files" progress. The first file that
// can't be listed ends it before anything is fetched. Throws std::runtime_error. Blocking.
ImportFiles import_downloads(const std::string& id, const std::filesystem::path& folder, const Pack& pack,
                             const std::vector<std::string>& allow_hosts, const std::set<std::string>& links,
                             const tasks::Cancel& cancel);
// The pack's override entries written into the canonical `folder`, each through its ".part"
// and one rename onto its target; "overrides" progress at most every 100 ms and for the last
// entry. `limit` bounds the bytes all entries unpack to. Stops before an entry once cancelled.
// Throws "cancelled", "the pack has a link in it", "the pack unpacks to far too much data", or
// the reader's or system's error. Blocking.
void unpack_overrides(const std::filesystem::path& pack, const std::filesystem::path& folder,
                      const std::vector<Override>& overrides, const tasks::Cancel& cancel,
                      std::uint64_t limit = MAX_OVERRIDE_BYTES);

// --- The import

// The launcher's install of an imported instance (the launch module's install_with): claims the
// launcher, prepares the installation with the sink and the cancel, releases. Filled before
// main by the launch module, which this one can't call; null until then.
using Installer = void (*)(const std::string& mc, const progress::Sink& sink, const tasks::Cancel& cancel);
inline std::atomic<Installer> INSTALLER{nullptr};

// The answer of an import.
struct ImportDone {
    std::string id;
    std::string name;
    std::string mc;
    std::vector<std::string> duplicates;
    std::vector<ManualFile> manual;
    bool operator==(const ImportDone&) const = default;
    static constexpr std::string_view NAME = "instance_pack::ImportDone";
    static constexpr auto FIELDS =
        jsonutil::fields(field("id", &ImportDone::id), field("name", &ImportDone::name), field("mc", &ImportDone::mc),
                         field("duplicates", &ImportDone::duplicates), field("manual", &ImportDone::manual));
};

// What an import returns: the duplicates dropped and every hand-download entry.
struct ImportResult {
    std::vector<std::string> duplicates;
    std::vector<ManualFile> manual;
};

// The instance record an import writes: the pack's own (or the default one) made fit for the
// target, named `name`; the pack never chooses what runs, so its Java program and arguments
// are dropped, and its memory, icon and notes kept only as the instance settings would take
// them.
mods::Instance import_record(const Pack& pack, const Target& target, const std::string& name);

// The import into instance `id` (a folder free_id reserved, or one being resumed), stopping
// at its next wait once `cancel` is cancelled. Throws std::runtime_error (or UserError) with
// the failure. Blocking.
ImportResult run_import(const std::filesystem::path& path, const std::string& id, const std::string& name,
                        const std::vector<std::string>& allow_hosts, const Target& target, const tasks::Cancel& cancel);

// The command's work. Throws UserError with the answer's sentence.
ImportDone import_pack(const std::string& path, const std::string& name, const std::vector<std::string>& allow_hosts,
                       const std::optional<std::string>& resume, bool as_profile);

// --- Modpack downloads

// Told the byte count of each chunk a download receives.
using OnBytes = std::function<void(std::uint64_t)>;
// The entry's download_of fetched to target with up to 4 attempts, 500 ms back-off: the file
// takes its name only once its size and hash were right. The transfer stops at the next chunk
// once import_cancel::C is set, leaving no ".part". Throws the last attempt's error. Blocking.
void fetch_verified(const std::string& url, const std::filesystem::path& target, const IndexFile& entry,
                    const OnBytes& on_bytes);
// A modpack's pack file fetched by fetch_verified, reporting "download" progress on the import
// event: one at once, at most one per 100 ms while bytes come, one once it is in place. A file
// without a usable digest (digest_of) throws "The modpack file has no checksum, so it can't be
// checked." before anything is fetched; `size` 0 is unknown. Blocking.
void download_pack(const std::string& url, const std::filesystem::path& target, const std::optional<std::string>& sha1,
                   const std::optional<std::string>& sha512, std::uint64_t size);
inline constexpr std::chrono::milliseconds PACK_RETRY_BASE{500};
namespace test_hooks {
// The back-off fetch_verified starts from, in place of PACK_RETRY_BASE.
inline std::atomic<std::chrono::milliseconds::rep> pack_retry_base{PACK_RETRY_BASE.count()};
// Called before each override entry is unpacked, with its path.
inline std::function<void(const std::string&)> before_override;
}  // namespace test_hooks

}  // namespace instance_pack
