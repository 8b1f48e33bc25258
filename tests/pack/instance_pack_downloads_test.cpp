// The import's downloads: which index files are fetched from where, a CurseForge pack's lookup,
// the failure sentence, and the "files" progress.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/paths.hpp"
#include "net/net_client.hpp"
#include "pack/instance_pack.hpp"
#include "pack/instance_pack_import.hpp"
#include "pack/instance_pack_job.hpp"
#include "pack/instance_pack_read.hpp"
#include "shell/shell.hpp"
#include "support/curseforge_fake.hpp"
#include "support/fake_server.hpp"
#include "support/log_lines.hpp"
#include "support/modrinth_fake.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using fake::Reply;

// The fixture calls import_downloads directly instead of going through the bridge. Files come from
// a fake CDN, land in a folder under the test's temporary root, and progress is read back from the
// headless shell's recorded events. The cancel flag and the retry base are process-wide, so both
// are set before a test and put back after it.
class ImportDownloads : public ::testing::Test {
protected:
    void SetUp() override {
        instance_pack::import_cancel::C = false;  // an earlier test's cancel
        // Lowers the retry base to a single unit, so tests whose downloads fail don't sit through
        // the normal waits between attempts.
        instance_pack::test_hooks::pack_retry_base = 1;
        shell::install(shell_);
        fs::create_directories(folder_);
        // canonical fails on a path that doesn't exist, so the folder has to be created first.
        folder_ = fs::canonical(folder_);
    }
    void TearDown() override {
        instance_pack::test_hooks::pack_retry_base = instance_pack::PACK_RETRY_BASE.count();
        instance_pack::import_cancel::C = false;
    }

    // An index file served by the CDN (or listed with these addresses when given).
    instance_pack::IndexFile file(const std::string& path, const std::string& bytes, std::vector<std::string> urls = {}) {
        instance_pack::IndexFile f;
        f.path = path;
        // Only the sha1 is filled in, and it matches the bytes served. A test that wants a
        // mismatch overwrites it afterwards.
        f.hashes.sha1 = testkit::sha1(bytes);
        f.fileSize = bytes.size();
        // The CDN is given the bare file name, so mods/a.jar is served as a.jar. Passing addresses
        // skips the CDN, and nothing is then served for the file unless the test sets that up
        // itself.
        f.downloads = urls.empty() ? std::vector<std::string>{cdn_.add_file("P", "v", fs::path(path).filename().string(), bytes)}
                                   : std::move(urls);
        return f;
    }
    // The links hold paths in lower case, such as mods/own.jar, for files the import must leave
    // alone. The allow list holds the extra host names the user agreed to.
    instance_pack::ImportFiles run(const instance_pack::Pack& pack, const std::vector<std::string>& allow = {},
                                   const std::set<std::string>& links = {}) {
        return instance_pack::import_downloads("1.21.1@p", folder_, pack, allow, links, tasks::Cancel());
    }
    // Gives the failure's text, or "no failure" when the run returns normally, so success and
    // refusal are checked by the same comparison.
    std::string failure(const instance_pack::Pack& pack, const std::vector<std::string>& allow = {}) {
        return testkit::chain_of([&] { run(pack, allow); });
    }
    std::vector<Json> files_events() const {
        std::vector<Json> out;
        for (const auto& [name, payload] : shell_->events())
            if (name == instance_pack::IMPORT_EVENT && payload["step"] == "files") out.push_back(payload);
        return out;
    }

    std::shared_ptr<shell::Headless> shell_ = std::make_shared<shell::Headless>();
    fake::ModrinthCdn cdn_;
    fs::path folder_ = testkit::temp_root() / "inst";
};

// Four files are listed but only a.jar and b.txt are due: one is marked unsupported on the client,
// and one is named in the links. Own.jar matches the link mods/own.jar, so case doesn't count
// there.
TEST_F(ImportDownloads, IndexFilesLandCheckedAndLeftOutOnesAreNotAsked) {
    instance_pack::Pack pack;
    auto unsupported = file("mods/server.jar", "server only");
    unsupported.env = std::map<std::string, std::string>{{"client", "unsupported"}};
    pack.index.files = {file("mods/a.jar", "aaa"), unsupported, file("mods/Own.jar", "launcher's"),
                        file("config/b.txt", "bb")};
    const auto got = run(pack, {}, {"mods/own.jar"});
    EXPECT_TRUE(got.manual.empty());
    EXPECT_EQ(testkit::read_file(folder_ / "mods/a.jar"), "aaa");
    EXPECT_EQ(testkit::read_file(folder_ / "config/b.txt"), "bb");
    EXPECT_FALSE(fs::exists(folder_ / "mods/server.jar"));
    EXPECT_FALSE(fs::exists(folder_ / "mods/Own.jar"));
    EXPECT_EQ(cdn_.server().count(), 2u);

    const auto events = files_events();
    ASSERT_GE(events.size(), 2u);
    // The totals cover only the files to be fetched: 3 bytes of a.jar and 2 of b.txt make 5.
    // netBytes is copied from the event itself, so its value is left open while the other keys are
    // pinned.
    EXPECT_EQ(events.front(), (Json{{"step", "files"}, {"stage", ""}, {"done", 0}, {"total", 2}, {"bytesDone", 0},
                                    {"bytesTotal", 5}, {"netBytes", events.front()["netBytes"]}, {"finished", nullptr}}));
    EXPECT_EQ(events.back()["done"], 2);
    EXPECT_EQ(events.back()["bytesDone"], 5);
    bool named = false;
    // Either name will do, because the test doesn't rely on which download finishes first. The
    // event names the file without its folder.
    for (const Json& e : events) named = named || e["finished"] == "a.jar" || e["finished"] == "b.txt";
    EXPECT_TRUE(named);
}

