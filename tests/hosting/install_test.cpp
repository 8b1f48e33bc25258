#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>
#include <thread>

#include "core/paths.hpp"
#include "core/process.hpp"
#include "game/java.hpp"
#include "hosting/hosting.hpp"
#include "hosting/hosting_install.hpp"
#include "hosting/hosting_kit.hpp"
#include "hosting/job.hpp"
#include "importer/adopt.hpp"
#include "support/loader_fakes.hpp"
#include "support/log_lines.hpp"
#include "support/server_vendors.hpp"
#include "support/standin_game.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fake::LoaderServices;
using fake::Reply;
using fake::ServerVendors;
using InstallTest = hostkit::Hosting;

// Leaves javaComponent, loaderVersion and launch unset, because filling them is the install's job
// and the tests check for it. The default id "srv" is also the folder that NeoForgeInstall::dir()
// looks in, so the two must stay the same.
hosting::ServerConfig install_record(const std::string& loader, const std::string& id = "srv") {
    hosting::ServerConfig r;
    r.id = id;
    r.name = "S";
    r.loader = loader;
    r.mc = ServerVendors::MC;
    fs::create_directories(hosting::server_dir(id));
    return r;
}

// Counts over the events of all servers since the shell was last cleared, so a caller that wants
// the number for one install clears the shell first.
std::size_t install_java_steps(const testkit::RecordingShell& shell) {
    std::size_t n = 0;
    for (const auto& e : shell.events("hosting://progress")) n += e["message"] == "Downloading Java";
    return n;
}

TEST(InstallRules, LoadersVersionsAndArgumentFiles) {
    for (const char* ok : {"vanilla", "paper", "purpur", "fabric", "neoforge"})
        EXPECT_EQ(testkit::failure_of([&] { hosting::check_loader(ok); }), "no failure") << ok;
    // The match is exact: another case, a trailing space and the empty string are refused just
    // like a loader that isn't offered.
    for (const char* bad : {"Paper", "forge", "", "paper "})
        EXPECT_EQ(testkit::failure_of([&] { hosting::check_loader(bad); }), "Unknown server type.") << bad;

    // A suffix such as "-rc1" or a snapshot name is enough to fail; plain dotted numbers pass.
    const std::pair<const char*, bool> releases[] = {{"1.21.4", true}, {"1.21.4-rc1", false}, {"24w14a", false}, {"", false}};
    for (const auto& [v, like] : releases) EXPECT_EQ(hosting::release_like(v), like) << v;

    // Minecraft 1.21.1 takes versions that begin with 21.1, plain 1.21 those with 21.0, and 26.1
    // the four-part 26.1.0.x. Parts compare as numbers, so 21.1.100 beats 21.1.77, which it
    // wouldn't as text. A beta loses to a stable version even when it is newer, and is picked when
    // nothing else fits. An entry that isn't a number, like "x.y", is passed over, and no match
    // gives nullopt.
    const std::tuple<std::vector<std::string>, std::string, std::optional<std::string>> picks[] = {
        {{"21.1.76", "21.1.77", "21.1.78-beta"}, "1.21.1", "21.1.77"},
        {{"21.0.0-beta", "21.0.1-beta"}, "1.21", "21.0.1-beta"},
        {{"21.1.77", "20.4.237", "21.1.9"}, "1.20.4", "20.4.237"},
        {{"21.1.77", "x.y", "21.1.100"}, "1.21.1", "21.1.100"},
        {{"26.1.0.5", "26.1.0.12"}, "26.1", "26.1.0.12"},
        {{"21.1.77"}, "1.21.4", std::nullopt},
        {{}, "1.21.1", std::nullopt},
    };
    for (const auto& [versions, mc, pick] : picks) EXPECT_EQ(hosting::neoforge_for(versions, mc), pick) << mc;

    // The flag chooses between the Windows and the Unix argument file; the rest of the path is the
    // same.
    EXPECT_EQ(hosting::neoforge_args_file("21.1.77", false), "libraries/net/neoforged/neoforge/21.1.77/unix_args.txt");
    EXPECT_EQ(hosting::neoforge_args_file("21.1.77", true), "libraries/net/neoforged/neoforge/21.1.77/win_args.txt");
}

