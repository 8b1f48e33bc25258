/*
 * Turns small version documents into download, classpath and native-jar lists and compares them
 * with literal expectations, then runs the download path against a loopback server. The parsing
 * tests need no network: they flatten the parsed result into strings, or turn an exception into
 * its sentence. The checksum tests work in a fixed order: parse the libraries, fill in missing
 * SHA-1s from the repository, then download. Both groups choose the default repository through one
 * environment variable, which stays set after a test ends, so each helper that relies on it sets
 * it again.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/errors.hpp"
#include "core/paths.hpp"
#include "game/mojang.hpp"
#include "net/net_download.hpp"
#include "support/fake_server.hpp"
#include "support/mojang_fixtures.hpp"
#include "support/testkit.hpp"

namespace {

using testkit::sha1;

namespace fs = std::filesystem;
using fake::Reply;

// The expected URLs below spell this address out, so a change here has to be made there too.
constexpr const char* HOST = "https://libraries.test";

// Turns the outcome of a call into one comparable string. The prefix on other exceptions keeps
// them apart: an ordinary error with the right words still fails a test that expects a sentence
// for the user.
std::string user_failure(const std::function<void()>& f) {
    try {
        f();
    } catch (const errors::UserError& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("not for the user: ") + e.what();
    }
    // Reached only when f returned normally, so a missing refusal shows up as a readable mismatch.
    return "no failure";
}

// Works on the path text alone, so the jar doesn't have to exist on disk.
std::string rel(const fs::path& p) {
    return p.lexically_relative(mojang::libraries_dir()).string();
}

// The lists in a form that compares easily: downloads as "path <- url [sha1] [size]".
struct Lists {
    // Plain vectors, so a comparison also catches a changed order or a repeated entry.
    std::vector<std::string> downloads, classpath, natives;
};

// Takes the text of the array, brackets included. Hash and size are appended only when present, so
// a dropped size shows as a line that ends early: "size":-1 leaves nothing after the URL.
Lists lists_of(const char* libraries) {
    ::setenv("QUARVEN_URL_MOJANG_LIBRARIES", HOST, 1);
    const auto libs = mojang::libraries(Json::parse(std::string(R"({"libraries":)") + libraries + "}"));
    Lists out;
    for (const auto& d : libs.downloads)
        out.downloads.push_back(rel(d.target) + " <- " + d.url + (d.hash ? " " + *d.hash : "") +
                                (d.size ? " " + std::to_string(*d.size) : ""));
    for (const auto& p : libs.classpath) out.classpath.push_back(rel(p));
    for (const auto& n : libs.natives) {
        // Each excluded prefix follows the jar after " -", as in "x.jar -META-INF/ -x/".
        std::string line = rel(n.jar);
        for (const auto& e : n.exclude) line += " -" + e;
        out.natives.push_back(line);
    }
    return out;
}

using V = std::vector<std::string>;

TEST(Libraries, NothingWithoutALibraryArray) {
    // The key is missing, has the wrong type, or the document itself is an array. Each gives empty
    // lists instead of an exception.
    for (const char* version : {R"({})", R"({"libraries":{"a":1}})", R"([])"}) {
        const auto libs = mojang::libraries(Json::parse(version));
        EXPECT_TRUE(libs.downloads.empty() && libs.classpath.empty() && libs.natives.empty()) << version;
    }
}

// With rules present, an entry needs one that allows it here: only-mac has none that matches, and
// in not-linux the later disallow overrides the general allow. Names that are missing, not text or
// short of three parts are skipped without an error. The expectations hold on Linux that isn't
// arm64.
TEST(Libraries, EntriesThisMachineDoesNotUseAreLeftOut) {
    const auto l = lists_of(R"([
        {"name":"a:only-mac:1","rules":[{"action":"allow","os":{"name":"osx"}}]},
        {"name":"a:not-linux:1","rules":[{"action":"allow"},{"action":"disallow","os":{"name":"linux"}}]},
        {"name":"a:two-pieces"},
        {"name":5},
        {"rules":[]},
        {"name":"org.lwjgl:lwjgl:3.3.1:natives-linux-arm64"},
        {"name":"org.lwjgl:lwjgl:3.3.1:natives-macos"},
        {"name":"org.lwjgl:lwjgl:3.3.1:natives-windows"},
        {"name":"a:for-linux:1","rules":[{"action":"allow","os":{"name":"linux"}}]}
    ])");
    // Without a "downloads" object the path comes from the name: a:for-linux:1 becomes
    // a/for-linux/1/for-linux-1.jar.
    EXPECT_EQ(l.classpath, V{"a/for-linux/1/for-linux-1.jar"});
    EXPECT_EQ(l.downloads, V{"a/for-linux/1/for-linux-1.jar <- https://libraries.test/a/for-linux/1/for-linux-1.jar"});
    EXPECT_TRUE(l.natives.empty());
}

// The first entry wins in both kinds of duplicate: lib 2.0 keeps its place over the later lib 1.0,
// and other:3.3.2 disappears because its path was already taken by lwjgl. A classifier makes a
// separate library, so the natives-linux jar stays beside the plain one.
TEST(Libraries, CoordinatesRepositoriesAndDuplicates) {
    const auto l = lists_of(R"([
        {"name":"com.x:zipped:1@zip","url":"https://repo.test/maven","sha1":"ABC","size":3},
        {"name":"com.x:dotted:1@","url":"https://repo.test/maven/","size":-1},
        {"name":"com.x:lib:2.0","sha1":"ab","size":1.5},
        {"name":"com.x:lib:1.0"},
        {"name":"org.lwjgl:lwjgl:3.3.1","downloads":{"artifact":{"path":"org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar","url":"https://m.test/lwjgl.jar","sha1":"11","size":10}}},
        {"name":"org.lwjgl:lwjgl:3.3.1:natives-linux","downloads":{"artifact":{"path":"org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar","url":"https://m.test/n.jar","sha1":"22"}}},
        {"name":"org.lwjgl:other:3.3.2","downloads":{"artifact":{"path":"org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar","url":"https://m.test/lwjgl.jar"}}},
        {"name":"local:file:1","downloads":{"artifact":{"url":""}}}
    ])");
    // Text after "@" is the extension, and an empty one leaves the trailing dot. The repository's
    // closing slash is optional. Hashes are lowercased, ABC to abc, and sizes that are negative or
    // fractional are dropped while the entry stays.
    EXPECT_EQ(l.downloads, (V{
        "com/x/zipped/1/zipped-1.zip <- https://repo.test/maven/com/x/zipped/1/zipped-1.zip abc 3",
        "com/x/dotted/1/dotted-1. <- https://repo.test/maven/com/x/dotted/1/dotted-1.",
        "com/x/lib/2.0/lib-2.0.jar <- https://libraries.test/com/x/lib/2.0/lib-2.0.jar ab",
        "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar <- https://m.test/lwjgl.jar 11 10",
        "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar <- https://m.test/n.jar 22",
    }));
    // local:file:1 has an empty URL, so it is on the classpath but isn't downloaded.
    EXPECT_EQ(l.classpath, (V{"com/x/zipped/1/zipped-1.zip", "com/x/dotted/1/dotted-1.", "com/x/lib/2.0/lib-2.0.jar",
                              "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar",
                              "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar", "local/file/1/file-1.jar"}));
    // This entry has no "extract", which means META-INF/ is excluded by default. The jar is on the
    // classpath as well.
    EXPECT_EQ(l.natives, V{"org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar -META-INF/"});
}

// In this older form the jar is picked by the "linux" key of the map. An entry without that key,
// such as java-objc-bridge, adds nothing at all.
TEST(Libraries, TheNativesMapNamesTheLinuxJar) {
    const auto l = lists_of(R"([
        {"name":"org.lwjgl.lwjgl:lwjgl-platform:2.9.4","natives":{"linux":"natives-linux","osx":"natives-osx"},
         "extract":{"exclude":["META-INF/", 7, "x/"]},
         "downloads":{"classifiers":{"natives-linux":{"url":"https://m.test/p.jar","sha1":"33","size":4},
                                     "natives-osx":{"url":"https://m.test/osx.jar"}}}},
        {"name":"net.java:jinput-platform:2.0.5","natives":{"linux":"natives-linux-${arch}"},"extract":{"exclude":[]}},
        {"name":"ca.weblite:java-objc-bridge:1.0","natives":{"osx":"natives-osx"}},
        {"name":"com.x:both:1","natives":{"linux":"natives-linux"},"downloads":{"artifact":{"url":"https://m.test/both.jar"}}}
    ])");
    // The key's value is both the classifier looked up under "downloads" and the suffix of the
    // file name. ${arch} becomes 64, and a classifier without a download of its own falls back to
    // the default repository.
    EXPECT_EQ(l.downloads, (V{
        "org/lwjgl/lwjgl/lwjgl-platform/2.9.4/lwjgl-platform-2.9.4-natives-linux.jar <- https://m.test/p.jar 33 4",
        "net/java/jinput-platform/2.0.5/jinput-platform-2.0.5-natives-linux-64.jar <- "
        "https://libraries.test/net/java/jinput-platform/2.0.5/jinput-platform-2.0.5-natives-linux-64.jar",
        "com/x/both/1/both-1.jar <- https://m.test/both.jar",
        "com/x/both/1/both-1-natives-linux.jar <- https://libraries.test/com/x/both/1/both-1-natives-linux.jar",
    }));
    // Only "both" has a main artifact, so only its plain jar is on the classpath.
    EXPECT_EQ(l.classpath, V{"com/x/both/1/both-1.jar"});
    // The number 7 in the exclude list is ignored. An empty exclude list differs from a missing
    // one: jinput excludes nothing, while "both" gets the default META-INF/.
    EXPECT_EQ(l.natives, (V{"org/lwjgl/lwjgl/lwjgl-platform/2.9.4/lwjgl-platform-2.9.4-natives-linux.jar -META-INF/ -x/",
                            "net/java/jinput-platform/2.0.5/jinput-platform-2.0.5-natives-linux-64.jar",
                            "com/x/both/1/both-1-natives-linux.jar -META-INF/"}));
}

// The check covers paths given in the document and paths built from the name. Dots in the group
// become slashes, so "..:b:1" turns into the absolute "///b/1/b-1.jar". A version containing
// slashes lands in both the folder and the file name. "a/./b.jar" is refused although it would
// stay inside the folder.
TEST(Libraries, PathsLeadingOutOfTheLibrariesFolderAreRefused) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"name":"a:b:1","downloads":{"artifact":{"path":"../../evil.jar","url":"https://x.test/e"}}})", "../../evil.jar"},
        {R"({"name":"a:b:1","downloads":{"artifact":{"path":"/etc/evil.jar","url":"https://x.test/e"}}})", "/etc/evil.jar"},
        {R"({"name":"a:b:1","downloads":{"artifact":{"path":"a/./b.jar","url":"https://x.test/e"}}})", "a/./b.jar"},
        {R"({"name":"a:b:1","downloads":{"artifact":{"path":"a\\b.jar","url":"https://x.test/e"}}})", "a\\b.jar"},
        {R"({"name":"a:b:1","downloads":{"artifact":{"path":"","url":"https://x.test/e"}}})", ""},
        {R"({"name":"..:b:1"})", "///b/1/b-1.jar"},
        {R"({"name":"a:..:1"})", "a/../1/..-1.jar"},
        {R"({"name":"a:b:1/../../../../x"})", "a/b/1/../../../../x/b-1/../../../../x.jar"},
        {R"({"name":"..:b:1"})", "///b/1/b-1.jar"},
        {R"({"name":"a:b:1","natives":{"linux":"natives-linux"},
             "downloads":{"classifiers":{"natives-linux":{"path":"../n.jar"}}}})", "../n.jar"},
    };
    for (const auto& [entry, path] : cases) {
        const Json version{{"libraries", Json::array({Json::parse(entry)})}};
        const std::string name = version["libraries"][0]["name"];
        // The sentence repeats the path exactly as it was given or built, so the comparison also
        // pins down how the name was expanded.
        EXPECT_EQ(user_failure([&] { mojang::libraries(version); }),
                  "The library " + name + " has an unsafe file path \"" + path + "\", so it was refused.")
            << entry;
    }
}

// The target comes from the id passed as second argument, used for both folder and file name. The
// hash is lowercased here too, AB to ab.
TEST(ClientJar, DownloadFromTheVersionFile) {
    const Json v = fixtures::VersionFile("1.20.1").client({"https://m.test/client.jar", "AB", 42}).json();
    const auto d = mojang::client_download(v, "1.20.1");
    EXPECT_EQ(d.url, "https://m.test/client.jar");
    EXPECT_EQ(d.target, paths::data_dir() / "versions" / "1.20.1" / "1.20.1.jar");
    EXPECT_EQ(d.hash, "ab");
    EXPECT_EQ(d.size, 42u);

    // A URL of the wrong type counts as a missing one, and a "server" entry doesn't stand in for
    // the client.
    const std::pair<const char*, const char*> failures[] = {
        {R"({})", "The version file has no client download."},
        {R"({"downloads":{"server":{}}})", "The version file has no client download."},
        {R"({"downloads":{"client":{"sha1":"ab"}}})", "The client download has no URL."},
        {R"({"downloads":{"client":{"url":5}}})", "The client download has no URL."},
    };
    for (const auto& [version, message] : failures)
        EXPECT_EQ(user_failure([&] { mojang::client_download(Json::parse(version), "1.20.1"); }), message) << version;
}

// Libraries without a SHA-1 of their own, from a repository on the loopback test override.
struct Repository {
    // Members are built before the constructor body runs, so the server's address is known when
    // the variable is set.
    fake::Server server;
    Repository() { ::setenv("QUARVEN_URL_MOJANG_LIBRARIES", server.url().c_str(), 1); }
    // The loader names its repository but has no hash; "hashed" has a hash and uses the default
    // repository. Text in extra is spliced in after them and must start with a comma. Each call
    // parses afresh, so hashes filled in on an earlier result aren't carried over.
    mojang::Libraries libraries(const std::string& extra = "") const {
        return mojang::libraries(Json::parse(R"({"libraries":[{"name":"net.fabricmc:loader:1","url":")" +
                                             server.url() + R"("},{"name":"com.x:hashed:1","sha1":")" + sha1("h") +
                                             "\"}" + extra + "]}"));
    }
};

// The path that net.fabricmc:loader:1 expands to; adding ".sha1" gives the address of its
// checksum.
constexpr const char* LOADER = "/net/fabricmc/loader/1/loader-1.jar";

TEST(PublishedSha1, ALibraryWithoutOneIsCheckedAgainstItsRepository) {
    Repository r;
    r.server.on("GET", LOADER, Reply::bytes("loader"));
    // A checksum file may name the jar after the digest; only the digest must end up in the hash.
    r.server.on("GET", std::string(LOADER) + ".sha1", Reply::text(sha1("loader") + "  loader-1.jar\n"));
    r.server.on("GET", "/com/x/hashed/1/hashed-1.jar", Reply::bytes("h"));
    auto libs = r.libraries();
    // Fills the hashes into the list in place, so it has to come before the download that checks
    // them.
    mojang::add_published_sha1(libs.downloads);
    EXPECT_EQ(libs.downloads[0].hash, sha1("loader"));
    net::download_all(libs.downloads, [](std::uint64_t, std::uint64_t) {});
    EXPECT_EQ(testkit::read_file(libs.classpath[0]), "loader");
    EXPECT_EQ(r.server.count("/com/x/hashed/1/hashed-1.jar.sha1"), 0u);  // its own SHA-1 is enough

    // Once the file is on disk nothing more is asked.
    auto again = r.libraries();
    // The fresh list has no loader hash again, so a second request would raise the count to 2.
    mojang::add_published_sha1(again.downloads);
    EXPECT_EQ(r.server.count(std::string(LOADER) + ".sha1"), 1u);
}

TEST(PublishedSha1, AWrongPublishedSha1FailsTheDownload) {
    Repository r;
    // The served bytes and the published digest disagree on purpose.
    r.server.on("GET", LOADER, Reply::bytes("tampered"));
    r.server.on("GET", std::string(LOADER) + ".sha1", Reply::text(sha1("loader")));
    auto libs = r.libraries();
    mojang::add_published_sha1(libs.downloads);
    // The prefix shows that this error isn't a UserError, unlike the refusals of the lookup
    // itself.
    EXPECT_EQ(user_failure([&] { net::download(libs.downloads[0]); }),
              "not for the user: Couldn't download loader-1.jar: checksum mismatch");
    // The mismatching bytes must not be left where a later run would take them for the finished
    // jar.
    EXPECT_FALSE(fs::exists(libs.classpath[0]));
}

TEST(PublishedSha1, ARepositoryWithoutOneIsRefused) {
    // A reply that arrives but holds no digest is treated like a 404.
    for (Reply missing : {Reply::status_only(404), Reply::text("<html>not here</html>")}) {
        Repository r;
        r.server.on("GET", std::string(LOADER) + ".sha1", missing);
        auto libs = r.libraries();
        EXPECT_EQ(user_failure([&] { mojang::add_published_sha1(libs.downloads); }),
                  "The library loader-1.jar can't be checked: its repository publishes no SHA-1 for it.");
        // The refusal comes before the jar itself is requested.
        EXPECT_EQ(r.server.count(LOADER), 0u);
    }
}

TEST(PublishedSha1, OnlySecureAddressesAreTrusted) {
    Repository r;
    fake::Server elsewhere;  // loopback, but no endpoint points there
    // Both addresses end in a slash, so the expected sentence can join them directly to the path.
    for (const std::string& repo : {std::string("http://maven.example.test/"), elsewhere.url() + "/"}) {
        auto libs = r.libraries(R"(,{"name":"com.y:plain:1","url":")" + repo + "\"}");
        // The extra library has to be in the list, or the refusal below would prove nothing.
        ASSERT_EQ(libs.downloads.size(), 3u);
        EXPECT_EQ(user_failure([&] { mojang::add_published_sha1(libs.downloads); }),
                  "The library plain-1.jar can't be checked: " + repo + "com/y/plain/1/plain-1.jar isn't a secure (https) address.");
    }
    // No request goes out at all, not even for the loader, which stands earlier in the list and
    // also needs a lookup.
    EXPECT_EQ(r.server.count() + elsewhere.count(), 0u);
}

}  // namespace
