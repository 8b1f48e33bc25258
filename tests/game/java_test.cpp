/*
 * Runs the Java runtime installer against a local HTTP server that plays Mojang's metadata host. A
 * test describes a runtime through Runtimes, calls publish to serve the manifest and the index,
 * then calls ensure_runtime and inspects the folder, the marker file and the server's request
 * counts. The marker holds the manifest's SHA-1 and decides whether an installed copy is current.
 * Further tests cover execute bits and the JSON records. Publishing has to follow the last change
 * to the manifest, because the index names the hash of the text as it was then.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <future>
#include <iostream>

#include "core/paths.hpp"
#include "core/tasks.hpp"
#include "game/java.hpp"
#include "support/fake_server.hpp"
#include "support/mojang_fixtures.hpp"
#include "support/process.hpp"
#include "support/round_trip.hpp"
#include "support/testkit.hpp"

namespace {

using testkit::sha1;
using testkit::failure_of;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fake::Reply;
using testkit::read_file;
using testkit::write_file;

// A stand-in Java program: the machine's own Java behind a script.
const std::string JAVA_SCRIPT = "#!/bin/sh\nexec /usr/bin/java \"$@\"\n";
// The index made by publish lists this component for Linux, so it is the one that can be installed
// here.
const std::string COMPONENT = "java-runtime-delta";

// Follows links, and masks off the file type so that only permission bits remain. If stat fails,
// the expectation is recorded and the zeroed struct yields 0.
unsigned mode_of(const fs::path& p) {
    struct stat st{};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Looks at the entry itself without following it. A plain fs::exists would call a dangling link
// absent and so miss a link that should not have been created.
bool exists_here(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// Mojang's metadata host with the runtime index, one component's manifest and its files.
struct Runtimes {
    fake::Server server;
    fixtures::RuntimeManifest manifest;
    // Read when file() registers a reply, so it has to be set before files are added; later
    // changes don't reach replies already registered.
    std::chrono::milliseconds file_delay{0};

    // The launcher reads its metadata address from this variable. The destructor doesn't restore
    // it, so the most recently built Runtimes is the one in effect.
    Runtimes() { ::setenv("QUARVEN_URL_MOJANG_META", server.url().c_str(), 1); }

    void dir(const std::string& path) { manifest.dir(path); }
    void link(const std::string& path, const std::string& target) { manifest.link(path, target); }
    // Files are served under the hash of their body, so a test can ask how often given content was
    // fetched. Changed content gets a new address and leaves the old count untouched.
    void file(const std::string& path, const std::string& body, bool executable = false) {
        const std::string at = file_path(body);
        server.on("GET", at, Reply::bytes(body).delay(file_delay));
        manifest.file(path, fixtures::served(server.url_of(at), body), executable);
    }
    std::string file_path(const std::string& body) const { return "/files/" + sha1(body); }

    // Serves the manifest and an index naming it; answers the manifest's path on the server.
    std::string publish(std::optional<std::string> index_sha1 = std::nullopt) {
        const std::string text = manifest.text();
        // The path contains the hash, so a rebuilt manifest is counted separately from the earlier
        // one, while the index stays at its fixed path.
        const std::string at = "/manifests/" + sha1(text) + ".json";
        server.on("GET", at, Reply::text(text));
        auto ref = fixtures::served(server.url_of(at), text);
        // Puts a hash in the index that the served manifest doesn't have, to provoke the checksum
        // failure.
        if (index_sha1) ref.sha1 = *index_sha1;
        fixtures::RuntimeIndex index;
        // "jre-legacy" is listed for macOS alone, which gives the tests a component that is known
        // but not available on Linux.
        index.add("linux", COMPONENT, ref).add("mac-os", "jre-legacy", ref);
        server.on("GET", std::string(java::INDEX_PATH), Reply::json(index.json()));
        return at;
    }
    // Hashes the manifest as it is now, which matches the published one only until another entry
    // is added.
    std::string manifest_sha1() const { return sha1(manifest.text()); }
};

// The smallest runtime that installs: two downloads and two links. "lib" is not declared as a
// directory, so the installer has to create it for its files. "legal" links to a whole folder,
// while "lib/current" links to a file.
void basic_runtime(Runtimes& r) {
    r.dir("bin");
    r.file("bin/java", JAVA_SCRIPT, true);
    r.file("lib/libjvm.so", "jvm");
    r.link("lib/current", "libjvm.so");
    r.link("legal", "lib");
}

TEST(JavaRuntime, InstallsARuntimeWhoseJavaRuns) {
    Runtimes r;
    basic_runtime(r);
    r.publish();
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    const fs::path exe = java::ensure_runtime(COMPONENT, [&](std::uint64_t k, std::uint64_t n) { calls.emplace_back(k, n); });

    const fs::path dir = paths::data_dir() / "runtime" / COMPONENT;
    EXPECT_EQ(exe, dir / "bin" / "java");
    // Progress counts downloaded files, not bytes, and starts with a call at zero. The directory
    // and the two links are not part of the total of 2.
    EXPECT_EQ(calls, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 2}, {1, 2}, {2, 2}}));
    EXPECT_EQ(read_file(dir / ".quarven-manifest"), r.manifest_sha1());
    EXPECT_EQ(mode_of(exe), 0755u);
    EXPECT_EQ(mode_of(dir / "lib" / "libjvm.so") & 0111, 0u);
    EXPECT_EQ(fs::read_symlink(dir / "lib" / "current"), "libjvm.so");
    // Passes through both links: "legal" leads to "lib", and "current" there leads to libjvm.so.
    EXPECT_EQ(read_file(dir / "legal" / "current"), "jvm");
    EXPECT_EQ(java::ready_components(), std::vector<std::string>{COMPONENT});

    // The installed script hands over to /usr/bin/java, so this step needs a Java 17 on the
    // machine. Java prints its version to standard error, which is why err() is searched.
    testkit::Process java({exe.string(), "-version"});
    ASSERT_EQ(java.wait(60s), 0) << java.err();
    std::cout << java.err();
    EXPECT_NE(java.err().find("version \"17"), std::string::npos);
}

TEST(JavaRuntime, AbsentStaleCurrentAndOffline) {
    Runtimes r;
    basic_runtime(r);
    const auto first_manifest = r.publish();
    const fs::path dir = java::component_dir(COMPONENT);
    const fs::path exe = java::ensure_runtime(COMPONENT, {});  // absent: installed
    EXPECT_EQ(r.server.count(first_manifest), 1u);

    // Current (a marker with a line end still matches): only the index is asked.
    write_file(dir / ".quarven-manifest", r.manifest_sha1() + "\n ");
    const auto before = r.server.count();
    bool reported = false;
    EXPECT_EQ(java::ensure_runtime(COMPONENT, [&](auto, auto) { reported = true; }), exe);
    // Being current costs one index request: the marker's hash equals the one in the index, so
    // neither manifest nor files are fetched.
    EXPECT_EQ(r.server.count() - before, 1u);
    EXPECT_EQ(r.server.count(std::string(java::INDEX_PATH)), 2u);
    EXPECT_FALSE(reported);

    // Stale: a new build with one changed file fetches that file alone.
    r.file("lib/libjvm.so", "jvm 2");
    const auto second_manifest = r.publish();
    EXPECT_EQ(java::ensure_runtime(COMPONENT, {}), exe);
    EXPECT_EQ(r.server.count(second_manifest), 1u);
    EXPECT_EQ(r.server.count(r.file_path("jvm 2")), 1u);
    EXPECT_EQ(r.server.count(r.file_path(JAVA_SCRIPT)), 1u);  // the first install only
    EXPECT_EQ(read_file(dir / "lib" / "libjvm.so"), "jvm 2");
    EXPECT_EQ(read_file(dir / ".quarven-manifest"), r.manifest_sha1());

    // Offline: the ready copy serves; a component that isn't there fails.
    ::setenv("QUARVEN_URL_MOJANG_META", "http://127.0.0.1:1", 1);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(java::ensure_runtime(COMPONENT, {}), exe);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 4500ms);
    EXPECT_NE(failure_of([] { java::ensure_runtime("jre-legacy", {}); }), "no failure");
    // So does a ready copy without its marker.
    fs::remove(dir / ".quarven-manifest");
    EXPECT_NE(failure_of([] { java::ensure_runtime(COMPONENT, {}); }), "no failure");
}

TEST(JavaRuntime, FailuresLeaveNoMarker) {
    struct Case {
        const char* what;
        std::function<void(Runtimes&)> setup;
        std::string component;
        std::string error;  // a part of it
    };
    const Case cases[] = {
        {"manifest differs from the index",
         [](Runtimes& r) { basic_runtime(r); r.publish(std::string(40, '0')); }, COMPONENT, "checksum mismatch"},
        {"file without download",
         [](Runtimes& r) {
             basic_runtime(r);
             r.manifest.files()["lib/extra"] = {{"type", "file"}, {"downloads", {{"lzma", nullptr}}}};
             r.publish();
         },
         COMPONENT, "Java runtime file lib/extra has no download."},
        {"no java program",
         [](Runtimes& r) { r.file("lib/libjvm.so", "jvm"); r.publish(); }, COMPONENT,
         "The Java runtime downloaded but its java program is missing."},
        {"not for this platform, even installed",
         [](Runtimes& r) {
             // Both the program and a marker are put in place, yet the call must still fail: when
             // the index can be reached and has no Linux entry, an installed copy is not used.
             // Only the offline path falls back to one.
             basic_runtime(r);
             r.publish();
             write_file(java::java_exe("jre-legacy"), JAVA_SCRIPT);
             write_file(java::component_dir("jre-legacy") / ".quarven-manifest", r.manifest_sha1());
         },
         "jre-legacy", "Mojang has no Java runtime \"jre-legacy\" for Linux (x64)."},
        {"a name that would be the runtime folder's parent",
         [](Runtimes& r) { basic_runtime(r); r.publish(); }, "..", "Mojang has no Java runtime \"..\""},
    };
    for (const auto& c : cases) {
        Runtimes r;
        c.setup(r);
        // The platform case writes its own marker during setup, so the check for a missing marker
        // applies only where none existed before the call.
        const bool had_marker = fs::exists(java::component_dir(c.component) / ".quarven-manifest");
        EXPECT_NE(failure_of([&] { java::ensure_runtime(c.component, {}); }).find(c.error), std::string::npos) << c.what;
        if (!had_marker) {
            EXPECT_FALSE(fs::exists(java::component_dir(c.component) / ".quarven-manifest")) << c.what;
        }
        // The manifest is verified before anything it lists is fetched, so a wrong hash must leave
        // the file requests at zero.
        if (c.error == "checksum mismatch") {
            EXPECT_EQ(r.server.count(r.file_path(JAVA_SCRIPT)), 0u);
        }
        // Each case needs an empty runtime folder. A bin/java left by one case, for instance,
        // could hide the missing program in another.
        fs::remove_all(paths::data_dir() / "runtime");
    }
}

TEST(JavaRuntime, RefusedPathsAndLinksAndNoWritingThroughLinks) {
    Runtimes r;
    basic_runtime(r);
    r.file("../escape.txt", "out");
    r.file("/abs.txt", "abs");
    // "a..b" is an ordinary name and no step upwards, but it is expected to be refused along with
    // the real ones.
    r.file("lib/a..b", "dots");
    r.file("lib/./dot", "dot");
    r.file("etc/conf", "conf");
    // Link targets count from the link's own folder: from "lib", the first ".." reaches the
    // runtime folder and the second leaves it.
    r.link("lib/up", "../../outside");
    r.link("lib/abs", "/etc/passwd");
    r.link("lib/colon", "c:x");
    r.link("lib/replaced", "libjvm.so");
    // Each inside on its own; together "w" climbs out through "x/y/c".
    r.link("w", "x/y/c/../../..");
    r.link("x/y/c", "../../z");
    r.publish();

    const fs::path dir = java::component_dir(COMPONENT);
    const fs::path outside = testkit::temp_root() / "outside";
    // The content equals the wanted file, so a hash check that follows the link would pass and
    // leave the link in place. The installer has to notice the link itself.
    write_file(outside / "victim", "jvm");  // what the build wants: still not kept as a link
    fs::create_directories(dir / "lib");
    // Writing etc/conf without replacing this link would put the file in the outside folder.
    fs::create_directory_symlink(outside, dir / "etc");           // left by some earlier build
    fs::create_symlink(outside / "victim", dir / "lib" / "libjvm.so");
    write_file(dir / "lib" / "replaced", "a file where a link belongs");

    java::ensure_runtime(COMPONENT, {});

    // Refused paths are dropped before downloading, so their content is not even requested.
    for (const char* body : {"out", "abs", "dots", "dot"}) EXPECT_EQ(r.server.count(r.file_path(body)), 0u) << body;
    EXPECT_FALSE(exists_here(paths::data_dir() / "runtime" / "escape.txt"));
    for (const char* link : {"lib/up", "lib/abs", "lib/colon", "w"}) EXPECT_FALSE(exists_here(dir / link)) << link;
    // Of the pair that escapes together, this link is kept and "w" is the one left out. Its target
    // "z" doesn't exist, which is no reason to refuse it.
    EXPECT_EQ(fs::read_symlink(dir / "x" / "y" / "c"), "../../z");
    EXPECT_EQ(fs::read_symlink(dir / "lib" / "replaced"), "libjvm.so");

    EXPECT_FALSE(fs::is_symlink(dir / "etc"));
    EXPECT_EQ(read_file(dir / "etc" / "conf"), "conf");
    EXPECT_FALSE(fs::exists(outside / "conf"));
    EXPECT_FALSE(fs::is_symlink(dir / "lib" / "libjvm.so"));
    EXPECT_EQ(read_file(dir / "lib" / "libjvm.so"), "jvm");
    EXPECT_EQ(read_file(outside / "victim"), "jvm");

    const std::string log = read_file(paths::log_file());
    for (const char* link : {"lib/up", "w"})
        EXPECT_NE(log.find(fmt::format("Java runtime link {}: its target leads out of the runtime folder", (dir / link).string())),
                  std::string::npos)
            << link;
    EXPECT_EQ(log.find("lib/abs"), std::string::npos);  // skipped without a word
}

TEST(JavaRuntime, TwoInstallsOfOneComponentAtOnceInstallOnce) {
    Runtimes r;
    // Has to come before basic_runtime, which registers the replies with the delay. The slow
    // downloads keep the first install busy while the second call arrives.
    r.file_delay = 300ms;
    basic_runtime(r);
    const auto manifest = r.publish();
    auto a = tasks::run([] { return java::ensure_runtime(COMPONENT, {}); });
    auto b = tasks::run([] { return java::ensure_runtime(COMPONENT, {}); });
    EXPECT_EQ(a.get(), b.get());
    // The second call has to wait and then find the runtime current; if it installed for itself,
    // these counts would be 2.
    EXPECT_EQ(r.server.count(manifest), 1u);
    EXPECT_EQ(r.server.count(r.file_path(JAVA_SCRIPT)), 1u);
    EXPECT_EQ(r.server.count(r.file_path("jvm")), 1u);
}

TEST(JavaRuntime, ExecutableBitsAreAddedNeverRemoved) {
    const fs::path dir = testkit::temp_root() / "bits";
    // The result is the old mode combined with 0755: 0600 becomes 0755, while 0777 keeps the write
    // bits that simply setting 0755 would take away.
    const std::pair<unsigned, unsigned> cases[] = {{0600, 0755}, {0700, 0755}, {0777, 0777}, {0644, 0755}};
    std::vector<fs::path> paths;
    for (const auto& [before, after] : cases) {
        const auto p = dir / fmt::format("{:o}", before);
        write_file(p, "x");
        fs::permissions(p, fs::perms(before));
        paths.push_back(p);
    }
    paths.push_back(dir / "missing");  // skipped silently
    java::set_executable(paths);
    // Runs over the cases, not the paths, because the extra missing path at the end has no mode to
    // read.
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(mode_of(paths[i]), cases[i].second) << paths[i];

    // mark_ready doesn't make the folder: bits are set, the marker write fails.
    const auto p = dir / "late";
    write_file(p, "x");
    fs::permissions(p, fs::perms(0600));
    // The marker is written after the bits are set, so a failure on the way leaves a runtime that
    // doesn't count as ready.
    EXPECT_NE(failure_of([&] { java::mark_ready("jre-legacy", "abc", {p}); }), "no failure");
    EXPECT_EQ(mode_of(p), 0755u);
}

// Mojang's runtime index and manifests, keeping the keys the launcher reads, in Mojang's order.
TEST(JavaRecords, RealisticDocumentsComeBackByteIdentical) {
    using testkit::rewritten;
    // Each document is parsed into its record and written out again. The samples include the
    // optional parts: a directory with only a type, a link with a target but no downloads, an
    // explicit "executable":false, and empty component lists, which have to survive as empty
    // lists.
    const testkit::RoundTrip cases[] = {
        {"ManifestRef", rewritten<java::ManifestRef>,
         R"({"sha1":"2b4b0c6ab8a4c3bb8a0f17e0b22ba7c9b5b2a0a4","url":"https://piston-meta.mojang.com/v1/packages/2b4b0c6ab8a4c3bb8a0f17e0b22ba7c9b5b2a0a4/manifest.json"})"},
        {"RuntimeEntry", rewritten<java::RuntimeEntry>,
         R"({"manifest":{"sha1":"e968e71afd3360e5032deac19e1c14d7aa32f5bb","url":"https://piston-meta.mojang.com/v1/packages/e968e71afd3360e5032deac19e1c14d7aa32f5bb/manifest.json"}})"},
        {"RuntimeIndex", rewritten<java::RuntimeIndex>,
         R"({"gamecore":{"java-runtime-delta":[],"jre-legacy":[]},"linux":{"java-runtime-delta":[{"manifest":{"sha1":"2b4b0c6ab8a4c3bb8a0f17e0b22ba7c9b5b2a0a4","url":"https://piston-meta.mojang.com/v1/packages/2b4b0c6ab8a4c3bb8a0f17e0b22ba7c9b5b2a0a4/manifest.json"}}],"jre-legacy":[{"manifest":{"sha1":"a1c15cc788f8893fba7e988eb27404772f699a84","url":"https://piston-meta.mojang.com/v1/packages/a1c15cc788f8893fba7e988eb27404772f699a84/manifest.json"}}]}})"},
        {"RawDownload", rewritten<java::RawDownload>,
         R"({"sha1":"ab7c3ec2e3a4b0a7dbd5c83b3e9d6dd1e4f3c1a2","size":16888,"url":"https://piston-data.mojang.com/v1/objects/ab7c3ec2e3a4b0a7dbd5c83b3e9d6dd1e4f3c1a2/java"})"},
        {"RuntimeDownloads", rewritten<java::RuntimeDownloads>,
         R"({"raw":{"sha1":"0c1e39c6a8fb3c5d9c8b1d7f3e2a4b6c8d0e1f23","size":3391,"url":"https://piston-data.mojang.com/v1/objects/0c1e39c6a8fb3c5d9c8b1d7f3e2a4b6c8d0e1f23/release"}})"},
        {"RuntimeFile", rewritten<java::RuntimeFile>, R"({"type":"directory"})"},
        {"RuntimeFile", rewritten<java::RuntimeFile>, R"({"target":"../../legal/java.base/LICENSE","type":"link"})"},
        {"RuntimeManifest", rewritten<java::RuntimeManifest>,
         R"({"files":{"bin":{"type":"directory"},)"
         R"("bin/java":{"downloads":{"raw":{"sha1":"ab7c3ec2e3a4b0a7dbd5c83b3e9d6dd1e4f3c1a2","size":16888,"url":"https://piston-data.mojang.com/v1/objects/ab7c3ec2e3a4b0a7dbd5c83b3e9d6dd1e4f3c1a2/java"}},"executable":true,"type":"file"},)"
         R"("legal/java.desktop/LICENSE":{"target":"../java.base/LICENSE","type":"link"},)"
         R"("release":{"downloads":{"raw":{"sha1":"0c1e39c6a8fb3c5d9c8b1d7f3e2a4b6c8d0e1f23","size":3391,"url":"https://piston-data.mojang.com/v1/objects/0c1e39c6a8fb3c5d9c8b1d7f3e2a4b6c8d0e1f23/release"}},"executable":false,"type":"file"}}})"},
    };
    // Compares text rather than parsed values, so a dropped key, an added default or a changed key
    // order fails too.
    for (const auto& c : cases) EXPECT_EQ(c.rewrite(c.document), c.document) << c.record;
}

}  // namespace
