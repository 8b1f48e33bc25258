/*
 * Brings a component's folder to the build that the runtime index names. ensure_runtime_via looks
 * up the build, compares it with the marker, turns the manifest into a plan, then clears the
 * targets, fetches, makes links, sets executable bits and writes the marker, in that order. A
 * repair takes the other route: runtime_files lists the same downloads without touching the
 * folder, and mark_ready finishes the job. Both writers hold the folder's lock from install_lock,
 * and paths from a manifest pass usable_path before they are joined to the folder.
 */
#include "game/java.hpp"

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include "core/endpoints.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/text.hpp"
#include "net/net.hpp"
#include "net/net_download.hpp"
#include "net/net_hash.hpp"

namespace java {

namespace {

// Installs of one component folder, one at a time: a launch and a hosted server may want the
// same runtime at once.
std::unique_lock<std::mutex> install_lock(const fs::path& dir) {
    // Guards the map alone and is released before the wait below, so a long install of one
    // component doesn't hold up another.
    static std::mutex guard;
    // Allocated and never freed, so a thread still running while the program exits doesn't find
    // the map destroyed.
    static auto* locks = new std::unordered_map<std::string, std::unique_ptr<std::mutex>>();
    std::mutex* m = nullptr;
    {
        std::lock_guard lock(guard);
        // Keyed by the folder, so component names that sanitise to the same folder share a mutex.
        // Entries are never erased, and the unique_ptr keeps each mutex in place when the map
        // grows.
        auto& slot = (*locks)[dir.native()];
        if (!slot) slot = std::make_unique<std::mutex>();
        m = slot.get();
    }
    // The caller holds the mutex for as long as it keeps the returned lock. It isn't recursive: a
    // fetch callback that calls mark_ready for the same component would wait forever.
    return std::unique_lock(*m);
}

// Being noreturn, it lets runtime_entry use its iterators after each check without an else branch.
[[noreturn]] void no_runtime(std::string_view component) {
    throw std::runtime_error(fmt::format("Mojang has no Java runtime \"{}\" for {}.", component,
                                         platform::current().facts().display_name));
}

// A name whose folder would be runtime/ itself or the data folder is no component.
void check_component(std::string_view component) {
    // Judges the sanitised name because component_dir builds the folder from that one.
    const std::string name = paths::sanitize(component);
    if (name.empty() || name == "." || name == "..") no_runtime(component);
}

RuntimeIndex fetch_index(bool saved) {
    const std::string url = endpoints::url(endpoints::MOJANG_META, INDEX_PATH);
    return net::get_json_saved<RuntimeIndex>(url, saved);
}

// Manifest paths are joined to the component folder only in this shape.
bool usable_path(std::string_view rel) {
    // Refuses ".." anywhere, so even a harmless name such as "a..b" is skipped.
    return rel.find("..") == std::string_view::npos && files::is_plain_relative(rel);
}

// lstat sees the link itself, and unlink removes it without touching what it points to.
void unlink_if_link(const fs::path& p) {
    if (const auto st = files::lstat(p); st && st->link) ::unlink(p.c_str());
}

void log_link(const fs::path& link, std::string_view why) {
    paths::log(fmt::format("Java runtime link {}: {}", link.string(), why));
}

}  // namespace

fs::path component_dir(std::string_view component) {
    return paths::data_dir() / "runtime" / paths::sanitize(component);
}

fs::path java_exe(std::string_view component) {
    return component_dir(component) / platform::current().facts().java_program;
}

// The result points into `index`, which must outlive it. A component listed with no builds counts
// as absent.
const RuntimeEntry& runtime_entry(const RuntimeIndex& index, std::string_view component) {
    const auto platform = index.find(std::string(platform::current().facts().runtime_key));
    if (platform == index.end()) no_runtime(component);
    const auto entries = platform->second.find(std::string(component));
    if (entries == platform->second.end() || entries->second.empty()) no_runtime(component);
    return entries->second.front();
}

void make_links(const fs::path& root, const std::vector<std::pair<fs::path, std::string>>& links) {
    std::vector<fs::path> made;
    for (const auto& [link, target] : links) {
        // Drops absolute targets without a log line, "C:" drive forms and anything else with a
        // colon included. A relative target such as "../lib/x" goes on to be judged by where it
        // leads.
        if ((!target.empty() && (target.front() == '/' || target.front() == '\\')) ||
            target.find(':') != std::string::npos)
            continue;
        // Worked out from the text alone; a link outside root gives a path starting with "..",
        // which usable_path refuses.
        const fs::path rel = link.lexically_relative(root);
        if (rel.empty() || !usable_path(rel.native())) {
            log_link(link, "it lies outside the runtime folder");
            continue;
        }
        const fs::path folder = rel.parent_path();
        try {
            files::make_dirs_unlinked(root, folder);
        } catch (const std::exception&) {
            // Creating the link below fails and says why.
        }
        if (!files::leads_inside(root, folder, target)) {
            log_link(link, "its target leads out of the runtime folder");
            continue;
        }
        // Clears an old file or link, since create_symlink won't replace one. A folder there is
        // kept, and the link then fails and is logged.
        if (const auto st = files::lstat(link); st && !st->directory) ::unlink(link.c_str());
        std::error_code ec;
        fs::create_symlink(target, link, ec);
        if (ec) {
            log_link(link, ec.message());
            continue;
        }
        // Only links created in this call are checked again below, so the second pass never
        // removes others.
        made.push_back(link);
    }
    // A link made later can change where an earlier one leads.
    for (const auto& link : made) {
        // Judged by the link's own path this time, with all the other links in place.
        if (files::leads_inside(root, {}, link.lexically_relative(root).native())) continue;
        ::unlink(link.c_str());
        log_link(link, "its target leads out of the runtime folder");
    }
}

void set_executable(const std::vector<fs::path>& paths) {
    for (const auto& p : paths) {
        std::error_code ec;
        const auto st = fs::status(p, ec);
        if (ec || !fs::exists(st)) continue;
        // Adds to the bits already set: 0664 becomes 0775, not 0755. A missing file was skipped
        // above without a log line.
        fs::permissions(p, st.permissions() | fs::perms(0755), fs::perm_options::replace, ec);
        if (ec) paths::log(fmt::format("Couldn't make {} executable: {}", p.string(), ec.message()));
    }
}

fs::path ensure_runtime(std::string_view component, const net::Progress& progress) {
    return ensure_runtime_via(component, [&](std::vector<net::Download> downloads) {
        // An empty progress callback is swapped for one that does nothing.
        net::download_all(std::move(downloads), progress ? progress : [](std::uint64_t, std::uint64_t) {});
    });
}

namespace {

// What a manifest asks of the component's folder besides its folders.
struct RuntimePlan {
    // Targets are full paths. ensure_runtime_via moves this list into fetch, so it can't be used
    // afterwards.
    std::vector<net::Download> downloads;
    // Kept apart because the bits can be set only once the files exist.
    std::vector<fs::path> executables;
    std::vector<std::pair<fs::path, std::string>> links;
};

// Makes the manifest's folders in `dir`; the files and links it lists, for later.
RuntimePlan runtime_plan(const fs::path& dir, const RuntimeManifest& manifest) {
    RuntimePlan plan;
    for (const auto& [rel, file] : manifest.files) {
        if (!usable_path(rel)) continue;
        const fs::path full = dir / rel;
        if (file.type == "directory") {
            files::make_dirs_unlinked(dir, rel);
        } else if (file.type == "file") {
            // Stops the install while the plan is being built, before any file is fetched or
            // replaced. runtime_files skips such an entry instead.
            if (!file.downloads || !file.downloads->raw)
                throw std::runtime_error(fmt::format("Java runtime file {} has no download.", rel));
            if (file.executable) plan.executables.push_back(full);
            const RawDownload& raw = *file.downloads->raw;
            plan.downloads.push_back(net::Download::sha1(raw.url, full, raw.sha1, raw.size));
        } else if (file.type == "link" && file.target) {
            plan.links.emplace_back(full, *file.target);
        }
    }
    return plan;
}

// Files are written only into real folders of the component, never through a link.
void clear_runtime_targets(const fs::path& dir, const std::vector<net::Download>& downloads) {
    for (const auto& job : downloads) {
        // Takes the folder part below dir: for dir/bin/java it is "bin".
        files::make_dirs_unlinked(dir, fs::path(job.target).lexically_relative(dir).parent_path());
        unlink_if_link(job.target);
        // The partial file has a path of its own, so a link there needs removing too.
        unlink_if_link(net::part_path(job.target));
    }
}

}  // namespace

fs::path ensure_runtime_via(std::string_view component, const Fetch& fetch) {
    check_component(component);
    const fs::path dir = component_dir(component);
    const auto lock = install_lock(dir);
    const fs::path exe = java_exe(component);
    const fs::path marker = dir / MARKER;
    // Says only that some build is complete, not that it is the current one; that takes the
    // comparison with the index below.
    const bool installed = files::is_regular(exe) && files::is_regular(marker);

    std::string build;  // the marker's text
    RuntimePlan plan;
    {
        // The index and the manifest go before anything downloads: beside the other lists of an
        // install they would only take room.
        RuntimeIndex index;
        try {
            index = fetch_index(installed);
        } catch (...) {
            // Any failure to get the index falls back to the installed copy, so the game can start
            // offline. Without a copy the error goes to the caller.
            if (installed) return exe;
            throw;
        }
        const RuntimeEntry& entry = runtime_entry(index, component);
        // With the program missing the marker isn't consulted, so the runtime is installed again
        // even if the marker matches.
        if (files::is_regular(exe)) {
            const auto text = files::read_regular(marker, files::RECORD_MAX);
            if (text && text::trim_unicode(*text) == entry.manifest.sha1) return exe;
        }
        // Copied out because entry points into index, which is gone after this block.
        build = entry.manifest.sha1;

        const RuntimeManifest manifest = net::get_json_sha1<RuntimeManifest>(entry.manifest.url, entry.manifest.sha1);
        // Made only after the index and manifest arrived, so a failed lookup leaves no empty
        // folder behind.
        fs::create_directories(dir);
        plan = runtime_plan(dir, manifest);
    }

    clear_runtime_targets(dir, plan.downloads);
    fetch(std::move(plan.downloads));
    // Links come after the downloads so that no file is written through one of them.
    make_links(dir, plan.links);
    set_executable(plan.executables);

    if (!files::is_regular(exe)) throw std::runtime_error("The Java runtime downloaded but its java program is missing.");
    // Written last: if a step above throws, the marker doesn't name this build, and the next call
    // that gets the index installs again.
    files::write_atomic(marker, build);
    return exe;
}

RuntimeFiles runtime_files(std::string_view component) {
    check_component(component);
    // Doesn't ask for a saved index, and a failure is thrown: there is no fallback to an installed
    // copy here.
    const RuntimeIndex index = fetch_index(false);
    const RuntimeEntry& entry = runtime_entry(index, component);
    const RuntimeManifest manifest = net::get_json_sha1<RuntimeManifest>(entry.manifest.url, entry.manifest.sha1);
    const fs::path dir = component_dir(component);
    RuntimeFiles out;
    for (const auto& [rel, file] : manifest.files) {
        // Folders and links are left out, so a repair based on this list covers regular files
        // only.
        if (!usable_path(rel) || file.type != "file" || !file.downloads || !file.downloads->raw) continue;
        const RawDownload& raw = *file.downloads->raw;
        const fs::path full = dir / rel;
        out.downloads.push_back(net::Download::sha1(raw.url, full, raw.sha1, raw.size));
        if (file.executable) out.executables.push_back(full);
    }
    out.sha1 = entry.manifest.sha1;
    return out;
}

// `marker` should be the sha1 from runtime_files: ensure_runtime_via compares the marker with the
// index's sha1, and other text would cause a new install.
void mark_ready(std::string_view component, std::string_view marker, const std::vector<fs::path>& executables) {
    check_component(component);
    const fs::path dir = component_dir(component);
    const auto lock = install_lock(dir);
    set_executable(executables);
    files::write_atomic(dir / MARKER, marker);
}

std::vector<std::string> ready_components() {
    std::vector<std::string> out;
    std::error_code ec;
    fs::directory_iterator it(paths::data_dir() / "runtime", ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string name = text::path_text(it->path().filename());
        // Both are needed: a folder left by an interrupted first install has no marker and isn't
        // listed.
        if (files::is_regular(it->path() / MARKER) && files::is_regular(java_exe(name)))
            out.push_back(std::move(name));
    }
    // A directory listing comes in no fixed order, so sorting keeps the answer the same between
    // calls.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace java
