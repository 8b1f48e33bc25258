// The Forge and NeoForge installers: their address, their checked download, the version they
// name, and their run against the data folder, remembered by a marker once it succeeded.
#include <signal.h>

#include <atomic>
#include <deque>
#include <future>
#include <mutex>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/endpoints.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "core/zipfile.hpp"
#include "game/gamefiles.hpp"
#include "game/mojang.hpp"
#include "loader/loaders.hpp"
#include "loader/loaders_install.hpp"
#include "loader/loaders_profiles.hpp"
#include "net/net_download.hpp"
#include "net/net_hash.hpp"

namespace loaders {

namespace fs = std::filesystem;

namespace {

std::atomic<std::chrono::milliseconds> INSTALLER_LIMIT{std::chrono::minutes(20)};
constexpr std::chrono::seconds READER_GRACE{2};
constexpr std::size_t RING_LINES = 30;
constexpr std::size_t LINE_CHARS = 140;
constexpr std::uint64_t VERSION_JSON_CAP = 16 * 1024 * 1024;
// {"profiles": {}} as the installers expect to find it, 21 bytes.
constexpr std::string_view PLACEHOLDER_PROFILES = "{\n  \"profiles\": {}\n}\n";

// The installer's last output lines, from both streams in arrival order.
class OutputRing {
public:
    // The line trimmed and cut to 140 characters, kept unless that leaves nothing.
    std::optional<std::string> push(std::string_view line) {
        const std::string kept(text::first_scalars(text::trim_unicode(line), LINE_CHARS));
        if (kept.empty()) return std::nullopt;
        std::lock_guard lock(m_);
        if (lines_.size() == RING_LINES) lines_.pop_front();
        lines_.push_back(kept);
        return kept;
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(m_);
        return {lines_.begin(), lines_.end()};
    }

private:
    mutable std::mutex m_;
    std::deque<std::string> lines_;
};

// The first word of a published checksum, lower-cased, when it is 40 hexadecimal digits.
std::optional<std::string> sha1_of(std::string_view published) {
    std::size_t i = 0;
    std::size_t start = 0;
    bool in_word = false;
    while (i < published.size()) {
        const std::size_t at = i;
        const bool space = text::is_space(text::next_codepoint(published, i));
        if (!in_word && !space) {
            in_word = true;
            start = at;
        } else if (in_word && space) {
            i = at;
            break;
        }
    }
    if (!in_word) return std::nullopt;
    const std::string word = text::ascii_lower(published.substr(start, i - start));
    if (word.size() != 40 || word.find_first_not_of("0123456789abcdef") != std::string::npos) return std::nullopt;
    return word;
}

// The installed version file the marker names, when it still reads.
std::optional<Json> installed(const fs::path& marker) {
    const auto text = files::read_regular(marker, files::RECORD_MAX);
    if (!text) return std::nullopt;
    const std::string id(text::trim_unicode(*text));
    if (!gamefiles::valid_version(id)) return std::nullopt;
    try {
        return read_version(id);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A reader of one of the installer's streams, on the pool: every line goes to the ring; the
// standard output's also to the sink.
std::future<void> read_stream(files::Fd fd, std::shared_ptr<OutputRing> ring, std::shared_ptr<const progress::Sink> sink) {
    return tasks::run([fd = std::make_shared<files::Fd>(std::move(fd)), ring = std::move(ring), sink = std::move(sink)] {
        process::read_lines(fd->get(), [&](std::string line) {
            const auto kept = ring->push(line);
            if (kept && sink) (*sink)("fabric", *kept, 0, 0);
        });
    });
}

// "1" for an exit code, "signal 15" for an end by a signal: there is no code to make up.
std::string code_of(const process::Exit& exit) {
    return exit.kind == process::Exit::Kind::code ? std::to_string(exit.value) : exit.text();
}

}  // namespace

namespace test_hooks {
void set_installer_limit(std::chrono::milliseconds limit) {
    INSTALLER_LIMIT = limit;
}
}  // namespace test_hooks

std::string installer_url(std::string_view loader, std::string_view mc, std::string_view loader_version) {
    // Both go into the address's path as they are.
    if (!safe_version(loader_version) || !gamefiles::valid_version(mc))
        throw errors::UserError("That loader version doesn't look right.");
    if (loader == "forge")
        return endpoints::url(endpoints::FORGE_MAVEN, fmt::format("/net/minecraftforge/forge/{0}-{1}/forge-{0}-{1}-installer.jar",
                                                                  mc, loader_version));
    if (loader == "neoforge") {
        // The first NeoForge builds (for 1.20.1) kept Forge's artifact and numbering.
        if (loader_version.starts_with(fmt::format("{}-", mc)))
            return endpoints::url(endpoints::NEOFORGE_MAVEN,
                                  fmt::format("/releases/net/neoforged/forge/{0}/forge-{0}-installer.jar", loader_version));
        return endpoints::url(endpoints::NEOFORGE_MAVEN,
                              fmt::format("/releases/net/neoforged/neoforge/{0}/neoforge-{0}-installer.jar", loader_version));
    }
    errors::user("{} has no installer.", display_name(loader));
}

Json installer_version_json(const fs::path& jar) {
    std::unique_ptr<zipfile::Reader> archive;
    try {
        archive = std::make_unique<zipfile::Reader>(jar);
    } catch (const zipfile::Error&) {
        std::throw_with_nested(errors::UserError("The installer isn't a valid jar."));
    }
    std::optional<std::string> text;
    try {
        text = archive->read("version.json", VERSION_JSON_CAP);
    } catch (const zipfile::Error&) {
        std::throw_with_nested(errors::UserError("The installer has no version.json."));
    }
    if (!text) throw errors::UserError("The installer has no version.json.");
    try {
        return jsonutil::parse(*text);
    } catch (const std::exception&) {
        std::throw_with_nested(errors::UserError("The installer's version.json is damaged."));
    }
}

Json read_version(std::string_view id) {
    const fs::path path = mojang::version_dir(id) / fmt::format("{}.json", paths::sanitize(id));
    std::string text;
    try {
        text = files::read(path, mojang::VERSION_FILE_MAX);
    } catch (const std::exception&) {
        errors::rethrow_with(fmt::format("{} is missing", path.string()));
    }
    try {
        return jsonutil::parse(text);
    } catch (const std::exception&) {
        std::throw_with_nested(errors::UserError("The loader's version file is damaged."));
    }
}

void check_installer_address(std::string_view shown, const std::string& url) {
    // The jar is run: its checksum must come over a channel nobody can alter on the way.
    if (!endpoints::secure_address(url))
        errors::user("The {} installer can't be checked: {} isn't a secure (https) address.", shown, url);
}

std::string installer_sha1(std::string_view shown, const std::string& url, const tasks::Cancel& cancel) {
    check_installer_address(shown, url);
    std::string published;
    try {
        published = get_text(url + ".sha1", cancel);
    } catch (...) {
        errors::rethrow_with(fmt::format("Couldn't get the checksum of the {} installer", shown));
    }
    auto sha1 = sha1_of(published);
    if (!sha1) errors::user("The {} installer's checksum doesn't look right.", shown);
    return std::move(*sha1);
}

fs::path loader_marker(std::string_view loader, std::string_view mc, std::string_view loader_version) {
    return mojang::version_dir(fmt::format("{}-{}-{}", loader, mc, loader_version)) / ".quarven-loader";
}

namespace {

// Downloads the installer into `folder`, checked against its published SHA-1; the jar's path.
fs::path fetch_installer(const progress::Sink& sink, std::string_view loader, std::string_view mc,
                         std::string_view loader_version, const fs::path& folder, const tasks::Cancel& cancel) {
    const std::string shown(display_name(loader));
    const std::string url = installer_url(loader, mc, loader_version);
    check_installer_address(shown, url);
    sink("fabric", fmt::format("Downloading the {} {} installer", shown, loader_version), 0, 0);
    const auto sha1 = installer_sha1(shown, url, cancel);

    fs::create_directories(folder);
    const fs::path jar = folder / fmt::format("{}-{}-{}-installer.jar", loader, mc, loader_version);
    // Checked before every run, a jar left by an earlier run included.
    net::download(net::Download::sha1(url, jar, sha1, std::nullopt), cancel);
    return jar;
}

// The version the installer's version.json names, checked to be a plain version name.
std::string installer_version_id(const fs::path& jar, const std::string& shown) {
    const Json version_json = installer_version_json(jar);
    const Json* id_value = jsonutil::find_member(version_json, "id");
    if (!id_value || !id_value->is_string() || !gamefiles::valid_version(id_value->get_ref<const std::string&>()))
        errors::user("The {} installer names an unexpected version.", shown);
    return id_value->get<std::string>();
}

// Runs the installer to its end, its output into `ring`; how it exited. Throws when it can't
// start, takes too long or is stopped.
process::Exit run_installer(const progress::Sink& sink, const std::string& shown, const fs::path& java, const fs::path& jar,
                         const fs::path& folder, const std::shared_ptr<OutputRing>& ring, const tasks::Cancel& cancel) {
    const process::Command command{.program = java,
                                .args = {"-jar", jar.string(), "--installClient", paths::data_dir().string()},
                                .cwd = folder,
                                .own_group = true,
                                .kill_on_drop = true};
    auto child = [&] {
        try {
            return process::Child::start(command);
        } catch (const std::system_error&) {
            errors::rethrow_with(fmt::format("Couldn't start the {} installer", shown));
        }
    }();

    std::future<void> readers[] = {read_stream(child.take_out(), ring, std::make_shared<const progress::Sink>(sink)),
                                   read_stream(child.take_err(), ring, nullptr)};

    // The group goes as a whole: the installer's processors are Java processes of their own.
    const auto waited = child.wait({.cancel = &cancel, .deadline = tasks::Clock::now() + INSTALLER_LIMIT.load()});
    if (waited == process::Waited::timed_out) {
        if (child.kill(SIGKILL)) child.reap();
        errors::user("The {} installer took too long.", shown);
    }
    if (waited != process::Waited::ended) {
        child.kill(SIGKILL);
        child.reap();
        throw std::runtime_error(fmt::format("The {} installer was stopped.", shown));
    }
    const auto exit = child.reap();
    if (!exit) throw std::runtime_error(fmt::format("Couldn't wait for the {} installer", shown));
    // A reader still held open by something the installer left behind finishes on its own.
    for (auto& reader : readers) reader.wait_for(READER_GRACE);
    return *exit;
}

}  // namespace

Json forge_like(const progress::Sink& sink, std::string_view loader, std::string_view mc, std::string_view loader_version,
                const fs::path& java, const tasks::Cancel& cancel) {
    const std::string shown(display_name(loader));
    const std::string install_id = fmt::format("{}-{}-{}", loader, mc, loader_version);
    const fs::path marker = loader_marker(loader, mc, loader_version);
    if (auto done = installed(marker)) return std::move(*done);

    const fs::path folder = paths::data_dir() / "loader-installers";
    const fs::path jar = fetch_installer(sink, loader, mc, loader_version, folder, cancel);
    const std::string id = installer_version_id(jar, shown);

    const fs::path profiles = paths::data_dir() / "launcher_profiles.json";
    if (!fs::exists(profiles)) files::write_atomic(profiles, PLACEHOLDER_PROFILES);

    sink("fabric", fmt::format("Installing {} {}", shown, loader_version), 0, 0);
    paths::log(fmt::format("Running the {} {} installer for Minecraft {}", shown, loader_version, mc));
    const auto ring = std::make_shared<OutputRing>();
    const process::Exit exit = run_installer(sink, shown, java, jar, folder, ring, cancel);

    std::optional<Json> version;
    try {
        version = read_version(id);
    } catch (const std::exception&) {
        version.reset();
    }
    if (!exit.success() || !version) {
        paths::log(fmt::format("{} {} installer failed ({}):\n  {}", shown, loader_version, code_of(exit),
                               fmt::join(ring->lines(), "\n  ")));
        // "exit code 1", or "signal 15" for an installer ended by a signal.
        errors::user("The {} installer didn't finish ({}). The launcher log has its last lines.", shown, exit.text());
    }

    std::error_code ignored;
    fs::remove(jar, ignored);
    fs::remove(folder / fmt::format("{}-installer.jar.log", install_id), ignored);
    fs::create_directories(marker.parent_path());
    files::write_atomic(marker, id);
    paths::log(fmt::format("Installed {} {} for Minecraft {} ({})", shown, loader_version, mc, id));
    return std::move(*version);
}

}  // namespace loaders