TEST_F(ImportDownloads, HostsOutsideTheListNeedTheUsersLeave) {
    const fake::Tls tls = fake::trusted_tls("files.other.test", testkit::temp_root() / "other-tls");
    fake::Server other("127.0.0.1", tls);
    // Sends the made-up host name to the loopback server, so the address keeps a foreign host
    // while no real site is contacted.
    net::test_hooks::resolve("files.other.test", other.port(), "127.0.0.1");
    other.on("GET", "/x.jar", Reply::bytes("xx"));
    const std::string foreign = other.url("files.other.test") + "/x.jar";

    instance_pack::Pack pack;
    pack.index.files = {file("mods/x.jar", "xx", {foreign})};
    const std::string refused = "mods/x.jar comes from a website that wasn't allowed";
    EXPECT_EQ(failure(pack), refused);
    // Neither the parent domain nor a longer name beneath the host opens it; the whole host name
    // has to match.
    EXPECT_EQ(failure(pack, {"other.test", "x.files.other.test"}), refused);  // no subdomain matching
    EXPECT_EQ(other.count(), 0u);
    // The same host in other letter case is accepted, and this is the one request the other server
    // counts by the end.
    EXPECT_EQ(failure(pack, {"FILES.Other.Test"}), "no failure");
    EXPECT_EQ(testkit::read_file(folder_ / "mods/x.jar"), "xx");

    // A second address on an allowed host is taken in place of the first.
    pack.index.files = {file("mods/y.jar", "yy", {"https://files.other.test/none.jar", cdn_.add_file("P", "v", "y.jar", "yy")})};
    EXPECT_EQ(failure(pack), "no failure");
    EXPECT_EQ(testkit::read_file(folder_ / "mods/y.jar"), "yy");
    // Still the single request from before: none.jar was passed over because its host isn't
    // allowed, not tried and then given up.
    EXPECT_EQ(other.count(), 1u);
}

TEST_F(ImportDownloads, FilesThatCantBeListedEndItBeforeAnyFetch) {
    auto bare = file("mods/b.jar", "b");
    // The sha1 is absent and the other hash isn't a valid digest, which counts the same as having
    // no checksum.
    bare.hashes = {std::nullopt, "not a digest"};
    auto none = file("mods/n.jar", "n");
    // With no address at all, the file is refused with the same sentence as one from a host
    // outside the list.
    none.downloads.clear();
    const std::pair<instance_pack::IndexFile, std::string> rows[] = {
        {bare, "mods/b.jar has no checksum, so it can't be checked"},
        {none, "mods/n.jar comes from a website that wasn't allowed"},
        {file("../x.jar", "x"), "unsafe path ../x.jar"},
    };
    for (const auto& [bad, expected] : rows) {
        instance_pack::Pack pack;
        // The good file comes first on purpose. Zero requests then shows that the whole list is
        // checked before the first download starts.
        pack.index.files = {file("mods/ok.jar", "ok"), bad};
        cdn_.server().reset_counters();
        EXPECT_EQ(failure(pack), expected);
        EXPECT_EQ(cdn_.server().count(), 0u) << expected;
    }
    // A path the pack may never write is passed over.
    instance_pack::Pack pack;
    pack.index.files = {file(".quarven-identified", "no")};
    EXPECT_EQ(failure(pack), "no failure");
    EXPECT_FALSE(fs::exists(folder_ / ".quarven-identified"));
}

TEST_F(ImportDownloads, FailedFilesAreNamedFiveAtMostAndLogged) {
    instance_pack::Pack pack;
    for (int i = 1; i <= 8; ++i) {
        auto f = file(fmt::format("mods/m{}.jar", i), "right");
        // Every file except m4.jar gets a hash that its bytes can't match, so seven of the eight
        // fail.
        if (i != 4) f.hashes.sha1 = testkit::sha1("wrong");
        pack.index.files.push_back(f);
    }
    // Names follow the index order and skip m4.jar. Seven failures less the five named leave "2
    // more", which are m7.jar and m8.jar.
    EXPECT_EQ(failure(pack),
              "Couldn't download m1.jar, m2.jar, m3.jar, m5.jar, m6.jar and 2 more. Check your internet connection and try "
              "again.");
    // One file's failure doesn't stop the others: m4.jar is still written although the import as a
    // whole fails.
    EXPECT_EQ(testkit::read_file(folder_ / "mods/m4.jar"), "right");
    const std::string log = testkit::log_text();
    EXPECT_NE(log.find("Import into 1.21.1@p: m8.jar failed: "), std::string::npos) << log;
    // The log has a line for each of the seven, including those the sentence only counts.
    EXPECT_EQ(testkit::count_of(log, " failed: "), 7u);
}

