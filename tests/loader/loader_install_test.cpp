/*
 * Drives loaders::forge_like against fake download services and a fake installer, from the
 * published checksum to the finished install. In a good run the jar is fetched and checked, its
 * version.json gives the id, the installer runs and a marker file records that id. Later calls are
 * answered from the marker as long as the version file exists too. The other tests break one step
 * each and check the message, how often the installer ran and which files stay on disk. The last
 * ones cover output floods, the time limit and cancelling, where the child processes must be gone
 * as well.
 */
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/progress.hpp"
#include "game/mojang.hpp"
#include "loader/loaders_install.hpp"
#include "support/loader_fakes.hpp"
#include "support/log_lines.hpp"
#include "support/testkit.hpp"
#include "support/zip_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fake::LoaderServices;
using fake::Reply;
using Variant = LoaderServices::Installer;

// The fake installer is run with this Java, so the tests that reach the run need one at this path.
const fs::path JAVA = "/usr/bin/java";
// The exact text expected in launcher_profiles.json when there was no such file before the
// install.
const std::string PLACEHOLDER = "{\n  \"profiles\": {}\n}\n";

// Collects the progress messages of one install. The sink keeps a pointer to the recorder, so the
// recorder has to outlive the call that uses the sink; the mutex lets reports come from another
// thread.
struct InstallRecorder {
    std::mutex m;
    std::vector<std::string> messages;
    progress::Sink sink() {
        return [this](const std::string& stage, const std::string& message, std::uint64_t done, std::uint64_t total) {
            std::lock_guard lock(m);
            // A report with another stage or with byte counts isn't dropped but stored with a
            // prefix, so a comparison with the expected text fails on it.
            messages.push_back(stage == "fabric" && done == 0 && total == 0 ? message : "unexpected: " + message);
        };
    }
};

Json forge(const std::string& version, InstallRecorder* recorder = nullptr, const tasks::Cancel& cancel = tasks::exiting()) {
    // Stands in when the caller passes no recorder. It lives until the function returns, so the
    // sink stays valid for the whole install.
    InstallRecorder ignored;
    return loaders::forge_like((recorder ? recorder : &ignored)->sink(), "forge", LoaderServices::MC, version, JAVA, cancel);
}

// The marker's directory is named by loader, game version and loader version, such as
// "forge-1.20.1-47.3.0". That isn't the installed version's id, "1.20.1-forge-47.3.0", which is
// what the marker contains.
fs::path marker_of(const std::string& version) {
    return mojang::version_dir(fmt::format("forge-{}-{}", LoaderServices::MC, version)) / ".quarven-loader";
}
fs::path jar_of(const std::string& version) {
    return fake::installer_dir() / fmt::format("forge-{}-{}-installer.jar", LoaderServices::MC, version);
}
fs::path version_file(const std::string& id) {
    return mojang::version_dir(id) / (id + ".json");
}

TEST(InstallerUrl, PathsOnEachMaven) {
    ::setenv("QUARVEN_URL_FORGE_MAVEN", "https://forge.test", 1);
    ::setenv("QUARVEN_URL_NEOFORGE_MAVEN", "https://neo.test", 1);
    struct Case {
        const char *loader, *mc, *version, *result;
    };
    // Forge joins the game version and its own version with a dash. NeoForge uses its version
    // alone, except for 1.20.1, where the artifact is called "forge" and the version already
    // includes the game's. A slash, ".." or an empty version is refused, while "+" and "_" go into
    // the address unchanged. Loader names are case-sensitive: "Forge" isn't "forge" and ends up as
    // Vanilla.
    const Case cases[] = {
        {"forge", "1.20.1", "47.3.0",
         "https://forge.test/net/minecraftforge/forge/1.20.1-47.3.0/forge-1.20.1-47.3.0-installer.jar"},
        {"neoforge", "1.21.1", "21.1.77",
         "https://neo.test/releases/net/neoforged/neoforge/21.1.77/neoforge-21.1.77-installer.jar"},
        {"neoforge", "1.20.1", "1.20.1-47.1.106",
         "https://neo.test/releases/net/neoforged/forge/1.20.1-47.1.106/forge-1.20.1-47.1.106-installer.jar"},
        {"forge", "1.20.1", "47.3.0+build_2",
         "https://forge.test/net/minecraftforge/forge/1.20.1-47.3.0+build_2/forge-1.20.1-47.3.0+build_2-installer.jar"},
        {"forge", "1.20.1", "47/../3", "That loader version doesn't look right."},
        {"forge", "1.20.1", "", "That loader version doesn't look right."},
        {"neoforge", "../1.20", "21.1.77", "That loader version doesn't look right."},
        {"forge", "..", "47.3.0", "That loader version doesn't look right."},
        {"quilt", "1.20.4", "0.26.0", "Quilt has no installer."},
        {"fabric", "1.21.1", "0.16.9", "Fabric has no installer."},
        {"Forge", "1.20.1", "47.3.0", "Vanilla has no installer."},
    };
    for (const auto& c : cases) {
        std::string got;
        const std::string failure = testkit::failure_of([&] { got = loaders::installer_url(c.loader, c.mc, c.version); });
        // One column holds either the address or the message, so a case that fails when it should
        // succeed, or the reverse, can't match.
        EXPECT_EQ(failure == "no failure" ? got : failure, c.result) << c.loader << " " << c.version;
    }
    ::unsetenv("QUARVEN_URL_FORGE_MAVEN");
    ::unsetenv("QUARVEN_URL_NEOFORGE_MAVEN");
}