TEST_F(InstallTest, EachTypeFetchesItsCheckedJarAndFillsTheRecord) {
    fake::GameVersions games;
    ServerVendors vendors;
    struct Case {
        std::string loader;
        std::string jar;
        std::optional<std::string> loader_version;
        std::vector<std::string> launch;
        std::string download_step;
    };
    // Shared by the loaders whose jar is stored as server.jar. Fabric keeps its own jar name, so
    // its case spells the launch list out.
    const std::vector<std::string> jar_launch{"-jar", "server.jar", "nogui"};
    const Case cases[] = {
        {"vanilla", "server.jar", std::nullopt, jar_launch, "Downloading Minecraft server 1.21.1"},
        {"paper", "server.jar", "123", jar_launch, "Downloading Paper 1.21.1"},
        {"purpur", "server.jar", ServerVendors::PURPUR_BUILD, jar_launch, "Downloading Purpur 1.21.1"},
        {"fabric", "fabric-server-launch.jar", ServerVendors::FABRIC_LOADER, {"-jar", "fabric-server-launch.jar", "nogui"},
         "Downloading the Fabric server for 1.21.1"},
    };
    for (const auto& c : cases) {
        // Both progress_steps and install_java_steps read the shell's whole log, so the events of
        // the previous loader have to go first.
        shell->clear();
        // The loader doubles as the id, which gives each case a folder of its own; a jar from the
        // case before can't satisfy the file check.
        auto record = install_record(c.loader, c.loader);
        // A stale value shows that the field is really rewritten: vanilla has no loader version
        // and must end with nullopt, not "old".
        record.loaderVersion = "old";
        hosting::install_software(record);
        EXPECT_EQ(record.javaComponent, fake::GameVersions::COMPONENT) << c.loader;
        EXPECT_EQ(record.loaderVersion, c.loader_version) << c.loader;
        EXPECT_EQ(record.launch, c.launch) << c.loader;
        EXPECT_EQ(testkit::read_file(hosting::server_dir(c.loader) / c.jar), vendors.jar()) << c.loader;
        // A download step goes from 0 to a total of 1, while preparing Java has no total and stays
        // at 0 of 0.
        EXPECT_EQ(hostkit::progress_steps(*shell, c.loader), (hostkit::Steps{{"Preparing Java (java-runtime-fake)", 0, 0},
                                                                 {c.download_step, 0, 1},
                                                                 {"Server files ready", 1, 1}}))
            << c.loader;
        // The runtime comes with the first server only: a ready one is not fetched again.
        EXPECT_EQ(install_java_steps(*shell) > 0, c.loader == "vanilla") << c.loader;
    }
    // The vanilla jar comes from the fake version server and the other three from the vendors, so
    // the counts are 1 and 3. A higher number would mean that a jar was fetched twice.
    EXPECT_EQ(games.server.count("/meta/data/server.jar"), 1u);
    EXPECT_EQ(vendors.jar_requests(), 3u);
    const auto fabric = vendors.server.requests(ServerVendors::fabric_jar_path("1.21.1", "0.16.9", "1.0.1"));
    EXPECT_EQ(fabric.size(), 1u) << "the stable loader and installer";
}