// A pack without files still sends its first and last reports, both with zero totals, so a
// listener sees the phase begin and end.
TEST_F(ImportDownloads, NoFilesStillReportsTheirPhase) {
    EXPECT_EQ(failure(instance_pack::Pack{}), "no failure");
    const auto events = files_events();
    ASSERT_GE(events.size(), 2u);
    for (const Json& e : events) {
        EXPECT_EQ(e["total"], 0);
        EXPECT_EQ(e["bytesTotal"], 0);
    }
}

// Adds the two CurseForge sides: a proxy that answers lookups by file id, and a CDN that serves
// the files those answers point to.
class ImportDownloadsCf : public ImportDownloads {
protected:
    fake::CurseForgeProxy proxy_;
    fake::CurseForgeCdn cf_cdn_;
};

TEST_F(ImportDownloadsCf, ACurseForgePackIsLookedUpThenFetchedOrListedByHand) {
    const std::string url = cf_cdn_.add_file("a.jar", "cf-a");
    proxy_.add_batch_file({{"fileId", 11}, {"modId", 1}, {"modName", "Alpha"}, {"fileName", "a.jar"}, {"size", 4},
                           {"downloadUrl", url}, {"hashes", {{"sha1", testkit::sha1("cf-a")}}}, {"classId", 6}});
    // This answer has no downloadUrl, so the file is known but can't be fetched. It has to end up
    // in the manual list without being marked missing.
    proxy_.add_batch_file({{"fileId", 12}, {"modId", 2}, {"modName", "Beta"}, {"fileName", "b.jar"}, {"size", 3},
                           {"hashes", {{"sha1", testkit::sha1("bbb")}}}, {"classId", 6}});
    instance_pack::Pack pack;
    // Each entry is the mod id, the file id and whether it is required. File 13 is unknown to the
    // proxy, and 14 isn't required, so it is left out of the lookup.
    pack.curseforge_files = std::vector<instance_pack::CfManifestFile>{{1, 11, true}, {2, 12, true}, {3, 13, true}, {4, 14, false}};
    const auto got = run(pack);

    EXPECT_EQ(testkit::read_file(folder_ / "mods/a.jar"), "cf-a");
    ASSERT_EQ(got.manual.size(), 2u);
    EXPECT_EQ(got.manual[0].fileName, "b.jar");
    EXPECT_FALSE(got.manual[0].missing);
    EXPECT_EQ(got.manual[1].fileId, 13u);
    EXPECT_TRUE(got.manual[1].missing);
    EXPECT_EQ(got.batch.size(), 2u);
    ASSERT_EQ(proxy_.requests().size(), 1u);
    EXPECT_EQ(Json::parse(proxy_.requests()[0].body), (Json{{"fileIds", {11, 12, 13}}}));
    EXPECT_NE(testkit::log_text().find("Import into 1.21.1@p: CurseForge doesn't know file(s) [13]"), std::string::npos);
    // The lookup is announced before it is made.
    EXPECT_EQ(files_events().front()["total"], 0);
}

TEST_F(ImportDownloadsCf, LookupsGoFourHundredAtATimeAndTheirFailuresEndIt) {
    instance_pack::Pack pack;
    pack.curseforge_files.emplace();
    // 401 ids is one more than a full batch, so the first request takes 400 and the second carries
    // only id 401.
    for (std::uint64_t id = 1; id <= 401; ++id) pack.curseforge_files->push_back({id, id, true});
    const auto got = run(pack);
    // The proxy knows none of these ids, and an unknown file isn't a failure: all 401 are handed
    // back for the user to fetch.
    EXPECT_EQ(got.manual.size(), 401u);
    ASSERT_EQ(proxy_.requests().size(), 2u);
    EXPECT_EQ(Json::parse(proxy_.requests()[1].body), (Json{{"fileIds", {401}}}));

    proxy_.set_unavailable(true);
    EXPECT_EQ(failure(pack), "Couldn't ask CurseForge for the pack's files: CurseForge isn't available right now.");

    // Only files that aren't required: nothing asked.
    proxy_.set_unavailable(false);
    const auto asked = proxy_.requests().size();
    pack.curseforge_files = std::vector<instance_pack::CfManifestFile>{{1, 5, false}};
    EXPECT_EQ(failure(pack), "no failure");
    EXPECT_EQ(proxy_.requests().size(), asked);
}

}  // namespace
