/*
 * Works out which assets a version needs, fetches the missing ones and remembers a complete check.
 * ensure_assets runs plan_assets, the downloads and assets_checked in that order; a caller that
 * downloads by itself must keep it, because the marker written last lets later launches skip the
 * work. A fresh marker ends plan_assets before the index is read or fetched. legacy_asset_layout
 * places stored objects under their asset names for old indexes, so the objects have to be on disk
 * by then. log_config stands apart: it reads the version file and returns a job for the caller to
 * run.
 */
#include <algorithm>
#include <system_error>
#include <tuple>
#include <unordered_set>

#include "core/endpoints.hpp"
#include "core/files.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/timing.hpp"
#include "game/gamefiles.hpp"
#include "game/mojang_assets.hpp"
#include "net/net_download.hpp"
#include "net/net_hash.hpp"

namespace mojang {

namespace {

// An asset index is a few hundred KB.
constexpr std::uint64_t ASSET_INDEX_MAX = std::uint64_t{16} << 20;

fs::path indexes_dir() {
    return paths::data_dir() / "assets" / "indexes";
}

// Hashes become folder and file names: only a real SHA-1 may.
bool plain_sha1(std::string_view hash) {
    // Forty hex digits leave no room for a separator or "..", and they make the two-character
    // prefix taken elsewhere always present.
    return hash.size() == 40 && std::all_of(hash.begin(), hash.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

// The pointer leads into `object`, so it is valid only while that value lives unchanged.
const Json* text_at(const Json& object, std::string_view key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? &*it : nullptr;
}

std::string index_id(const Json& asset_index) {
    const Json* id = text_at(asset_index, "id");
    return id ? id->get<std::string>() : "legacy";
}

}  // namespace

std::optional<AssetsMark> assets_mark(const Json& version) {
    if (!version.is_object()) return std::nullopt;
    const auto it = version.find("assetIndex");
    if (it == version.end() || !it->is_object()) return std::nullopt;
    const Json* id = text_at(*it, "id");
    const Json* sha1 = text_at(*it, "sha1");
    // Unlike index_id there is no fallback to "legacy" here: without both texts no check can be
    // proved, and plan_assets takes the full way.
    if (!id || !sha1) return std::nullopt;
    auto raw = id->get<std::string>();
    // Only the file name uses the sanitised id; the raw one is kept as the answer. The marker is
    // built before `raw` is moved away.
    auto marker = indexes_dir() / fmt::format("{}.checked", paths::sanitize(raw));
    return AssetsMark{std::move(raw), std::move(marker), sha1->get<std::string>()};
}

// The marker reads "<sha1> <milliseconds>", as assets_checked writes it. Text that doesn't fit
// this form counts as not fresh, which costs a full check and nothing else.
bool assets_fresh(std::string_view marker, std::string_view sha1, unsigned __int128 now) {
    const auto blank = marker.find(' ');
    if (blank == std::string_view::npos) return false;
    // A version file that names a new index SHA-1 makes the old marker void at once, whatever its
    // age.
    if (marker.substr(0, blank) != sha1) return false;
    std::string_view digits = marker.substr(blank + 1);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return false;
    constexpr unsigned __int128 max = ~static_cast<unsigned __int128>(0);
    unsigned __int128 stamp = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return false;
        const auto d = static_cast<unsigned>(c - '0');
        // Tests for overflow before it can happen. With a maximum of 255, the stamp 25 may take
        // the digit 5, as (255 - 5) / 10 is 25, but not 6, where the limit drops to 24.
        if (stamp > (max - d) / 10) return false;
        stamp = stamp * 10 + d;
    }
    // Unsigned values, so the smaller is always taken from the larger. A stamp 300,000 ms ahead
    // still counts, 300,001 doesn't.
    if (stamp > now) return stamp - now <= ASSETS_FUTURE_SLACK_MS;
    // An age of 86,399,999 ms is fresh, one of 86,400,000 isn't.
    return now - stamp < ASSETS_FRESH_MS;
}

std::pair<std::string, std::vector<net::Download>> asset_downloads(const Json& version, const tasks::Cancel& cancel) {
    // A version that isn't an object gives end() too, so one test below covers both cases.
    const auto it = version.is_object() ? version.find("assetIndex") : version.end();
    if (it == version.end() || !it->is_object()) throw std::runtime_error("The version file has no asset index.");
    std::string id = index_id(*it);
    const Json* url = text_at(*it, "url");
    if (!url) throw std::runtime_error("The asset index has no URL.");
    const Json* sha1 = text_at(*it, "sha1");

    const fs::path index_file = indexes_dir() / fmt::format("{}.json", paths::sanitize(id));
    net::download(net::Download::sha1(url->get<std::string>(), index_file,
                                      sha1 ? std::optional(sha1->get<std::string>()) : std::nullopt, std::nullopt),
                  cancel);
    auto by_name = jsonutil::read<AssetIndex>(jsonutil::parse(files::read(index_file, ASSET_INDEX_MAX))).objects;

    const fs::path objects = paths::assets_dir() / "objects";
    const std::string host = endpoints::base(endpoints::MOJANG_ASSETS);
    std::vector<net::Download> jobs;
    jobs.reserve(by_name.size());
    std::unordered_set<std::string> seen;
    // Each entry goes as its job is made: thousands of them are never held twice over.
    while (!by_name.empty()) {
        // extract takes the entry out of the map, and the object is moved from it before the node
        // is freed at the end of the statement.
        AssetObject object = std::move(by_name.extract(by_name.begin()).mapped());
        // Several asset names may share one content and so one hash; only the first gets a job,
        // else two downloads would write the same file.
        if (!plain_sha1(object.hash) || !seen.insert(object.hash).second) continue;
        // An object whose hash starts with "ab" is stored in the folder "ab" under its full hash,
        // and the address has the same form.
        const std::string prefix = object.hash.substr(0, 2);
        std::string address = fmt::format("{}/{}/{}", host, prefix, object.hash);
        std::string target = fmt::format("{}/{}/{}", objects.native(), prefix, object.hash);
        // The hash is moved away here, so the address and the target have to be built first.
        jobs.push_back(net::Download::sha1(std::move(address), std::move(target), std::move(object.hash), object.size));
    }
    return {std::move(id), std::move(jobs)};
}

AssetsPlan plan_assets(const Json& version, const tasks::Cancel& cancel) {
    AssetsPlan plan;
    plan.mark = assets_mark(version);
    if (plan.mark) {
        const auto text = files::read_regular(plan.mark->marker, files::RECORD_MAX);
        if (text && assets_fresh(*text, plan.mark->sha1, gamefiles::millis(timing::wall_now()))) {
            plan.id = plan.mark->id;
            plan.fresh = true;
            return plan;
        }
    }
    std::tie(plan.id, plan.jobs) = asset_downloads(version, cancel);
    // Compares sizes only, without hashing thousands of files. A file that is missing or can't be
    // examined keeps its job, as does a job without a known size.
    std::erase_if(plan.jobs, [](const net::Download& job) {
        std::error_code ec;
        const auto size = fs::file_size(job.target, ec);
        return !ec && job.size && size == *job.size;
    });
    return plan;
}

void assets_checked(const AssetsPlan& plan) {
    // A fresh plan isn't stamped again: launching daily would otherwise push the time forward and
    // put off the next full check without end.
    if (!plan.mark || plan.fresh) return;
    try {
        files::write_atomic(plan.mark->marker, fmt::format("{} {}", plan.mark->sha1, gamefiles::millis(timing::wall_now())));
    } catch (const std::exception&) {
        // The next launch simply checks again.
    }
}

std::string ensure_assets(const Json& version, const net::Progress& progress) {
    AssetsPlan plan = plan_assets(version);
    if (plan.fresh) return std::move(plan.id);
    // Throws when a download fails, so the marker below isn't written. Only the jobs are moved
    // out; the plan's mark and id are still needed.
    net::download_all(std::move(plan.jobs), progress ? progress : [](std::uint64_t, std::uint64_t) {});
    assets_checked(plan);
    return std::move(plan.id);
}

namespace {

// Only a real JSON true counts; 1 or "true" doesn't.
bool flag_set(const Json& index, std::string_view key) {
    const auto it = index.find(key);
    return it != index.end() && it->is_boolean() && it->get<bool>();
}

// The object as `target`: a link to the one stored by hash where the file system allows it,
// else a copy. A target of the right size is taken for placed already.
void place_object(const fs::path& object, const fs::path& target, std::uint64_t size) {
    if (const auto st = files::lstat(target); st && st->regular && st->size == size) return;
    std::error_code ec;
    // A hard link can't be made over an existing name. Removing also drops just this name, whereas
    // writing into an old link would change the stored object it shares. A failure shows in the
    // next step.
    fs::remove(target, ec);
    fs::create_hard_link(object, target, ec);
    if (!ec) return;
    // Without an error_code this throws, so a file that can't be placed reaches the caller.
    fs::copy_file(object, target, fs::copy_options::overwrite_existing);
}

}  // namespace

std::optional<fs::path> legacy_asset_layout(const Json& version, const fs::path& game_dir) {
    const auto it = version.is_object() ? version.find("assetIndex") : version.end();
    if (it == version.end() || !it->is_object()) return std::nullopt;
    const std::string id = index_id(*it);
    const fs::path index_file = indexes_dir() / fmt::format("{}.json", paths::sanitize(id));
    // A fresh check answers without reading the index; it is fetched again if it went since.
    auto text = files::read_regular(index_file, ASSET_INDEX_MAX);
    // Called for the index file it leaves on disk; the jobs it returns aren't used.
    if (!text) {
        (void)asset_downloads(version);
        text = files::read(index_file, ASSET_INDEX_MAX);
    }
    // Most indexes are neither kind: tell so without parsing them on every launch.
    if (text->find("\"map_to_resources\"") == std::string::npos && text->find("\"virtual\"") == std::string::npos)
        return std::nullopt;
    // The text search is only a filter: the words may also stand in a flag set to false, so the
    // parsed value decides.
    const Json index = jsonutil::parse(*text);
    if (!index.is_object()) return std::nullopt;
    fs::path root;
    // With both flags set, "map_to_resources" wins.
    if (flag_set(index, "map_to_resources")) root = game_dir / "resources";
    else if (flag_set(index, "virtual")) root = paths::assets_dir() / "virtual" / paths::sanitize(id);
    else return std::nullopt;

    const auto objects = jsonutil::read<AssetIndex>(index).objects;
    const fs::path store = paths::assets_dir() / "objects";
    fs::create_directories(root);
    for (const auto& [name, object] : objects) {
        // Names come from a downloaded file: each must stay inside the folder.
        if (!files::is_plain_relative(name) || !plain_sha1(object.hash)) continue;
        const fs::path source = store / object.hash.substr(0, 2) / object.hash;
        // An object missing from the store is left out, not fetched, so the downloads should have
        // run before.
        if (!files::is_regular(source)) continue;
        const fs::path rel(name);
        if (rel.has_parent_path()) files::make_dirs_unlinked(root, rel.parent_path());
        place_object(source, root / rel, object.size);
    }
    return root;
}

std::optional<LogConfig> log_config(const Json& version) {
    const Json* client = jsonutil::find_member(jsonutil::find_member(&version, "logging"), "client");
    if (!client || !client->is_object()) return std::nullopt;
    const Json* argument = jsonutil::find_member(client, "argument");
    const Json* file = jsonutil::find_member(client, "file");
    const Json* id = jsonutil::find_member(file, "id");
    const Json* url = jsonutil::find_member(file, "url");
    const Json* sha1 = jsonutil::find_member(file, "sha1");
    const Json* size = jsonutil::find_member(file, "size");
    // The size isn't among the required parts; without it the job goes by the SHA-1 alone.
    if (!argument || !argument->is_string() || !id || !id->is_string() || !url || !url->is_string() || !sha1 ||
        !sha1->is_string())
        throw std::runtime_error("The version's log configuration is incomplete.");
    const std::string name = paths::sanitize(id->get_ref<const std::string&>());
    // These names would mean the folder itself or its parent instead of a file in it.
    if (name.empty() || name == "." || name == "..")
        throw std::runtime_error("The version's log configuration has no usable file name.");
    const fs::path target = paths::assets_dir() / "log_configs" / name;
    std::string filled = argument->get<std::string>();
    for (std::size_t at = filled.find("${path}"); at != std::string::npos; at = filled.find("${path}", at)) {
        filled.replace(at, 7, target.string());
        // Continues behind the inserted path. Searching from its start would find "${path}" again
        // if the folder's own name contained it, and the loop wouldn't end.
        at += target.string().size();
    }
    std::optional<std::uint64_t> bytes;
    // A negative or fractional size is treated like a missing one.
    if (size && size->is_number_unsigned()) bytes = size->get<std::uint64_t>();
    return LogConfig{std::move(filled),
                     net::Download::sha1(url->get<std::string>(), target, sha1->get<std::string>(), bytes)};
}

}  // namespace mojang
