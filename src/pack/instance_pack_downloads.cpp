// The import's downloads: a CurseForge pack's files looked up on the launcher service's proxy,
// then the index files, all fetched as one pool into the instance folder, each checked against
// its digest before it takes its name.
#include <algorithm>
#include <future>

#include <fmt/format.h>

#include "content/curseforge_records.hpp"
#include "content/curseforge_requests.hpp"
#include "core/errors.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "importer/instance_import.hpp"
#include "net/net_download.hpp"
#include "pack/instance_pack.hpp"
#include "pack/instance_pack_import.hpp"
#include "pack/instance_pack_job.hpp"
#include "pack/instance_pack_read.hpp"
#include "pack/instance_pack_rules.hpp"

namespace instance_pack {
namespace {

namespace fs = std::filesystem;

// Upper bound on how long the pool loop sleeps between two progress reports; a pool that finishes
// sooner ends the wait at once.
constexpr auto DOWNLOADS_TICK = std::chrono::milliseconds(100);

// One file still to fetch. Both collecting functions append to the same list, and downloads_pool
// relies on its order to match results to names.
struct DownloadsEntry {
    std::string url;
    fs::path target;
    IndexFile file;
};

// The first address of the file on a host the pack may use: the fixed list, or one the user
// allowed for this import (whole host, any letter case).
std::optional<std::string> downloads_url(const IndexFile& file, const std::vector<std::string>& allow_hosts) {
    // The pack's own order of addresses decides: the first one that passes either test wins, and
    // later ones aren't looked at.
    for (const std::string& url : file.downloads) {
        const auto host = url_host(url);
        if (!host) continue;
        if (host_allowed(*host)) return url;
        // Only the allowed name is lower-cased here, so the match relies on url_host giving its
        // host in lower case.
        for (const std::string& allowed : allow_hosts)
            if (text::ascii_lower(allowed) == *host) return url;
    }
    return std::nullopt;
}

// Turns the manifest into download entries in two steps: one batch lookup for the required file
// ids, then cf_jobs, which pairs the manifest with the answer. Files that have to be fetched by
// hand go to `out.manual` instead of the list.
void downloads_curseforge(const std::string& id, const fs::path& folder, const std::vector<CfManifestFile>& manifest,
                          ImportFiles& out, std::vector<DownloadsEntry>& list) {
    // Sent before the blocking lookup, while no file count is known yet, so every figure is zero.
    send(ImportProgress::files(0, 0, 0, 0, std::nullopt));
    std::vector<std::uint64_t> ids;
    for (const CfManifestFile& f : manifest)
        if (f.required) ids.push_back(f.fileID);
    curseforge::BatchAnswer answer;
    try {
        answer = curseforge::batch_files(ids);
    } catch (...) {
        // The cause stays nested, so a log of the whole chain still shows why the lookup failed.
        std::throw_with_nested(std::runtime_error("Couldn't ask CurseForge for the pack's files"));
    }
    out.batch = std::move(answer.files);
    // Unknown ids are only logged here; the lookup itself doesn't fail because of them.
    if (!answer.missing.empty())
        paths::log(fmt::format("Import into {}: CurseForge doesn't know file(s) [{}]", id, fmt::join(answer.missing, ", ")));
    CfJobs jobs = cf_jobs(manifest, out.batch);
    out.manual = std::move(jobs.manual);
    for (DownloadJob& job : jobs.jobs) {
        // Skipped before the checksum test, so a file that would never be written can't fail the
        // import for lacking a digest.
        if (never_written(job.path)) continue;
        // A file that can't be checked is never fetched (cf_jobs refuses most of them already).
        if (!digest_of(job.file.hashes))
            throw std::runtime_error(fmt::format("{} has no checksum, so it can't be checked", job.path));
        list.push_back({std::move(job.url), instance_import::inside(folder, job.path), std::move(job.file)});
    }
}

// Adds the index files the client wants. One unsafe path, disallowed host or missing checksum
// throws before the pool starts, so none of the listed files is fetched.
void downloads_index(const fs::path& folder, const Pack& pack, const std::vector<std::string>& allow_hosts,
                     const std::set<std::string>& links, std::vector<DownloadsEntry>& list) {
    for (const IndexFile& file : pack.index.files) {
        // The path is lower-cased before the search, so `links` has to hold lower-case paths.
        if (!client_wants(file) || links.contains(text::ascii_lower(file.path))) continue;
        const auto rel = safe_rel(file.path);
        if (!rel) throw std::runtime_error(fmt::format("unsafe path {}", file.path));
        if (never_written(*rel)) continue;
        auto url = downloads_url(file, allow_hosts);
        if (!url) throw std::runtime_error(fmt::format("{} comes from a website that wasn't allowed", file.path));
        if (!digest_of(file.hashes))
            throw std::runtime_error(fmt::format("{} has no checksum, so it can't be checked", file.path));
        list.push_back({std::move(*url), instance_import::inside(folder, *rel), file});
    }
}

void downloads_pool(const std::string& id, const std::vector<DownloadsEntry>& list, const tasks::Cancel& cancel) {
    // Without every size (0 is none) there is no total, and progress goes by files.
    std::uint64_t total_bytes = 0;
    // One unknown size spoils the sum: sizes 100, 0 and 50 add up to 150, but the total is then
    // reported as 0.
    bool sized = true;
    for (const DownloadsEntry& e : list) {
        total_bytes += e.file.fileSize;
        sized = sized && e.file.fileSize != 0;
    }
    if (!sized) total_bytes = 0;
    const std::uint64_t count = list.size();
    // Shared between this thread, which reads it for reports, and the pool task, which holds its
    // own reference.
    auto progress = std::make_shared<net::PoolProgress>();
    const auto report = [&](std::optional<std::string> finished) {
        send(ImportProgress::files(progress->done.load(), count, progress->bytes.load(), total_bytes, std::move(finished)));
    };
    report(std::nullopt);

    // Filled in step with `downloads`, so index i means the same file in `names` and in the pool's
    // results.
    std::vector<std::string> names;
    std::vector<net::Download> downloads;
    for (const DownloadsEntry& e : list) {
        names.push_back(e.target.has_filename() ? text::path_text(e.target.filename()) : std::string());
        downloads.push_back(download_of(e.url, e.target, e.file));
    }
    const net::PoolSettings settings{24, 20, {4, std::chrono::milliseconds(test_hooks::pack_retry_base.load())}};
    // Either the job's own cancel or the import-wide flag stops the pool. The same test is used
    // again after the pool ends.
    const auto stop = [cancel] { return cancel.cancelled() || import_cancel::C.load(); };
    auto pool = tasks::run([downloads = std::move(downloads), settings, progress, stop]() mutable {
        return net::fetch_pool(std::move(downloads), settings, progress, stop);
    });
    // The first tick comes at once; the pool is waited on between ticks.
    while (true) {
        report(progress->take_finished());
        if (pool.wait_for(DOWNLOADS_TICK) == std::future_status::ready) break;
    }
    const std::vector<net::PoolResult> results = pool.get();
    // Picks up what finished during the last wait, after the loop's final tick.
    report(progress->take_finished());

    // Tested before the results are read, so downloads broken off by a cancel aren't logged and
    // reported as connection failures.
    if (stop()) throw std::runtime_error("cancelled");
    std::vector<std::string> failed;
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (results[i]) continue;
        paths::log(fmt::format("Import into {}: {} failed: {}", id, names[i], errors::chain(results[i].error())));
        failed.push_back(names[i]);
    }
    if (failed.empty()) return;
    // With 7 failures the message names the first 5 and adds " and 2 more"; with 5 or fewer it
    // names them all. The log has each one with its cause.
    const std::size_t shown = std::min<std::size_t>(failed.size(), 5);
    const std::string more = failed.size() > 5 ? fmt::format(" and {} more", failed.size() - 5) : std::string();
    throw std::runtime_error(fmt::format("Couldn't download {}{}. Check your internet connection and try again.",
                                         fmt::join(failed.begin(), failed.begin() + static_cast<std::ptrdiff_t>(shown), ", "),
                                         more));
}

}  // namespace

// Collects first and fetches last: CurseForge entries, then index entries, go into one list that a
// single pool works through. The answer carries the CurseForge batch and the manual files, and is
// returned only if every download succeeded.
ImportFiles import_downloads(const std::string& id, const fs::path& folder, const Pack& pack,
                             const std::vector<std::string>& allow_hosts, const std::set<std::string>& links,
                             const tasks::Cancel& cancel) {
    ImportFiles out;
    std::vector<DownloadsEntry> list;
    if (pack.curseforge_files) downloads_curseforge(id, folder, *pack.curseforge_files, out, list);
    downloads_index(folder, pack, allow_hosts, links, list);
    downloads_pool(id, list, cancel);
    return out;
}

}  // namespace instance_pack