TEST_F(InstallTest, MissingChecksumsAndListsAreRefusedBeforeAnyJarIsFetched) {
    fake::GameVersions games;
    ServerVendors vendors;
    // Makes a new record on each call, so no field carries over from an earlier failure. The
    // message is the whole chain, which is why some checks below compare just its beginning.
    const auto sentence = [&](const std::string& loader) {
        auto record = install_record(loader);
        return testkit::chain_of([&] { hosting::install_software(record); });
    };

    // This copy is edited step by step and served again each time; the last block of the test
    // still builds on it.
    Json version = games.version(ServerVendors::MC);
    version["downloads"]["server"].erase("sha1");
    games.replace_version(version);
    EXPECT_EQ(sentence("vanilla"), "Minecraft 1.21.1 has no server download.");
    // With a checksum present the download is attempted, but neither the digest nor the size of 1
    // fits the served jar. This is the single request counted for server.jar further down.
    version["downloads"]["server"]["sha1"] = std::string(40, 'a');
    version["downloads"]["server"]["size"] = 1;
    games.replace_version(version);
    EXPECT_TRUE(sentence("vanilla").starts_with("Couldn't download server.jar")) << "the size and SHA-1 are checked";

    Json build = vendors.paper_build();
    build["downloads"]["server:default"].erase("checksums");
    vendors.server.on("GET", ServerVendors::paper_build_path("1.21.1"), Reply::json(build));
    EXPECT_EQ(sentence("paper"), "Paper has no server download for 1.21.1.");
    vendors.server.on("GET", ServerVendors::paper_build_path("1.21.1"), Reply::status_only(404));
    // The second call to sentence runs when the check fails, since gtest evaluates the streamed
    // message just then; a passing run installs once.
    EXPECT_TRUE(sentence("paper").starts_with("Paper isn't available for Minecraft 1.21.1: ")) << sentence("paper");
    // Counted before the cases below, which do fetch jars from the vendors.
    EXPECT_EQ(vendors.jar_requests(), 0u);
    EXPECT_EQ(games.server.count("/meta/data/server.jar"), 1u);

    // Each Paper case starts from a fresh build, so the edit of the case before doesn't leak in.
    // Here the checksum is in place and the plain http address alone is the reason to refuse.
    build = vendors.paper_build();
    build["downloads"]["server:default"]["url"] = "http://paper.invalid/server.jar";
    vendors.server.on("GET", ServerVendors::paper_build_path("1.21.1"), Reply::json(build));
    EXPECT_EQ(sentence("paper"), "http://paper.invalid/server.jar isn't a secure (https) address.");

    // A build without an id can still be installed; the record just ends up without a loader
    // version.
    build = vendors.paper_build();
    build.erase("id");
    vendors.server.on("GET", ServerVendors::paper_build_path("1.21.1"), Reply::json(build));
    auto paper = install_record("paper", "paper");
    hosting::install_software(paper);
    EXPECT_EQ(paper.loaderVersion, std::nullopt);

    // When Purpur's reply names no build, "latest" takes the place of the number, both in the
    // download path and in the record.
    vendors.server.on("GET", ServerVendors::purpur_latest_path("1.21.1"), Reply::json({{"version", "1.21.1"}}));
    vendors.server.on("GET", ServerVendors::purpur_jar_path("1.21.1", "latest"), Reply::bytes(vendors.jar()));
    auto purpur = install_record("purpur", "purpur");
    hosting::install_software(purpur);
    EXPECT_EQ(purpur.loaderVersion, "latest");

    // Neither loader is stable, so the order of the list decides: 0.17.1 comes first and is taken.
    vendors.server.on("GET", ServerVendors::fabric_loaders_path("1.21.1"),
                      Reply::json(Json::array({{{"loader", {{"version", "0.17.1"}, {"stable", false}}}},
                                               {{"loader", {{"version", "0.17.0"}, {"stable", false}}}}})));
    vendors.server.on("GET", ServerVendors::fabric_jar_path("1.21.1", "0.17.1", "1.0.1"), Reply::bytes(vendors.jar()));
    auto fabric = install_record("fabric", "fabric");
    hosting::install_software(fabric);
    EXPECT_EQ(fabric.loaderVersion, "0.17.1") << "no stable loader: the first one";
    vendors.server.on("GET", ServerVendors::fabric_loaders_path("1.21.1"), Reply::json(Json::array()));
    EXPECT_EQ(sentence("fabric"), "Fabric isn't available for Minecraft 1.21.1.");

    // The loader is refused after the Java runtime has been prepared, so a failed install can
    // still leave javaComponent set in the record.
    auto unknown = install_record("forge");
    EXPECT_EQ(testkit::failure_of([&] { hosting::install_software(unknown); }), "Unknown server type.");
    EXPECT_EQ(unknown.javaComponent, fake::GameVersions::COMPONENT) << "the runtime comes first";

    // Without a javaVersion entry the component falls back to java-runtime-delta. The install
    // fails here, and the test doesn't pin the sentence: it is the first progress step that shows
    // which component was chosen.
    version.erase("javaVersion");
    games.replace_version(version);
    shell->clear();
    auto delta = install_record("vanilla", "delta");
    EXPECT_NE(testkit::failure_of([&] { hosting::install_software(delta); }), "no failure");
    ASSERT_FALSE(hostkit::progress_steps(*shell, "delta").empty());
    EXPECT_EQ(std::get<0>(hostkit::progress_steps(*shell, "delta").front()), "Preparing Java (java-runtime-delta)");
}

