// Server templates: the service's list, reading a template zip, and laying its files into a
// server folder.
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/commands.hpp"
#include "core/endpoints.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/jsonutil.hpp"
#include "core/jsonutil_read.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/zipfile.hpp"
#include "hosting/hosting_install.hpp"
#include "hosting/hosting_run.hpp"
#include "hosting/hosting_templates.hpp"
#include "net/net.hpp"
#include "net/net_download.hpp"
#include "net/net_hash.hpp"
#include "shell/transfers.hpp"

namespace hosting {

namespace {

constexpr std::uint64_t TEMPLATE_JSON_CAP = 1024 * 1024;
constexpr std::string_view TEMPLATE_STAGING = ".template-update";

// The first three pieces of a template version, or nothing when one of them isn't a number.
std::optional<std::vector<std::uint64_t>> template_pieces(std::string_view version) {
    // "1.2.3-beta" gives 1, 2 and 3, and the loop ends before it looks at "beta". "1.2-beta" gives
    // nothing, because there "beta" is the third piece. "1.2" gives just two pieces.
    std::vector<std::uint64_t> out;
    std::size_t start = 0;
    while (out.size() < 3) {
        const std::size_t end = version.find_first_of(".-", start);
        std::string_view piece = version.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // from_chars takes no plus sign, so one is dropped first: "+5" reads as 5, while "+" alone
        // is left empty and refused.
        if (piece.starts_with('+')) piece.remove_prefix(1);
        std::uint64_t n = 0;
        const auto [at, error] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
        // from_chars reports success for "3a" after reading the 3, so the end position has to be
        // checked too. A number too large for 64 bits comes back as an error, and a trailing dot,
        // as in "1.", leaves an empty piece.
        if (piece.empty() || error != std::errc() || at != piece.data() + piece.size()) return std::nullopt;
        out.push_back(n);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

// The path below server/ an entry of a template writes, or nothing for an entry extraction skips.
// A ".." anywhere past "server/" is refused by safe_rel, so no name climbs out.
std::optional<fs::path> template_target(const zipfile::Entry& entry) {
    constexpr std::string_view top = "server/";
    const std::string_view name = entry.name;
    // Entries outside server/, template.json among them, are not files of the server. A zero byte
    // is refused because system calls would end the name there and write a different one.
    if (entry.link || name.find('\0') != std::string_view::npos || !name.starts_with(top)) return std::nullopt;
    const std::string_view rest = name.substr(top.size());
    if (rest.empty()) return std::nullopt;
    auto rel = safe_rel(rest);
    if (!rel || !files::is_plain_relative(rel->generic_string())) return std::nullopt;
    // The EULA is the user's to accept: no template accepts it for them.
    if (*rel == "eula.txt") return std::nullopt;
    return rel;
}

// Returns paths relative to root, in no fixed order. The whole list is built before the caller
// moves anything, so the renames can't disturb a directory walk in progress. Empty folders are not
// listed and so never reach the server.
std::vector<fs::path> template_staged_files(const fs::path& root) {
    std::vector<fs::path> out;
    std::vector<fs::path> folders{fs::path()};
    while (!folders.empty()) {
        const fs::path rel = std::move(folders.back());
        folders.pop_back();
        for (const auto& entry : fs::directory_iterator(root / rel)) {
            const fs::path child = rel / entry.path().filename();
            // symlink_status looks at the link itself, so a link to a folder is listed like a file
            // and never walked into.
            if (entry.symlink_status().type() == fs::file_type::directory) folders.push_back(child);
            else out.push_back(child);
        }
    }
    return out;
}

void remove_template_staging(const fs::path& staging) {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
}

void register_template_commands(commands::Table& table) {
    table.task("hosting_templates", commands::page::hosting_api("templates"), [] {
        TemplateList list;
        try {
            list = net::get_json_within<TemplateList>(template_list_url(), std::chrono::seconds(15), 2);
        } catch (const std::exception& e) {
            paths::log("hosting_templates: " + errors::chain(e));
            errors::user("Couldn't load the server templates from the Quarven website.");
        }
        // A listing with an unusable id or an unknown server type is dropped by itself, so one new
        // type at the service doesn't cost the page the whole list.
        std::vector<TemplateListing> kept;
        for (auto& listing : list.templates)
            if (valid_template_id(listing.id) && known_loader(listing.loader)) kept.push_back(std::move(listing));
        return kept;
    });
    table.task("hosting_template_inspect", commands::page::hosting_api("templateInspect"),
               commands::Arg<std::string>{"path"}, [](const std::string& file) {
        const auto path = fs::path(file);
        std::error_code error;
        // With the error code passed in, a path that can't be examined counts as not a file
        // instead of throwing a filesystem error.
        if (!fs::is_regular_file(path, error)) errors::user("That file isn't there anymore.");
        try {
            // A UserError already carries words for the page and passes unchanged. Other failures
            // are logged with their causes, then turned into a UserError.
            return read_template(path);
        } catch (const errors::UserError&) {
            throw;
        } catch (const std::exception& e) {
            paths::log("hosting_template_inspect: " + errors::chain(e));
            throw errors::UserError(errors::shown(e));
        }
    });
}

const commands::Registration REG_HOSTING_TEMPLATES(register_template_commands);
// A template file a browser sends: only the free space bounds it.
const shell::transfers::KindRegistration TEMPLATE_UPLOADS({"template", std::nullopt, "", std::nullopt});

}  // namespace

bool valid_template_id(std::string_view id) {
    return id.size() >= 2 && id.size() <= 40 &&
           std::ranges::all_of(id, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

bool known_loader(std::string_view loader) {
    return loader == "vanilla" || loader == "paper" || loader == "purpur" || loader == "fabric" || loader == "neoforge";
}

TemplateMeta read_template(const fs::path& zip) {
    // Optional, so that the reader can be built inside the try, where opening failures get their
    // own messages, and still be used after it.
    std::optional<zipfile::Reader> reader;
    try {
        reader.emplace(zip);
    } catch (const std::system_error&) {
        errors::rethrow_with("Couldn't open the template file");
    } catch (const zipfile::Error&) {
        errors::rethrow_with("That file isn't a template zip");
    }
    constexpr std::string_view missing = "That zip has no template.json, so it isn't a server template.";
    std::optional<std::string> text;
    try {
        text = reader->read("template.json", TEMPLATE_JSON_CAP);
    } catch (const zipfile::Unopenable&) {
        throw std::runtime_error(std::string(missing));
    } catch (const zipfile::TooLarge&) {
        // A longer file read only in part is never a whole JSON document.
        errors::rethrow_with("The template.json in that zip can't be read");
    }
    if (!text) throw std::runtime_error(std::string(missing));
    // The lossy conversion replaces malformed bytes, so a result that differs from the input means
    // the text wasn't valid UTF-8.
    if (text::lossy_utf8(*text) != *text) throw std::runtime_error("stream did not contain valid UTF-8");

    TemplateMeta meta;
    try {
        meta = jsonutil::read<TemplateMeta>(jsonutil::parse_strict(*text));
    } catch (const std::exception&) {
        errors::rethrow_with("The template.json in that zip can't be read");
    }
    if (!valid_template_id(meta.id)) throw std::runtime_error("The template has an invalid id.");
    if (!known_loader(meta.loader))
        throw std::runtime_error(fmt::format("The template needs a server type the launcher doesn't know ({}).", meta.loader));
    if (!release_like(meta.mc)) throw std::runtime_error("The template has an invalid Minecraft version.");
    // Every address and path is checked before anything is fetched, so one bad entry refuses the
    // template while the server folder is still as it was.
    for (const auto& download : meta.downloads) {
        if (!download.url.starts_with("https://")) throw std::runtime_error("A template download isn't https.");
        if (!safe_rel(download.path)) throw std::runtime_error("A template download has an invalid path.");
    }
    return meta;
}

bool template_newer(std::string_view a, std::string_view b) {
    const auto left = template_pieces(a);
    const auto right = template_pieces(b);
    if (!left || !right) return false;
    // Pieces are compared as numbers, so 1.10 is newer than 1.9, which a text comparison would get
    // wrong.
    for (std::size_t i = 0; i < std::min(left->size(), right->size()); ++i)
        if ((*left)[i] != (*right)[i]) return (*left)[i] > (*right)[i];
    // When the shared pieces are equal the longer version wins: "1.2.0" is newer than "1.2".
    // "1.2.3-beta" and "1.2.3" both give three equal pieces, so neither is newer.
    return left->size() > right->size();
}

std::optional<fs::path> safe_rel(std::string_view rel) {
    // The leading slash needs its own test, because the loop skips empty pieces and would quietly
    // turn "/a" into "a". On Windows a colon can name a drive.
    if (rel.empty() || rel.find(':') != std::string_view::npos || rel.starts_with('/')) return std::nullopt;
    fs::path out;
    for (const auto part : std::views::split(rel, '/')) {
        const std::string_view piece(part.begin(), part.end());
        // Only a whole piece of ".." is refused, so "a..b" passes, but "a/../b" fails even though
        // it would stay inside. "a//./b/" comes out as "a/b", and "./" leaves nothing and is
        // refused after the loop.
        if (piece == "..") return std::nullopt;
        if (piece.empty() || piece == ".") continue;
        out /= std::string(piece);
    }
    if (out.empty()) return std::nullopt;
    return out;
}

void extract_template(const fs::path& zip, const fs::path& dest, std::uint64_t limit) {
    zipfile::Reader reader(zip, limit);
    fs::create_directories(dest);
    // Counts the declared sizes of extracted files; folders and skipped entries add nothing. The
    // sum must stay below the limit: with a limit of 100 and 60 already counted, an entry of 40
    // throws. Files written before that stay in dest, so clearing them is up to the caller.
    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i < reader.count(); ++i) {
        const zipfile::Entry entry = reader.entry(i);
        const auto rel = template_target(entry);
        if (!rel) continue;
        if (entry.is_dir()) {
            files::make_dirs_unlinked(dest, *rel);
            continue;
        }
        // The reader holds each entry to its declared size, so the sizes bound what is written.
        if (total + entry.size >= limit) throw errors::UserError("The template is too large.");
        reader.extract(i, dest, rel->generic_string());
        total += entry.size;
    }
}

void apply_template_files(const fs::path& zip, const fs::path& server, std::uint64_t limit) {
    // Staging lies inside the server folder because a rename can't cross from one file system to
    // another.
    const fs::path staging = server / TEMPLATE_STAGING;
    // Clears what an interrupted run may have left, or its old files would be laid along with the
    // new ones.
    remove_template_staging(staging);
    try {
        // The whole zip is unpacked before the first file moves, so a damaged or oversized one
        // fails with the server's files untouched. A failure during the moves below leaves those
        // already made in place.
        extract_template(zip, staging, limit);
        for (const auto& rel : template_staged_files(staging)) {
            const fs::path target = server / rel;
            // The extension is compared in lower case, so "Mod.JAR" replaces the server's copy
            // too, while an existing "config/a.yml" is kept.
            const bool jar = text::ascii_lower(rel.extension().string()) == ".jar";
            // Anything at the destination, a link included, keeps the server's own file.
            if (!jar && files::lstat(target)) continue;
            if (rel.has_parent_path()) files::make_dirs_unlinked(server, rel.parent_path());
            // A rename replaces a link at the destination and never writes through it.
            fs::rename(staging / rel, target);
        }
    } catch (...) {
        remove_template_staging(staging);
        throw;
    }
    remove_template_staging(staging);
}

void download_sha512(const std::string& url, const fs::path& dest, const std::optional<std::string>& sha512) {
    if (dest.has_parent_path()) fs::create_directories(dest.parent_path());
    net::Download job{.url = url, .target = dest, .size = std::nullopt, .kind = net::HashKind::Sha512, .hash = std::nullopt};
    if (sha512 && !sha512->empty()) job.hash = text::ascii_lower(*sha512);
    try {
        // Only a checksum mismatch is reworded here. Other failures pass through as they are, and
        // fetch_template_downloads relies on that to recognize a std::system_error.
        net::fetch_retrying(job, net::RetryPolicy{.attempts = 1}, {});
    } catch (const net::ChecksumMismatch&) {
        throw std::runtime_error(fmt::format("{} didn't match its checksum", dest.filename().string()));
    }
}

std::string template_list_url() { return endpoints::url(endpoints::LAUNCHER_SERVICE, "/v1/server-templates"); }

const TemplateListing* find_listing(const TemplateList& list, std::string_view id) {
    const auto found = std::ranges::find(list.templates, id, &TemplateListing::id);
    // The pointer leads into the list's own vector, so it is valid only while that list lives and
    // isn't changed.
    return found == list.templates.end() ? nullptr : &*found;
}

void download_listed_template(const TemplateListing& listing, const fs::path& zip) {
    const std::string url =
        endpoints::url(endpoints::LAUNCHER_SERVICE, fmt::format("/v1/server-templates/{}/download", listing.id));
    require_secure(url);
    net::Download job{.url = url, .target = zip, .size = listing.size};
    if (listing.sha256 && listing.sha256->size() == 64) job = net::Download::sha256(url, zip, *listing.sha256);
    net::download(job);
}

void fetch_template_downloads(const TemplateMeta& meta, const fs::path& server,
                              const std::function<void(std::size_t, std::size_t, const TemplateDownload&)>& before) {
    const auto n = meta.downloads.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto& d = meta.downloads[i];
        // Calling an empty std::function throws, and empty is the default here. Positions start at
        // 0, so the first of three downloads is reported as 0 and 3.
        if (before) before(i, n, d);
        const auto rel = safe_rel(d.path);
        // This call has to leave by throwing, since *rel is used right after it.
        if (!rel) errors::user("A template download has an invalid path.");
        try {
            download_sha512(d.url, server / *rel, d.sha512);
        } catch (const std::system_error&) {
            // Filesystem errors are system errors, so a failed write names the file it was for.
            // Checksum failures, being plain runtime errors, keep their own message.
            errors::rethrow_with(fmt::format("Couldn't save {}", text::lossy_utf8(rel->generic_string())));
        }
    }
}

}  // namespace hosting
