#include "game/java.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include "core/endpoints.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/text.hpp"

namespace java {

void from_json(const Json& j, ManifestRef& r) {
    const jsonutil::Fields f(j);
    f.need("sha1", r.sha1);
    f.need("url", r.url);
}

void from_json(const Json& j, RuntimeEntry& e) {
    jsonutil::Fields(j).need("manifest", e.manifest);
}

void from_json(const Json& j, RawDownload& d) {
    const jsonutil::Fields f(j);
    f.need("sha1", d.sha1);
    f.need("size", d.size);
    f.need("url", d.url);
}

void from_json(const Json& j, RuntimeDownloads& d) {
    jsonutil::Fields(j).get("raw", d.raw);
}

void from_json(const Json& j, RuntimeFile& file) {
    const jsonutil::Fields f(j);
    f.need("type", file.type);
    f.get("executable", file.executable);
    f.get("target", file.target);
    f.get("downloads", file.downloads);
}

void from_json(const Json& j, RuntimeManifest& m) {
    jsonutil::Fields(j).need("files", m.files);
}

namespace {

constexpr int MAX_LINK_HOPS = 40;

bool regular(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// Installs of one component folder, one at a time: a launch and a hosted server may want the
// same runtime at once.
std::unique_lock<std::mutex> install_lock(const fs::path& dir) {
    static std::mutex guard;
    static auto* locks = new std::unordered_map<std::string, std::unique_ptr<std::mutex>>();
    std::mutex* m = nullptr;
    {
        std::lock_guard lock(guard);
        auto& slot = (*locks)[dir.native()];
        if (!slot) slot = std::make_unique<std::mutex>();
        m = slot.get();
    }
    return std::unique_lock(*m);
}

[[noreturn]] void no_runtime(std::string_view component) {
    throw std::runtime_error(fmt::format("Mojang has no Java runtime \"{}\" for {}.", component,
                                         platform::current().facts().display_name));
}

// A name whose folder would be runtime/ itself or the data folder is no component.
void check_component(std::string_view component) {
    const std::string name = paths::sanitize(component);
    if (name.empty() || name == "." || name == "..") no_runtime(component);
}

RuntimeIndex fetch_index(bool saved) {
    const std::string url = endpoints::url(endpoints::MOJANG_META, INDEX_PATH);
    return net::get_json_saved<RuntimeIndex>(url, saved);
}

// Manifest paths are joined to the component folder only in this shape.
bool usable_path(std::string_view rel) {
    return rel.find("..") == std::string_view::npos && files::is_plain_relative(rel);
}

std::vector<std::string> parts_of(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto slash = text.find('/', start);
        const auto end = slash == std::string_view::npos ? text.size() : slash;
        out.emplace_back(text.substr(start, end - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return out;
}

fs::path join(const fs::path& root, const std::vector<std::string>& parts) {
    fs::path p = root;
    for (const auto& part : parts) p /= part;
    return p;
}

// Makes the folders `parts` below root one level at a time, never through a link: a link
// where a folder belongs (left by an earlier build) is replaced by a folder. Throws.
void make_dirs(const fs::path& root, const std::vector<std::string>& parts) {
    fs::path p = root;
    for (const auto& part : parts) {
        p /= part;
        struct stat st{};
        if (::lstat(p.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) continue;
            if (!S_ISLNK(st.st_mode)) throw std::system_error(ENOTDIR, std::generic_category(), p.string());
            if (::unlink(p.c_str()) != 0 && errno != ENOENT) throw std::system_error(errno, std::generic_category(), p.string());
        } else if (errno != ENOENT) {
            throw std::system_error(errno, std::generic_category(), p.string());
        }
        if (::mkdir(p.c_str(), 0777) != 0) {
            const int err = errno;
            std::error_code ec;
            if (err != EEXIST || !fs::is_directory(fs::symlink_status(p, ec)))
                throw std::system_error(err, std::generic_category(), p.string());
        }
    }
}

void unlink_if_link(const fs::path& p) {
    struct stat st{};
    if (::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(p.c_str());
}

// Whether `path`, followed from the folder `from` below root as the system would follow it
// (links on the way included), stays inside root. Parts that don't exist yet are taken as
// plain names.
bool resolves_inside(const fs::path& root, std::vector<std::string> from, std::string_view path) {
    std::deque<std::string> todo;
    for (auto& part : parts_of(path)) todo.push_back(std::move(part));
    int hops = 0;
    while (!todo.empty()) {
        std::string part = std::move(todo.front());
        todo.pop_front();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (from.empty()) return false;
            from.pop_back();
            continue;
        }
        from.push_back(std::move(part));
        const fs::path here = join(root, from);
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(here, ec))) continue;
        if (++hops > MAX_LINK_HOPS) return false;
        const std::string target = fs::read_symlink(here, ec).native();
        if (ec || target.starts_with('/')) return false;
        from.pop_back();
        const auto more = parts_of(target);
        todo.insert(todo.begin(), more.begin(), more.end());
    }
    return true;
}

std::vector<std::string> rel_parts(const fs::path& root, const fs::path& p) {
    std::vector<std::string> out;
    for (const auto& part : p.lexically_relative(root)) out.push_back(part.native());
    return out;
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
        if ((!target.empty() && (target.front() == '/' || target.front() == '\\')) ||
            target.find(':') != std::string::npos)
            continue;
        auto parts = rel_parts(root, link);
        if (parts.empty() || !usable_path(link.lexically_relative(root).native())) {
            log_link(link, "it lies outside the runtime folder");
            continue;
        }
        parts.pop_back();
        try {
            make_dirs(root, parts);
        } catch (const std::exception&) {
            // Creating the link below fails and says why.
        }
        if (!resolves_inside(root, parts, target)) {
            log_link(link, "its target leads out of the runtime folder");
            continue;
        }
        struct stat st{};
        if (::lstat(link.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(link.c_str());
        std::error_code ec;
        fs::create_symlink(target, link, ec);
        if (ec) {
            log_link(link, ec.message());
            continue;
        }
        made.push_back(link);
    }
    // A link made later can change where an earlier one leads.
    for (const auto& link : made) {
        if (resolves_inside(root, {}, link.lexically_relative(root).native())) continue;
        ::unlink(link.c_str());
        log_link(link, "its target leads out of the runtime folder");
    }
}

void set_executable(const std::vector<fs::path>& paths) {
    for (const auto& p : paths) {
        std::error_code ec;
        const auto st = fs::status(p, ec);
        if (ec || !fs::exists(st)) continue;
        fs::permissions(p, st.permissions() | fs::perms(0755), fs::perm_options::replace, ec);
        if (ec) paths::log(fmt::format("Couldn't make {} executable: {}", p.string(), ec.message()));
    }
}

fs::path ensure_runtime(std::string_view component, const net::Progress& progress) {
    check_component(component);
    const fs::path dir = component_dir(component);
    const auto lock = install_lock(dir);
    const fs::path exe = java_exe(component);
    const fs::path marker = dir / MARKER;
    const bool installed = regular(exe) && regular(marker);

    RuntimeIndex index;
    try {
        index = fetch_index(installed);
    } catch (...) {
        if (installed) return exe;
        throw;
    }
    const RuntimeEntry& entry = runtime_entry(index, component);
    if (regular(exe)) {
        const auto text = files::try_read(marker);
        if (text && text::trim_unicode(*text) == entry.manifest.sha1) return exe;
    }

    const RuntimeManifest manifest = net::get_json_sha1<RuntimeManifest>(entry.manifest.url, entry.manifest.sha1);
    fs::create_directories(dir);
    std::vector<net::Download> downloads;
    std::vector<fs::path> executables;
    std::vector<std::pair<fs::path, std::string>> links;
    for (const auto& [rel, file] : manifest.files) {
        if (!usable_path(rel)) continue;
        const fs::path full = dir / rel;
        if (file.type == "directory") {
            make_dirs(dir, parts_of(rel));
        } else if (file.type == "file") {
            if (!file.downloads || !file.downloads->raw)
                throw std::runtime_error(fmt::format("Java runtime file {} has no download.", rel));
            if (file.executable) executables.push_back(full);
            const RawDownload& raw = *file.downloads->raw;
            downloads.push_back(net::Download::sha1(raw.url, full, raw.sha1, raw.size));
        } else if (file.type == "link" && file.target) {
            links.emplace_back(full, *file.target);
        }
    }

    // Files are written only into real folders of the component, never through a link.
    for (const auto& job : downloads) {
        auto parts = rel_parts(dir, job.target);
        parts.pop_back();
        make_dirs(dir, parts);
        unlink_if_link(job.target);
        unlink_if_link(net::part_path(job.target));
    }
    net::download_all(std::move(downloads), progress ? progress : [](std::uint64_t, std::uint64_t) {});
    make_links(dir, links);
    set_executable(executables);

    if (!regular(exe)) throw std::runtime_error("The Java runtime downloaded but its java program is missing.");
    files::write_atomic(marker, entry.manifest.sha1);
    return exe;
}

RuntimeFiles runtime_files(std::string_view component) {
    check_component(component);
    const RuntimeIndex index = fetch_index(false);
    const RuntimeEntry& entry = runtime_entry(index, component);
    const RuntimeManifest manifest = net::get_json_sha1<RuntimeManifest>(entry.manifest.url, entry.manifest.sha1);
    const fs::path dir = component_dir(component);
    RuntimeFiles out;
    for (const auto& [rel, file] : manifest.files) {
        if (!usable_path(rel) || file.type != "file" || !file.downloads || !file.downloads->raw) continue;
        const RawDownload& raw = *file.downloads->raw;
        const fs::path full = dir / rel;
        out.downloads.push_back(net::Download::sha1(raw.url, full, raw.sha1, raw.size));
        if (file.executable) out.executables.push_back(full);
    }
    out.sha1 = entry.manifest.sha1;
    return out;
}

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
        std::string name = text::lossy_utf8(it->path().filename().native());
        std::error_code e1, e2;
        if (fs::is_regular_file(it->path() / MARKER, e1) && fs::is_regular_file(java_exe(name), e2))
            out.push_back(std::move(name));
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace java
