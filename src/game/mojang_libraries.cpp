// Libraries, native jars and the client jar named by a version file.
#include <future>
#include <unordered_set>

#include <fmt/format.h>

#include "core/endpoints.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/text.hpp"
#include "game/mojang.hpp"
#include "net/net_client.hpp"
#include "net/net_download.hpp"
#include "net/net_hash.hpp"

namespace mojang {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view ARCH_PLACEHOLDER = "${arch}";
// At most this much of a ".sha1" answer is kept. The hash sits at the start, so a longer body
// loses nothing that is looked at.
constexpr std::size_t MAX_SHA1_FILE = 4096;
constexpr unsigned SHA1_ATTEMPTS = 3;
// The wait grows with the attempt: 600 ms before the second and 1200 ms before the third.
constexpr auto SHA1_RETRY_STEP = 600ms;

using jsonutil::find_member;

std::optional<std::string> text_of(const Json* j) {
    if (!j || !j->is_string()) return std::nullopt;
    return j->get<std::string>();
}

// A non-negative integer; anything else counts as absent.
std::optional<std::uint64_t> size_of(const Json* j) {
    if (!j) return std::nullopt;
    if (j->is_number_unsigned()) return j->get<std::uint64_t>();
    if (j->is_number_integer() && j->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(j->get<std::int64_t>());
    return std::nullopt;
}

// "group:artifact:version[:classifier[:...]][@extension]"; nothing with fewer than three pieces.
std::optional<Maven> parse_name(std::string_view name) {
    Maven m;
    std::string_view coords = name;
    if (const auto at = name.find('@'); at != std::string_view::npos) {
        m.extension = std::string(name.substr(at + 1));
        coords = name.substr(0, at);
    }
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const auto colon = coords.find(':', start);
        // Empty pieces are kept and counted: "a::b" is three pieces with an empty artifact, so it
        // passes the check below.
        pieces.push_back(coords.substr(start, colon == std::string_view::npos ? coords.npos : colon - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    if (pieces.size() < 3) return std::nullopt;
    m.group = pieces[0];
    m.artifact = pieces[1];
    m.version = pieces[2];
    if (pieces.size() > 3) m.classifier = std::string(pieces[3]);
    return m;
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
    // The search goes on behind the inserted text, so a replacement that contains `from` isn't
    // replaced again. `from` must not be empty, or there would be a match at each position.
    for (auto pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
        s.replace(pos, from.size(), to);
    return s;
}

// Paths in version files and loader profiles come from outside: only plain relative ones
// are joined, so no entry can name a file outside the libraries folder.
fs::path join_library(const fs::path& dir, const std::string& rel, const std::string& name) {
    auto joined = files::safe_join(dir, rel);
    // errors::user has to leave by throwing, because the next line dereferences `joined` without
    // another check.
    if (!joined) errors::user("The library {} has an unsafe file path \"{}\", so it was refused.", name, rel);
    return *std::move(joined);
}

// 40 hexadecimal digits at the start of a ".sha1" file ("<hash>" or "<hash>  <file name>").
std::optional<std::string> sha1_in(std::string_view body) {
    body = text::trim(body);
    // For a bare hash find_first_of returns npos and the whole body is taken. An empty body gives
    // an empty word, which fails the length test below.
    const std::string_view first = body.substr(0, body.find_first_of(" \t\r\n"));
    if (first.size() != 40 || first.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos)
        return std::nullopt;
    return text::ascii_lower(first);
}

// The SHA-1 in the ".sha1" file at `url`; nothing when the repository has no such file.
std::optional<std::string> published_sha1(const std::string& url, const tasks::Cancel& cancel) {
    // The last failure worth another try. Each pass that reaches the end of the loop sets it, so
    // the rethrow after the loop has an exception to throw as long as SHA1_ATTEMPTS is at least 1.
    std::exception_ptr kept;
    for (unsigned n = 1; n <= SHA1_ATTEMPTS; ++n) {
        if (n > 1 && !cancel.sleep((n - 1) * SHA1_RETRY_STEP)) throw std::runtime_error("cancelled");
        int status = 0;
        std::string body;
        try {
            net::client().send(
                net::Request{.url = url, .cancel = cancel},
                [&](const net::Head& head) {
                    // The status is noted before the body is accepted or declined, because the
                    // code after the transfer decides by it.
                    status = head.status;
                    return status >= 200 && status <= 299;
                },
                [&](std::string_view piece) {
                    // The inner min keeps the unsigned subtraction from wrapping. With 4000 bytes
                    // held, a piece of 200 adds only 96, and the callback then answers false to
                    // ask for no more.
                    body.append(piece.substr(0, MAX_SHA1_FILE - std::min(body.size(), MAX_SHA1_FILE)));
                    return body.size() < MAX_SHA1_FILE;
                });
        } catch (const net::TransferError& e) {
            // A cancelled transfer ends the whole call; other transfer errors are kept and lead to
            // the next attempt.
            if (e.kind == net::TransferError::Kind::cancelled) throw;
            kept = errors::with_cause(fmt::format("Couldn't reach {}", url));
            continue;
        }
        // A successful answer that doesn't start with a hash gives nothing, just like a 404 or
        // 410, so the caller treats both as no SHA-1 published.
        if (status >= 200 && status <= 299) return sha1_in(body);
        if (status == 404 || status == 410) return std::nullopt;
        const auto answered = std::runtime_error(fmt::format("{} answered {}", url, net::status_text(status)));
        // Only 429 and the 5xx answers are worth repeating. A 403 is thrown at once, while a 503
        // is kept and tried again.
        if (status != 429 && status < 500) throw answered;
        kept = std::make_exception_ptr(answered);
    }
    std::rethrow_exception(kept);
}

}  // namespace

fs::path libraries_dir() {
    return paths::data_dir() / "libraries";
}

// A classifier passed in takes the place of the coordinate's own. Group org.demo, artifact tool,
// version 1.2, classifier natives-linux and extension jar give
// "org/demo/tool/1.2/tool-1.2-natives-linux.jar". Only the dots of the group become folders; those
// of the version stay.
std::string maven_path(const Maven& c, const std::optional<std::string>& classifier) {
    const std::optional<std::string>& used = classifier ? classifier : c.classifier;
    const std::string file = used ? fmt::format("{}-{}-{}.{}", c.artifact, c.version, *used, c.extension)
                                  : fmt::format("{}-{}.{}", c.artifact, c.version, c.extension);
    std::string group = c.group;
    std::replace(group.begin(), group.end(), '.', '/');
    return fmt::format("{}/{}/{}/{}", group, c.artifact, c.version, file);
}

// A missing "path" falls back to the Maven path, and a missing "url" is built from `base` and
// whichever path was chosen. A "url" that is present but empty is kept empty, which
// add_library_artifact reads as nothing to fetch.
LibraryFile artifact_download(const Json& file, std::string_view fallback_path, std::string_view base) {
    LibraryFile out;
    out.path = text_of(find_member(&file, "path")).value_or(std::string(fallback_path));
    if (auto url = text_of(find_member(&file, "url"))) out.url = std::move(*url);
    else out.url = fmt::format("{}{}", base, out.path);
    out.sha1 = text_of(find_member(&file, "sha1"));
    out.size = size_of(find_member(&file, "size"));
    return out;
}

namespace {

// One reading of a version's libraries: what it found so far, each file once.
struct LibraryScan {
    const platform::Facts& facts;
    fs::path dir;
    // Full paths already taken, shared by both add functions. The first entry to name a file
    // decides its address, hash and size.
    std::unordered_set<std::string> paths_seen;
    Libraries out;
};

// Where the entry's files are fetched from, ending in "/".
std::string library_base(const Json& entry) {
    // The slash is added only when missing, because callers append the relative path directly.
    if (auto url = text_of(find_member(&entry, "url"))) return url->ends_with('/') ? *url : *url + "/";
    return endpoints::base(endpoints::MOJANG_LIBRARIES) + "/";
}

// The entry's own jar: on the classpath, and a natives jar of this machine unpacked too.
void add_library_artifact(LibraryScan& scan, const Json& entry, const std::string& name, const Maven& coordinate,
                          const std::string& base) {
    const std::string default_path = maven_path(coordinate, std::nullopt);
    const Json* artifact = find_member(find_member(&entry, "downloads"), "artifact");
    LibraryFile file;
    if (artifact) {
        file = artifact_download(*artifact, default_path, base);
    } else {
        // Without a "downloads" description the hash and size are read from the entry itself, and
        // the address follows from the Maven path.
        file = {fmt::format("{}{}", base, default_path), default_path, text_of(find_member(&entry, "sha1")),
                size_of(find_member(&entry, "size"))};
    }
    fs::path complete = join_library(scan.dir, file.path, name);
    if (scan.paths_seen.insert(complete.string()).second) {
        // With no address nothing is queued for download, but the jar still goes on the classpath.
        if (!file.url.empty())
            scan.out.downloads.push_back(net::Download::sha1(file.url, complete, file.sha1, file.size));
        scan.out.classpath.push_back(complete);
        // Such a jar gets the fixed exclusion; the entry's "extract" list is read only in
        // add_library_native.
        if (coordinate.classifier == scan.facts.natives_classifier) scan.out.natives.push_back({complete, {"META-INF/"}});
    }
}

// The natives jar the entry names for this system, unpacked without its excluded folders.
void add_library_native(LibraryScan& scan, const Json& entry, const std::string& name, const Maven& coordinate,
                        const std::string& base, const std::string& native) {
    // The placeholder becomes "64" on every machine: "natives-windows-${arch}" is looked up as
    // "natives-windows-64".
    const std::string native_classifier = replace_all(native, ARCH_PLACEHOLDER, "64");
    std::vector<std::string> exclude;
    // An "exclude" array replaces the default even when it is empty. Unpacking skips META-INF/ in
    // either case.
    if (const Json* list = find_member(find_member(&entry, "extract"), "exclude"); list && list->is_array()) {
        for (const Json& prefix : *list)
            if (prefix.is_string()) exclude.push_back(prefix.get<std::string>());
    } else {
        exclude.push_back("META-INF/");
    }
    const std::string native_default = maven_path(coordinate, native_classifier);
    LibraryFile file;
    const Json* downloads = find_member(&entry, "downloads");
    if (const Json* described = find_member(find_member(downloads, "classifiers"), native_classifier)) {
        file = artifact_download(*described, native_default, base);
    } else {
        // The entry's own "sha1" and "size" aren't used for the native jar, so here it has
        // neither.
        file = {fmt::format("{}{}", base, native_default), native_default, std::nullopt, std::nullopt};
    }
    fs::path complete = join_library(scan.dir, file.path, name);
    if (scan.paths_seen.insert(complete.string()).second) {
        // The download must be queued first, since the next line moves `complete` away.
        scan.out.downloads.push_back(net::Download::sha1(file.url, complete, file.sha1, file.size));
        scan.out.natives.push_back({std::move(complete), std::move(exclude)});
    }
}

}  // namespace

Libraries libraries(const Json& version) {
    const Json* entries = find_member(&version, "libraries");
    if (!entries || !entries->is_array()) return {};

    const platform::Platform& machine = platform::current();
    LibraryScan scan{.facts = machine.facts(), .dir = libraries_dir()};
    std::unordered_set<std::string> keys;
    for (const Json& entry : *entries) {
        // Entries that are ruled out, unnamed or not a Maven name are skipped without an error, so
        // one odd entry doesn't stop the rest.
        if (!machine.rules_allow(find_member(&entry, "rules"))) continue;
        const auto name = text_of(find_member(&entry, "name"));
        if (!name) continue;
        const auto coordinate = parse_name(*name);
        if (!coordinate) continue;
        const auto& classifier = coordinate->classifier;
        // Only classifiers starting with "natives-" are tied to a machine; any other classifier
        // passes.
        if (classifier && classifier->starts_with("natives-") && *classifier != scan.facts.natives_classifier) continue;

        // The version is left out of the key, so the first entry of a library wins: after
        // "g:a:2.0", a later "g:a:1.0" adds no jar of its own. The order of the list therefore
        // matters. The classifier is part of the key, so a natives jar doesn't displace the main
        // one.
        const bool new_key =
            keys.insert(fmt::format("{}:{}:{}", coordinate->group, coordinate->artifact, classifier.value_or(""))).second;
        const std::string base = library_base(entry);
        const Json* artifact = find_member(find_member(&entry, "downloads"), "artifact");
        // An entry with a "natives" map and no described artifact stands for native jars alone, so
        // no jar of its own is made up from its name.
        if (new_key && (artifact || !find_member(&entry, "natives")))
            add_library_artifact(scan, entry, *name, *coordinate, base);
        // This doesn't depend on new_key: a repeated entry may exist just to name the natives, and
        // paths_seen stops the same file from being added twice.
        if (const auto native = text_of(find_member(find_member(&entry, "natives"), scan.facts.natives_key)))
            add_library_native(scan, entry, *name, *coordinate, base, *native);
    }
    // `out` is a member, not a local variable, so without the move it would be copied.
    return std::move(scan.out);
}

void add_published_sha1(std::vector<net::Download>& downloads, const tasks::Cancel& cancel) {
    // These point into `downloads`, so the vector must not grow or shrink before the last loop is
    // done.
    std::vector<net::Download*> unchecked;
    for (net::Download& d : downloads) {
        // Only downloads with no hash that net::is_valid doesn't already accept need a published
        // one. All their addresses are checked before the first request starts.
        if (d.hash || net::is_valid(d)) continue;
        // The SHA-1 itself must come over a channel nobody can alter on the way.
        if (!endpoints::secure_address(d.url))
            errors::user("The library {} can't be checked: {} isn't a secure (https) address.",
                         d.file_name(), d.url);
        unchecked.push_back(&d);
    }
    std::vector<std::future<std::optional<std::string>>> pending;
    // The requests run as tasks side by side. Each one holds its own address and cancel handle, so
    // it doesn't refer to this function's variables.
    for (const net::Download* d : unchecked)
        pending.push_back(tasks::run([url = d->url + ".sha1", cancel] { return published_sha1(url, cancel); }));
    for (std::size_t i = 0; i < unchecked.size(); ++i) {
        // get() rethrows what the task threw, so the first failure in list order is the one
        // reported.
        auto found = pending[i].get();
        if (!found)
            errors::user("The library {} can't be checked: its repository publishes no SHA-1 for it.",
                         unchecked[i]->file_name());
        // The kind is set together with the hash, so that the digits are compared as a SHA-1.
        unchecked[i]->kind = net::HashKind::Sha1;
        unchecked[i]->hash = std::move(*found);
    }
}

fs::path client_jar(std::string_view id) {
    return version_dir(id) / (paths::sanitize(id) + ".jar");
}

// Only the address is required; hash and size are passed on as absent when the file lacks them.
// The target path comes from `id`, not from the version file.
net::Download client_download(const Json& version, std::string_view id) {
    const Json* client = find_member(find_member(&version, "downloads"), "client");
    if (!client) errors::user("The version file has no client download.");
    const auto url = text_of(find_member(client, "url"));
    if (!url) errors::user("The client download has no URL.");
    return net::Download::sha1(*url, client_jar(id), text_of(find_member(client, "sha1")), size_of(find_member(client, "size")));
}

}  // namespace mojang
