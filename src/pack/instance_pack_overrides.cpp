// The import's overrides: each listed entry of the pack unpacked through its ".part" file and
// moved onto its target in one rename, within the pack's limit on the bytes it unpacks to.
#include <fmt/format.h>

#include "core/errors.hpp"
#include "core/zipfile.hpp"
#include "importer/instance_import.hpp"
#include "pack/instance_pack_import.hpp"
#include "pack/instance_pack_inspect.hpp"
#include "pack/instance_pack_job.hpp"
#include "pack/instance_pack_read.hpp"
#include "pack/instance_pack_scan.hpp"

namespace instance_pack {
namespace {

namespace fs = std::filesystem;

constexpr auto OVERRIDES_GAP = std::chrono::milliseconds(100);

}  // namespace

void unpack_overrides(const fs::path& pack, const fs::path& folder, const std::vector<Override>& overrides,
                      const tasks::Cancel& cancel, std::uint64_t limit) {
    zipfile::Reader archive(pack, limit);
    std::uint64_t total = 0;
    for (const Override& o : overrides) total += o.size;
    const std::uint64_t count = overrides.size();
    std::uint64_t done = 0;
    auto last = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    for (const Override& o : overrides) {
        if (cancel.cancelled() || import_cancel::C.load()) throw std::runtime_error("cancelled");
        if (test_hooks::before_override) test_hooks::before_override(o.path);
        const zipfile::Entry entry = archive.entry(o.entry);
        archive.check_header(o.entry);
        if (entry.link) throw std::runtime_error("the pack has a link in it");
        const fs::path target = instance_import::inside(folder, o.path);
        // The reader holds each entry to its declared size, so this is its own limit, in the
        // pack's words; an entry that holds more than it declares fails as damaged.
        if (entry.size > limit - archive.written()) throw std::runtime_error("the pack unpacks to far too much data");
        const fs::path part = part_of(target);
        try {
            archive.extract(o.entry, target.parent_path(), part.filename().string());
            // One rename replaces what was there: the target is never missing in between.
            fs::rename(part, target);
        } catch (const std::system_error&) {
            errors::rethrow_with(fmt::format("Couldn't write {}", o.path));
        }
        ++done;
        const auto now = std::chrono::steady_clock::now();
        if (now - last >= OVERRIDES_GAP || done == count) {
            last = now;
            send(ImportProgress::overrides(group_of(o.path), done, count, archive.written(), total));
        }
    }
}

}  // namespace instance_pack