TEST(ForgeInstall, FirstRunThenTheMarker) {
    LoaderServices services;
    const std::string id = LoaderServices::id_of(LoaderServices::FORGE);
    // A jar left on disk that isn't the published one is fetched again before anything runs.
    testkit::write_file(jar_of(LoaderServices::FORGE), "not the installer");

    InstallRecorder first;
    const Json installed = forge(LoaderServices::FORGE, &first);
    EXPECT_EQ(installed["id"], id);
    EXPECT_EQ(installed["mainClass"], "fake.ForgeMain");
    // The returned profile must be the same as the version file that the install left on disk.
    EXPECT_EQ(installed, jsonutil::parse(testkit::read_file(version_file(id))));
    const std::string path = services.installer_path("forge", LoaderServices::MC, LoaderServices::FORGE);
    EXPECT_EQ(services.server.count(path + ".sha1"), 1u);
    // One request although a jar was already there: its bytes didn't match the published checksum,
    // so it wasn't used.
    EXPECT_EQ(services.server.count(path), 1u);
    EXPECT_EQ(testkit::read_file(paths::data_dir() / "launcher_profiles.json"), PLACEHOLDER);
    // Counts the placeholder's bytes: 2 for the opening brace and newline, 17 for the indented
    // line with its newline, and 2 for the closing ones.
    EXPECT_EQ(PLACEHOLDER.size(), 21u);
    EXPECT_EQ(fake::installer_runs(), 1u);
    // The processor ran: the generated library is in place.
    EXPECT_TRUE(fs::exists(paths::data_dir() / "libraries/net/minecraftforge/forge" / id / ("forge-" + id + "-client.jar")));
    // A successful install removes the jar and its log. After a failing run the jar stays, as the
    // tests further down check.
    EXPECT_FALSE(fs::exists(jar_of(LoaderServices::FORGE)));
    EXPECT_FALSE(fs::exists(jar_of(LoaderServices::FORGE).string() + ".log"));
    EXPECT_EQ(files::try_read(marker_of(LoaderServices::FORGE)), id);
    const std::string log = testkit::log_text();
    EXPECT_NE(log.find("Running the Forge 47.3.0 installer for Minecraft 1.20.1"), std::string::npos);
    EXPECT_NE(log.find("Installed Forge 47.3.0 for Minecraft 1.20.1 (1.20.1-forge-47.3.0)"), std::string::npos);
    // An ASSERT, because the messages are read by index right after it.
    ASSERT_GE(first.messages.size(), 3u);
    EXPECT_EQ(first.messages[0], "Downloading the Forge 47.3.0 installer");
    EXPECT_EQ(first.messages[1], "Installing Forge 47.3.0");
    // The installer's own output lines are passed on as progress messages. The path is compared as
    // text, so the data directory is resolved to its canonical form first.
    EXPECT_EQ(first.messages.back(), "Successfully installed client into launcher in: " + fs::canonical(paths::data_dir()).string());

    // Again: the marker answers, without a request, a run or a report.
    const std::size_t requests = services.server.count();
    InstallRecorder again;
    EXPECT_EQ(forge(LoaderServices::FORGE, &again), installed);
    EXPECT_EQ(services.server.count(), requests);
    EXPECT_EQ(fake::installer_runs(), 1u);
    EXPECT_TRUE(again.messages.empty());

    // The version file gone, the marker kept: installed again.
    fs::remove(version_file(id));
    EXPECT_EQ(forge(LoaderServices::FORGE), installed);
    EXPECT_EQ(fake::installer_runs(), 2u);
    // The jar was deleted after the first install, so the second one has to download it again.
    EXPECT_EQ(services.server.count(path), 2u);
}