// Eight threads adopt the same pid at once. The expected text is eight identical whole lines, so a
// lost or interleaved write would show.
TEST_F(InstallTest, TheLedgerKeepsEveryAdoptedChildWithItsStart) {
    std::vector<std::thread> adopters;
    for (int i = 0; i < 8; ++i) adopters.emplace_back([] { hosting::job::adopt(::getpid()); });
    for (auto& t : adopters) t.join();
    auto gone = process::Child::start({.program = "/bin/true"});
    const pid_t gone_pid = gone.pid();
    // Reaping has to come before the adopt: until then the ended child is a zombie and its pid
    // still exists.
    gone.reap();
    hosting::job::adopt(gone_pid);
    // A ledger line is the pid, a space, the start time and a line feed. The start time tells a
    // process apart from a later one that was given the same pid.
    const std::string line = fmt::format("{} {}\n", ::getpid(), *adopt::start_time(::getpid()));
    std::string eight;
    for (int i = 0; i < 8; ++i) eight += line;
    EXPECT_EQ(testkit::read_file(hosting::job::children_file()), eight) << "a child already gone is left out";
}

// Starts both fakes for each test and keeps to one version, 21.1.77 for Minecraft 1.21.1. The
// member order matters: path is worked out from loaders, so loaders must be declared before it.
class NeoForgeInstall : public InstallTest {
protected:
    fake::GameVersions games;
    LoaderServices loaders;
    const std::string path = loaders.installer_path("neoforge", "1.21.1", "21.1.77");

    // Swaps the installer behind the same address, so a test can go through several behaviours
    // without touching the version list.
    void serve(LoaderServices::Installer variant) {
        loaders.serve_installer("neoforge", "1.21.1", "21.1.77", variant, "neoforge-21.1.77");
    }
    // Returns the failure sentence, or "no failure" when the install went through. The record is
    // thrown away, so a test that needs its fields calls install_software itself.
    std::string install(std::chrono::milliseconds limit = hosting::INSTALLER_LIMIT) {
        auto record = install_record("neoforge");
        return testkit::failure_of([&] { hosting::install_software(record, limit); });
    }
    fs::path dir() const { return hosting::server_dir("srv"); }
    int installer_pid() const { return std::stoi(testkit::read_file(dir() / "fake-installer.pid")); }
};

