// Installing a hosted server's Java runtime and server software. Every jar that will run is
// checked first: against the hash its publisher names, over an address nobody can alter.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/endpoints.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/jsonutil_value.hpp"
#include "core/mcversion.hpp"
#include "core/paths.hpp"
#include "core/process.hpp"
#include "core/tasks.hpp"
#include "core/text.hpp"
#include "game/java.hpp"
#include "game/mojang.hpp"
#include "hosting/hosting.hpp"
#include "hosting/hosting_info.hpp"
#include "hosting/hosting_install.hpp"
#include "hosting/hosting_run.hpp"
#include "hosting/hosting_templates.hpp"
#include "hosting/job.hpp"
#include "loader/loaders_install.hpp"
#include "loader/loaders_neoforge.hpp"
#include "net/net.hpp"
#include "net/net_download.hpp"
#include "net/net_hash.hpp"

namespace hosting {

namespace {

// Longest piece of an installer output line shown as progress, counted in Unicode scalars so that
// a cut never lands inside a multi-byte character.
constexpr std::size_t INSTALL_LINE_CHARS = 120;
// How long each output reader may go on after the installer has exited.
constexpr auto INSTALL_READER_GRACE = std::chrono::seconds(2);
// Arguments placed after the Java program: the jar by its name relative to the server's folder,
// and "nogui" so that Minecraft's server opens no window.
const std::vector<std::string> JAR_LAUNCH = {"-jar", "server.jar", "nogui"};

// Walks nested members one key at a time. The loop has no early exit, so after a missing key the
// null result is handed to find_member again for the remaining keys. The callers keep the document
// alive for as long as they use the pointer.
const Json* install_at(const Json& j, std::initializer_list<std::string_view> keys) {
    const Json* at = &j;
    for (const auto key : keys) at = jsonutil::find_member(at, key);
    return at;
}

// A missing path and a value of another type give the same answer, nothing. A number is not turned
// into text, so a build given as 123 rather than "123" counts as absent here.
std::optional<std::string> install_text(const Json& j, std::initializer_list<std::string_view> keys) {
    const Json* at = install_at(j, keys);
    if (!at || !at->is_string()) return std::nullopt;
    return at->get<std::string>();
}

// Checks the shape of a digest before it is relied on: 40 digits for SHA-1, 64 for SHA-256, in
// either letter case. An empty or shortened digest is refused because the length must match
// exactly.
bool install_hex(std::string_view digest, std::size_t digits) {
    return digest.size() == digits && std::ranges::all_of(digest, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

// The first stable element of a list (its "stable" under `stable` is true), else the first.
const Json* install_choose(const Json& list, std::initializer_list<std::string_view> stable) {
    // Callers treat null as "not available", so an empty answer and one that isn't a list end in
    // the same message.
    if (!list.is_array() || list.empty()) return nullptr;
    // Only a real JSON true counts; the text "true" or a missing flag doesn't. With flags false,
    // true, true the second element is taken, so the source's own order decides among several
    // stable ones. The result points into `list`, which must outlive it.
    for (const auto& item : list)
        if (const Json* s = install_at(item, stable); s && s->is_boolean() && s->get<bool>()) return &item;
    return &list.front();
}

// Takes the context as a callable, so its sentence is built only when the request fails. The catch
// block has no return value of its own and relies on rethrow_with leaving by an exception.
template <typename F>
Json install_fetch(const std::string& url, F&& context) {
    try {
        return net::get_json<Json>(url);
    } catch (...) {
        errors::rethrow_with(context());
    }
}

// Uses the version file java_for has already fetched, so no second lookup is needed. The record's
// launch and loader version change only after the download succeeds; a throw before that leaves
// both as they were.
void install_vanilla(ServerConfig& record, const fs::path& dir, const Json& version) {
    emit_progress(record.id, fmt::format("Downloading Minecraft server {}", record.mc), 0, 1);
    const auto url = install_text(version, {"downloads", "server", "url"});
    const auto sha1 = install_text(version, {"downloads", "server", "sha1"});
    // The jar runs as the server: without its SHA-1 nothing vouches for it.
    if (!url || !sha1 || !install_hex(*sha1, 40)) errors::user("Minecraft {} has no server download.", record.mc);
    // The size is an optional extra: when it is missing or isn't an unsigned number, the download
    // goes ahead with no expected size, while a missing hash stops the installation.
    std::optional<std::uint64_t> size;
    if (const Json* s = install_at(version, {"downloads", "server", "size"}); s && s->is_number_unsigned())
        size = s->get<std::uint64_t>();
    require_secure(*url);
    net::download(net::Download::sha1(*url, dir / "server.jar", *sha1, size));
    record.launch = JAR_LAUNCH;
    // Vanilla has no loader, so a version already in the record must not stay there.
    record.loaderVersion.reset();
}

// One request answers both questions, where the newest build's jar is and what its SHA-256 should
// be. Both are read from the "server:default" download; if either is absent, the installation
// stops before anything is fetched into the folder.
void install_paper(ServerConfig& record, const fs::path& dir) {
    emit_progress(record.id, fmt::format("Downloading Paper {}", record.mc), 0, 1);
    const Json build = install_fetch(
        endpoints::url(endpoints::PAPERMC, fmt::format("/v3/projects/paper/versions/{}/builds/latest", record.mc)),
        [&] { return fmt::format("Paper isn't available for Minecraft {}", record.mc); });
    const auto url = install_text(build, {"downloads", "server:default", "url"});
    const auto sha256 = install_text(build, {"downloads", "server:default", "checksums", "sha256"});
    if (!url || !sha256 || !install_hex(*sha256, 64)) errors::user("Paper has no server download for {}.", record.mc);
    require_secure(*url);
    net::download(net::Download::sha256(*url, dir / "server.jar", *sha256));
    record.launch = JAR_LAUNCH;
    // dump() writes the id as JSON text, so the number 130 is recorded as "130". Without an id the
    // field is cleared rather than keeping a value from another installation.
    if (const Json* id = install_at(build, {"id"})) record.loaderVersion = id->dump();
    else record.loaderVersion.reset();
}

void install_purpur(ServerConfig& record, const fs::path& dir) {
    emit_progress(record.id, fmt::format("Downloading Purpur {}", record.mc), 0, 1);
    const Json latest = install_fetch(endpoints::url(endpoints::PURPUR, fmt::format("/v2/purpur/{}/latest", record.mc)),
                                      [&] { return fmt::format("Purpur isn't available for Minecraft {}", record.mc); });
    // Asking for the build first lets the address and the record name the same one: build "2300"
    // is downloaded from ".../2300/download" and saved as the loader version. If the answer holds
    // no build text, the word "latest" serves in both places.
    const std::string build = install_text(latest, {"build"}).value_or("latest");
    const std::string url = endpoints::url(endpoints::PURPUR, fmt::format("/v2/purpur/{}/{}/download", record.mc, build));
    require_secure(url);
    net::download(net::Download{.url = url, .target = dir / "server.jar"});
    record.launch = JAR_LAUNCH;
    record.loaderVersion = build;
}

// The server jar is addressed by three versions: Minecraft, loader and installer. The last two
// come from separate lists, and only the loader version is kept in the record.
void install_fabric(ServerConfig& record, const fs::path& dir) {
    emit_progress(record.id, fmt::format("Downloading the Fabric server for {}", record.mc), 0, 1);
    const Json loaders = install_fetch(endpoints::url(endpoints::FABRIC_META, fmt::format("/v2/versions/loader/{}", record.mc)),
                                       [&] { return fmt::format("Fabric isn't available for Minecraft {}", record.mc); });
    // Entries of this list nest their details under "loader", so the stable flag is two keys deep;
    // in the installer list below it sits directly on the entry.
    const Json* loader = install_choose(loaders, {"loader", "stable"});
    const auto loader_version = loader ? install_text(*loader, {"loader", "version"}) : std::nullopt;
    if (!loader_version) errors::user("Fabric isn't available for Minecraft {}.", record.mc);
    const Json installers = net::get_json<Json>(endpoints::url(endpoints::FABRIC_META, "/v2/versions/installer"));
    const Json* installer = install_choose(installers, {"stable"});
    const auto installer_version = installer ? install_text(*installer, {"version"}) : std::nullopt;
    if (!installer_version) errors::user("Couldn't find the Fabric installer.");
    const std::string url = endpoints::url(
        endpoints::FABRIC_META,
        fmt::format("/v2/versions/loader/{}/{}/{}/server/jar", record.mc, *loader_version, *installer_version));
    require_secure(url);
    net::download(net::Download{.url = url, .target = dir / "fabric-server-launch.jar"});
    // Must match the name the jar was downloaded under, which differs from the "server.jar" used
    // by JAR_LAUNCH.
    record.launch = {"-jar", "fabric-server-launch.jar", "nogui"};
    record.loaderVersion = *loader_version;
}

// The NeoForge release for the server's Minecraft version.
std::string neoforge_pick_version(const ServerConfig& record) {
    const Json list =
        net::get_json<Json>(endpoints::url(endpoints::NEOFORGE_MAVEN, "/api/maven/versions/releases/net/neoforged/neoforge"));
    // Entries that aren't text are skipped, and a missing list leaves no candidates, which ends in
    // the same "isn't available" message as a list without a match.
    std::vector<std::string> candidates;
    if (const Json* versions = install_at(list, {"versions"}); versions && versions->is_array())
        for (const auto& v : *versions)
            if (v.is_string()) candidates.push_back(v.get<std::string>());
    const auto version = neoforge_for(candidates, record.mc);
    if (!version) errors::user("NeoForge isn't available for Minecraft {}.", record.mc);
    return *version;
}

// Runs the downloaded installer in the server's folder; its output lines are the progress.
void run_neoforge_installer(const ServerConfig& record, const fs::path& dir, const fs::path& java,
                            std::chrono::milliseconds limit, const std::string& version) {
    // The lambda is called on the spot so that the start can be guarded by a try block while the
    // child itself lives on to the end of the function.
    auto child = [&] {
        try {
            return process::Child::start({.program = java,
                                       .args = {"-jar", "neoforge-installer.jar", "--installServer"},
                                       .cwd = dir,
                                       .own_group = true,
                                       .kill_on_drop = true});
        } catch (const std::exception&) {
            errors::rethrow_with("Couldn't start the NeoForge installer");
        }
    }();
    job::adopt(child.pid());

    // Both streams are read to their end, so a full pipe never stops the installer.
    const std::string id = record.id;
    // Each reader task holds its own share of the descriptor, and the output reader its own copy
    // of the id. They may still be reading when this function returns, so they must not refer to
    // its local variables.
    auto out = std::make_shared<files::Fd>(child.take_out());
    auto err = std::make_shared<files::Fd>(child.take_err());
    std::future<void> readers[] = {
        tasks::run([out, id] {
            process::read_lines(out->get(), [&](std::string line) {
                emit_progress(id, text::first_scalars(line, INSTALL_LINE_CHARS), 0, 0);
            });
        }),
        tasks::run([err] { process::read_lines(err->get(), [](std::string) {}); }),
    };

    // The limit becomes a fixed point in time, counted from here and not from the start of the
    // whole installation; downloads don't use it up.
    const auto waited = child.wait({.deadline = tasks::Clock::now() + limit});
    // Both a timeout and a stop from elsewhere end here. The child is killed and then reaped, so
    // no zombie process is left; only the timeout gets a sentence meant for the user.
    if (waited != process::Waited::ended) {
        child.kill(SIGKILL);
        child.reap();
        if (waited == process::Waited::timed_out) errors::user("The NeoForge installer took too long.");
        throw std::runtime_error("The NeoForge installer was stopped.");
    }
    const auto exit = child.reap();
    if (!exit) throw std::runtime_error("Couldn't wait for the NeoForge installer");
    // A process started by the installer can inherit the pipe and hold it open after the installer
    // itself has ended, so the end of the stream may not come. The wait is capped at two seconds
    // for each reader, four in all, and its outcome doesn't affect the result.
    for (auto& reader : readers) reader.wait_for(INSTALL_READER_GRACE);
    if (!exit->success()) {
        paths::log(fmt::format("The NeoForge {} installer for server {} ended with {}", version, record.id, exit->text()));
        // Only an ordinary exit has a code to show: code 1 reads "(exit code 1)", while an end of
        // any other kind reads "(exit code none)". The log line above keeps the fuller text.
        const std::string code = exit->kind == process::Exit::Kind::code ? std::to_string(exit->value) : "none";
        errors::user("The NeoForge installer failed (exit code {}).", code);
    }
}

// Unlike the other server types, the download is not the server but a program that builds it in
// the folder, which is why this step needs the Java runtime and a time limit.
void install_neoforge(ServerConfig& record, const fs::path& dir, const fs::path& java, std::chrono::milliseconds limit) {
    emit_progress(record.id, "Looking up NeoForge", 0, 0);
    const std::string version = neoforge_pick_version(record);

    emit_progress(record.id, fmt::format("Downloading NeoForge {}", version), 0, 1);
    const std::string url = loaders::installer_url("neoforge", record.mc, version);
    const std::string sha1 = loaders::installer_sha1("NeoForge", url, tasks::exiting());
    // Checked before every run, a jar left by an earlier attempt included.
    net::download(net::Download::sha1(url, dir / "neoforge-installer.jar", sha1, std::nullopt));

    emit_progress(record.id, fmt::format("Installing NeoForge {}", version), 0, 0);
    run_neoforge_installer(record, dir, java, limit, version);

    // A successful exit code isn't taken as proof: the arguments file must exist as a regular
    // file. Because lstat doesn't follow links, a symbolic link in its place is refused too.
    const std::string args = neoforge_args_file(version, false);
    const auto found = files::lstat(dir / args);
    if (!found || !found->regular) errors::user("The NeoForge installer finished but the server files are missing.");
    for (const auto* name : {"neoforge-installer.jar", "neoforge-installer.jar.log", "installer.log"}) {
        // Tidying up is optional, so a file that is missing or can't be deleted doesn't fail a
        // finished installation.
        std::error_code ignored;
        fs::remove(dir / name, ignored);
    }
    // Java expands "@file" into the arguments written in that file. The path is relative, so the
    // server has to be started with its own folder as the working directory.
    record.launch = {"@" + args, "nogui"};
    record.loaderVersion = version;
}

}  // namespace

// Throws a plain runtime_error instead of a UserError. The callers run it just before
// net::download, so a refused address is never contacted for the jar.
void require_secure(const std::string& url) {
    if (!endpoints::secure_address(url)) throw std::runtime_error(fmt::format("{} isn't a secure (https) address.", url));
}

void check_loader(std::string_view loader) {
    if (!known_loader(loader)) errors::user("Unknown server type.");
}

// Looks at characters only, not at their arrangement: "1.21.4" passes, "1.21-pre1" and "24w14a"
// don't, and a lone "." would.
bool release_like(std::string_view version) {
    return !version.empty() && std::ranges::all_of(version, [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// Tracks two winners in one pass, the best of all matching entries and the best without a "-". If
// 21.1.10 and 21.1.11-beta both serve the game version, 21.1.10 is returned; the beta wins only
// when no stable entry matches.
std::optional<std::string> neoforge_for(const std::vector<std::string>& versions, std::string_view mc) {
    std::optional<std::string> stable, any;
    const auto consider = [](std::optional<std::string>& best, const std::string& v) {
        // The "<= 0" lets an equal later entry replace the earlier one; with "< 0" the first of
        // equals would stay.
        if (!best || mcversion::compare_mc(*best, v) <= 0) best = v;
    };
    for (const auto& v : versions) {
        if (loaders::neoforge_mc(v) != mc) continue;
        consider(any, v);
        if (v.find('-') == std::string::npos) consider(stable, v);
    }
    return stable ? stable : any;
}

std::string neoforge_args_file(std::string_view version, bool windows) {
    return fmt::format("libraries/net/neoforged/neoforge/{}/{}", version, windows ? "win_args.txt" : "unix_args.txt");
}

// The version file comes first because it names the Java component. It is handed back with the
// runtime so that install_vanilla can read its download details from it.
JavaFor java_for(std::string_view id, std::string_view mc) {
    JavaFor out;
    out.version = mojang::version_json(mc);
    // A version file that names no Java component gets this fixed one instead of failing.
    out.component = install_text(out.version, {"javaVersion", "component"}).value_or("java-runtime-delta");
    emit_progress(id, fmt::format("Preparing Java ({})", out.component), 0, 0);
    // The progress callback captures an owned copy, because `id` is only a view of someone else's
    // text.
    const std::string server(id);
    out.java = java::ensure_runtime(out.component, [server](std::uint64_t done, std::uint64_t total) {
        emit_progress(server, "Downloading Java", done, total);
    });
    return out;
}

// Java is prepared before the server type is looked at, since the NeoForge branch has to run its
// installer with it. The record is changed only in memory; saving it is left to the caller. An
// unknown type is therefore reported late here, while check_loader gives the same message at once.
void install_software(ServerConfig& record, std::chrono::milliseconds installer_limit) {
    const fs::path dir = server_dir(record.id);
    auto java = java_for(record.id, record.mc);
    record.javaComponent = java.component;
    if (record.loader == "vanilla") install_vanilla(record, dir, java.version);
    else if (record.loader == "paper") install_paper(record, dir);
    else if (record.loader == "purpur") install_purpur(record, dir);
    else if (record.loader == "fabric") install_fabric(record, dir);
    else if (record.loader == "neoforge") install_neoforge(record, dir, java.java, installer_limit);
    else errors::user("Unknown server type.");
    // Reached only when the chosen branch returned without throwing, so this message means the
    // software is in place.
    emit_progress(record.id, "Server files ready", 1, 1);
}

}  // namespace hosting