TEST(ForgeInstall, NeoForgePathsAndAnExistingProfilesFileLeftAlone) {
    LoaderServices services;
    const std::string own = "{\"profiles\":{\"forge\":{\"name\":\"forge\"}}}";
    testkit::write_file(paths::data_dir() / "launcher_profiles.json", own);
    InstallRecorder r;
    // Uses the same version number as the Forge tests. The marker checked below lies in a
    // directory that starts with "neoforge", so the two loaders never share one.
    const Json installed = loaders::forge_like(r.sink(), "neoforge", LoaderServices::MC, LoaderServices::FORGE, JAVA);
    EXPECT_EQ(installed["id"], LoaderServices::id_of(LoaderServices::FORGE));
    EXPECT_EQ(services.server.count(services.installer_path("neoforge", LoaderServices::MC, LoaderServices::FORGE)), 1u);
    EXPECT_EQ(r.messages.at(0), "Downloading the NeoForge 47.3.0 installer");
    EXPECT_EQ(testkit::read_file(paths::data_dir() / "launcher_profiles.json"), own);
    EXPECT_EQ(files::try_read(mojang::version_dir("neoforge-1.20.1-47.3.0") / ".quarven-loader"),
              LoaderServices::id_of(LoaderServices::FORGE));
}

TEST(ForgeInstall, PublishedChecksums) {
    LoaderServices services;
    const std::string version = LoaderServices::FORGE;
    const std::string path = services.installer_path("forge", LoaderServices::MC, version);
    const std::string sha1 = testkit::sha1(services.installer_jar(Variant::ok, LoaderServices::id_of(version)));
    std::string upper = sha1;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        std::string published;
        std::string result;  // "installed" or the start of the failure
    };
    const std::string refused = "The Forge installer's checksum doesn't look right.";
    // The order of the rows matters. The refused ones come first, while the jar's request count is
    // still 0, and the one that installs comes last, because its marker would answer the calls
    // after it and the count of runs carries on from row to row. A checksum has 40 hex digits: 39,
    // 41, or 39 plus a "g" are refused. Upper case, blanks around it and a file name behind it are
    // accepted.
    const Case cases[] = {
        {sha1.substr(0, 39), refused},
        {sha1 + "0", refused},
        {std::string(39, 'a') + "g", refused},
        {"", refused},
        {"  \n", refused},
        {testkit::sha1("other bytes"), "Couldn't download forge-1.20.1-47.3.0-installer.jar: "},
        {"\t" + upper + " forge-1.20.1-47.3.0-installer.jar\n", "installed"},
    };
    for (const auto& c : cases) {
        services.server.on("GET", path + ".sha1", Reply::text(c.published));
        const std::string failure = testkit::chain_of([&] { forge(version); });
        if (c.result == "installed") EXPECT_EQ(failure, "no failure");
        else EXPECT_TRUE(failure.starts_with(c.result)) << c.published << ": " << failure;
        // Nothing ran before the checksum matched, and a refused checksum fetched no jar.
        EXPECT_EQ(fake::installer_runs(), c.result == "installed" ? 1u : 0u) << c.published;
        // Shows the order of the steps: the checksum is fetched and its form is checked before the
        // jar is requested.
        if (c.result == refused) {
            EXPECT_EQ(services.server.count(path), 0u) << c.published;
        }
        // A well-formed checksum of other bytes is noticed only after the download, and the jar
        // that doesn't match must not stay on disk.
        if (c.result.starts_with("Couldn't download")) {
            EXPECT_FALSE(fs::exists(jar_of(version)));
        }
    }

    // The checksum can't be had at all.
    const std::string unpublished = services.installer_path("forge", LoaderServices::MC, "47.0.1");
    services.server.on("GET", unpublished + ".sha1", Reply::status_only(404));
    EXPECT_TRUE(testkit::chain_of([&] { forge("47.0.1"); })
                    .starts_with("Couldn't get the checksum of the Forge installer: " + services.server.url_of(unpublished) +
                                 ".sha1 answered 404 Not Found"));
}