TEST_F(NeoForgeInstall, TheCheckedInstallerLaysTheServerDown) {
    // The newest entry is a beta, so 21.1.77 is the one expected below.
    fake::neoforge_list(loaders.server, {"21.1.76", "21.1.77", "21.1.78-beta"});
    auto record = install_record("neoforge");
    hosting::install_software(record);
    EXPECT_EQ(record.loaderVersion, "21.1.77");
    EXPECT_EQ(record.launch, (std::vector<std::string>{"@libraries/net/neoforged/neoforge/21.1.77/unix_args.txt", "nogui"}));
    // The installer and its logs are removed once it has succeeded; the server's own files stay.
    for (const char* gone : {"neoforge-installer.jar", "neoforge-installer.jar.log", "installer.log"})
        EXPECT_FALSE(fs::exists(dir() / gone)) << gone;
    // The launch list starts the stand-in server the installer laid down.
    auto server = process::Child::start({.program = java::java_exe(fake::GameVersions::COMPONENT), .args = record.launch, .cwd = dir()});
    std::vector<std::string> lines;
    // The output is read to its end before the child is reaped. The other way round, a child
    // blocked on a full pipe would never exit.
    auto out = server.take_out();
    process::read_lines(out.get(), [&](std::string line) { lines.push_back(std::move(line)); });
    ASSERT_TRUE(server.reap().has_value());
    EXPECT_EQ(lines, (std::vector<std::string>{R"([12:00:00] [Server thread/INFO]: Done (0.5s)! For help, type "help")"}));
    EXPECT_EQ(testkit::read_file(dir() / "fake-args.txt"), "@" + hosting::neoforge_args_file("21.1.77", false) + "\nnogui\n");

    const auto steps = hostkit::progress_steps(*shell, "srv");
    // The installer's line is 500 characters long: a text of 39 and 461 times "x". Progress shows
    // the first 120, which is the text and 81 of the "x".
    const std::string long_line = "Installing the NeoForge 21.1.77 server " + std::string(500 - 39, 'x');
    EXPECT_EQ(steps, (hostkit::Steps{{"Preparing Java (java-runtime-fake)", 0, 0},
                                   {"Looking up NeoForge", 0, 0},
                                   {"Downloading NeoForge 21.1.77", 0, 1},
                                   {"Installing NeoForge 21.1.77", 0, 0},
                                   {long_line.substr(0, 120), 0, 0},
                                   {"The server installed successfully", 0, 0},
                                   {"Server files ready", 1, 1}}));

    // regex_match has to cover the whole file, so exactly one line is allowed. The server started
    // above by the test itself wasn't adopted and doesn't appear.
    const std::string ledger = testkit::read_file(hosting::job::children_file());
    std::smatch m;
    ASSERT_TRUE(std::regex_match(ledger, m, std::regex(R"((\d+) (\d+)\n)"))) << ledger;
    EXPECT_EQ(std::stoi(m[1]), installer_pid());
}

TEST_F(NeoForgeInstall, AFailedHungOrUncheckedInstallerFailsWithItsSentence) {
    fake::neoforge_list(loaders.server, {"21.1.77"});
    struct Case {
        LoaderServices::Installer variant;
        std::string failure;
    };
    // A child ended by a signal has no exit code, hence "none". An exit without an error isn't
    // enough either, since the argument file must be there. The flood variant has to pass: heavy
    // output mustn't block the install.
    const Case cases[] = {
        {LoaderServices::Installer::lines, "The NeoForge installer failed (exit code 1)."},
        {LoaderServices::Installer::no_version, "The NeoForge installer finished but the server files are missing."},
        {LoaderServices::Installer::sigterm, "The NeoForge installer failed (exit code none)."},
        {LoaderServices::Installer::flood, "no failure"},
    };
    for (const auto& c : cases) {
        // Files from the variant before could make a broken installer look complete.
        // install_record creates the folder again.
        fs::remove_all(dir());
        serve(c.variant);
        EXPECT_EQ(install(), c.failure) << c.failure;
    }
    EXPECT_NE(testkit::log_text().find("ended with signal 15"), std::string::npos) << "the log names the signal";

    fs::remove_all(dir());
    serve(LoaderServices::Installer::hang);
    // Long enough for Java to start and write its pid on a loaded machine.
    EXPECT_EQ(install(8s), "The NeoForge installer took too long.");
    // The installer must be gone by the time the failure is reported, or it could go on writing
    // into a folder that the caller takes as finished.
    EXPECT_FALSE(fake::process_alive(installer_pid()));

    fs::remove_all(dir());
    serve(LoaderServices::Installer::ok);
    // Only the published checksum changes; the jar itself is still the good one.
    loaders.server.on("GET", path + ".sha1", Reply::text(std::string(40, 'a')));
    EXPECT_TRUE(install().starts_with("Couldn't download neoforge-installer.jar")) << install();
    EXPECT_FALSE(fs::exists(dir() / "fake-installer-runs.txt")) << "an unchecked installer never runs";

    shell->clear();
    // 20.4.237 belongs to Minecraft 1.20.4, so nothing in the list fits 1.21.1.
    fake::neoforge_list(loaders.server, {"20.4.237"});
    // The cases above have already fetched the installer, so the check compares with this count
    // instead of zero.
    const auto before = loaders.server.count(path);
    EXPECT_EQ(install(), "NeoForge isn't available for Minecraft 1.21.1.");
    EXPECT_EQ(std::get<0>(hostkit::progress_steps(*shell, "srv").back()), "Looking up NeoForge");
    EXPECT_EQ(loaders.server.count(path), before);
}

}  // namespace
