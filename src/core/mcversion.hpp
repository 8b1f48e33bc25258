// The order of Minecraft version texts, which the version list, the instance folders, the
// loaders' game versions and the hosted servers all sort by.
#pragma once
#include <compare>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mcversion {

// Orders Minecraft version texts by their digit runs, read as numbers: 1.21 > 1.9,
// 1.20.1 > 1.20, 24w14a > 1.20.5. Everything that isn't an ASCII digit separates runs; a run
// beyond 64 bits counts as 0; a shorter list that is a prefix of the other is older. The runs
// before a text's first "-" or blank decide first; with those equal a release is newer than
// its own snapshots, pre-releases and candidates (in that order), which then compare by the
// runs after it: 26.1.2 > 26.1 > 26.1-rc-1 > 26.1-pre-2 > 26.1-snapshot-11.
// Never fails, and is a consistent ranking, so any sort may use it.
std::strong_ordering compare_mc(std::string_view a, std::string_view b);

// The order versions are shown and compared in: by their release time where Mojang's version
// manifest gives one (20w14infinite, an April-fools snapshot of 2020, below 1.21.11; b1.7.3
// below 1.0), by compare_mc otherwise. An id the manifest doesn't list is placed with the
// listed ids compare_mc puts at or below it: after the newest of them, among equal times by
// compare_mc. A consistent ranking, so any sort may use it.
class Order {
public:
    Order() = default;  // no release times: compare_mc alone
    // (id, release time in ms since the epoch) of the manifest's versions.
    explicit Order(std::vector<std::pair<std::string, std::int64_t>> times);
    std::strong_ordering compare(std::string_view a, std::string_view b) const;

private:
    std::int64_t time_of(std::string_view id) const;

    std::map<std::string, std::int64_t, std::less<>> times_;
    // The listed ids by compare_mc, each with the latest release time up to it.
    std::vector<std::pair<std::string, std::int64_t>> ranked_;
};

// data folder / "version-manifest-cache.json": the ids and release times of the version manifest
// last read, in its own shape ({"versions": [{"id", "releaseTime"}]}).
std::filesystem::path manifest_cache_file();
// The order of the cached manifest; compare_mc alone without a readable one. Cheap: the file is
// parsed again only when its text changed. Take one for a whole sort.
std::shared_ptr<const Order> order();
// Keeps the manifest's (id, releaseTime) pairs for order(); entries without a time are left
// out. Every fetch of the manifest passes them here, so a new data folder has the order from
// its first list of versions. The file is written only when it would change, and then the
// listener hears of it. Never fails.
void remember(const std::vector<std::pair<std::string, std::string>>& releases);
// The one listener of a changed order (the lists the page shows sort again); set by the module
// that tells the page.
using OrderListener = void (*)();
void set_order_listener(OrderListener listener);

}  // namespace mcversion