TEST(ForgeInstall, WhatTheJarHolds) {
    // The jar readers themselves.
    const fs::path dir = testkit::temp_root() / "jars";
    testkit::write_file(dir / "text.jar", "not a zip at all");
    fixtures::write_zip(dir / "empty.jar", {{"install.properties", "mode=ok\n"}});
    fixtures::write_zip(dir / "broken.jar", {{"version.json", "{\"id\": "}});
    fixtures::write_zip(dir / "good.jar", {{"version.json", "{\"id\": \"1.20.1-forge-47.3.0\"}"}});
    const std::pair<const char*, std::string> readers[] = {
        {"text.jar", "The installer isn't a valid jar.: "},
        {"empty.jar", "The installer has no version.json."},
        {"broken.jar", "The installer's version.json is damaged.: "},
        {"missing.jar", "No such file or directory"},
    };
    for (const auto& [file, start] : readers) {
        const std::string failure = testkit::chain_of([&] { loaders::installer_version_json(dir / file); });
        // Searches the whole chain instead of its start, since the system's message for the
        // missing file may follow other text.
        EXPECT_NE(failure.find(start), std::string::npos) << file << ": " << failure;
    }
    EXPECT_EQ(loaders::installer_version_json(dir / "good.jar")["id"], "1.20.1-forge-47.3.0");

    // Served jars whose version.json names no usable id never run.
    LoaderServices services;
    // The ids are, in order, a path that leads out of the versions directory, a missing one and a
    // number; the last file isn't a zip at all.
    const std::pair<std::string, std::string> served[] = {
        {"47.1.1", fixtures::zip_bytes({{"version.json", "{\"id\": \"../x\"}"}})},
        {"47.1.2", fixtures::zip_bytes({{"version.json", "{\"mainClass\": \"x\"}"}})},
        {"47.1.3", fixtures::zip_bytes({{"version.json", "{\"id\": 7}"}})},
        {"47.1.4", "not a zip"},
    };
    for (const auto& [version, bytes] : served) {
        const std::string path = services.installer_path("forge", LoaderServices::MC, version);
        services.server.on("GET", path, Reply::bytes(bytes));
        // Publishes the matching checksum, so the download passes and the failure has to come from
        // reading the jar.
        services.server.on("GET", path + ".sha1", Reply::text(testkit::sha1(bytes)));
        const std::string expected =
            version == "47.1.4" ? "The installer isn't a valid jar." : "The Forge installer names an unexpected version.";
        EXPECT_TRUE(testkit::chain_of([&] { forge(version); }).starts_with(expected)) << version;
    }
    EXPECT_EQ(fake::installer_runs(), 0u);
    // The id is checked before the data directory is prepared, so not even the placeholder file
    // has been written.
    EXPECT_FALSE(fs::exists(paths::data_dir() / "launcher_profiles.json"));

    // The version file the loader reads back.
    EXPECT_TRUE(testkit::chain_of([] { loaders::read_version("1.20.1-forge-9"); })
                    .starts_with(version_file("1.20.1-forge-9").string() + " is missing: "));
    // The file now exists but is cut off, which must give another message than a missing one.
    testkit::write_file(version_file("1.20.1-forge-9"), "{");
    EXPECT_TRUE(testkit::chain_of([] { loaders::read_version("1.20.1-forge-9"); }).starts_with("The loader's version file is damaged.: "));
}

// The last 30 lines of the installer's output in the log, in the order they came.
std::string last_lines(int from, int to) {
    std::string out;
    // Each line begins with a newline and two spaces, as in the log entry, so the result can be
    // appended directly to a head such as "(1):".
    for (int i = from; i <= to; ++i) out += fmt::format("\n  Line {} of the installer", i);
    return out;
}

TEST(ForgeInstall, FailingInstallers) {
    LoaderServices services;
    struct Case {
        Variant variant;
        std::string failure;
        std::string logged;  // after "Forge <version> installer failed "
    };
    const Case cases[] = {
        {Variant::lines, "The Forge installer didn't finish (exit code 1). The launcher log has its last lines.",
         "(1):" + last_lines(71, 100)},
        {Variant::no_version, "The Forge installer didn't finish (exit code 0). The launcher log has its last lines.",
         "(0):\n  Installing 1.20.1-forge-47.3.0-noversion into "},
        {Variant::sigterm, "The Forge installer didn't finish (signal 15). The launcher log has its last lines.",
         "(signal 15):\n  Installing 1.20.1-forge-47.3.0-sigterm into "},
    };
    for (const auto& c : cases) {
        const std::string version = LoaderServices::version_of(c.variant);
        EXPECT_EQ(testkit::failure_of([&] { forge(version); }), c.failure) << version;
        const std::string log = testkit::log_text();
        const std::string head = fmt::format("Forge {} installer failed {}", version, c.logged);
        EXPECT_NE(log.find(head), std::string::npos) << log;
        // Without a marker the next call can't take the failed version for an installed one.
        EXPECT_FALSE(fs::exists(marker_of(version))) << version;
        EXPECT_TRUE(fs::exists(jar_of(version))) << version;
    }
    EXPECT_EQ(testkit::count_of(testkit::log_text(), "Line 70 of"), 0u);

    // Java that can't be started.
    const std::string failure = testkit::chain_of([] {
        InstallRecorder r;
        loaders::forge_like(r.sink(), "forge", LoaderServices::MC, LoaderServices::FORGE, "/nonexistent/java");
    });
    EXPECT_TRUE(failure.starts_with("Couldn't start the Forge installer: ")) << failure;
}

TEST(ForgeInstall, AFloodOfBadBytesOnBothStreamsIsReadToTheEnd) {
    LoaderServices services;
    // Were a stream left unread, the installer would block on it until this limit.
    loaders::test_hooks::set_installer_limit(60s);
    InstallRecorder r;
    const auto t0 = std::chrono::steady_clock::now();
    const std::string version = LoaderServices::version_of(Variant::flood);
    EXPECT_EQ(forge(version, &r)["id"], LoaderServices::id_of(version));
    // Below the limit of 60 s set above, so the installer ended by itself and wasn't stopped by
    // the limit.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 40s);
    // The limit is a process-wide setting, so it is put back for the tests that follow.
    loaders::test_hooks::set_installer_limit(20min);
    // Each line trimmed to 140 characters, every bad byte one U+FFFD.
    std::string replaced;
    // U+FFFD takes three bytes in UTF-8, so the expected message is 420 bytes long. The trimming
    // has to count characters, not bytes.
    for (int i = 0; i < 140; ++i) replaced += "\xef\xbf\xbd";
    // Only messages equal to the whole string are counted, so a line cut at another length or with
    // a byte left unreplaced would lower the number.
    EXPECT_EQ(std::count(r.messages.begin(), r.messages.end(), replaced), 96);
}

// Waits up to 5 s for the process whose id the fake wrote to the given file. A missing file fails
// the check, so it also proves that the process had started. The ASSERT leaves only this helper,
// and the calling test goes on.
void expect_gone(const char* pid_file) {
    const auto pid = fake::installer_pid(pid_file);
    ASSERT_TRUE(pid) << pid_file;
    // The kill reaches every process of the group; allow the system a moment to finish them.
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (fake::process_alive(*pid) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(fake::process_alive(*pid)) << pid_file;
}

TEST(ForgeInstall, AHangingInstallerIsKilledWithItsProcessorAtTheLimit) {
    LoaderServices services;
    // Long enough for both Java processes to start on a loaded 2-core machine.
    loaders::test_hooks::set_installer_limit(12s);
    const std::string version = LoaderServices::version_of(Variant::hang);
    // Taken before the install starts, so the time measured includes the download and the start of
    // Java as well as the limit itself.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(testkit::failure_of([&] { forge(version); }), "The Forge installer took too long.");
    const auto took = std::chrono::steady_clock::now() - t0;
    loaders::test_hooks::set_installer_limit(20min);
    EXPECT_GE(took, 12s);
    // The upper bound allows for a slow start and the killing, but still fails if the call waits
    // for the hanging installer instead of ending it.
    EXPECT_LT(took, 45s);
    expect_gone("fake-installer.pid");
    // The processor is a process of its own, started by the installer. Killing only the installer
    // would leave it running.
    expect_gone("fake-processor.pid");
    EXPECT_FALSE(fs::exists(marker_of(version)));
    EXPECT_TRUE(fs::exists(jar_of(version)));
}

TEST(ForgeInstall, CancellingLeavesNoInstallerOrProcessor) {
    LoaderServices services;
    // Declared before the future, so it outlives the thread that uses it by reference: the
    // future's destructor waits for that thread to end.
    tasks::Cancel cancel;
    auto run = std::async(std::launch::async, [&] { forge(LoaderServices::version_of(Variant::hang), nullptr, cancel); });
    // Cancelling waits until the processor has written its process id. Earlier there might be no
    // second process yet, and the test would prove nothing about it.
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!fake::installer_pid("fake-processor.pid") && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(fake::installer_pid("fake-processor.pid"));
    cancel.cancel();
    // The installer's time limit is 20 minutes here, so an end within 10 s can only come from the
    // cancel.
    ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
    // get rethrows what the install threw on its thread. Only the fact that it fails is checked,
    // not the message.
    EXPECT_THROW(run.get(), std::exception);
    expect_gone("fake-installer.pid");
    expect_gone("fake-processor.pid");
    EXPECT_FALSE(fs::exists(marker_of(LoaderServices::version_of(Variant::hang))));
}

}  // namespace
