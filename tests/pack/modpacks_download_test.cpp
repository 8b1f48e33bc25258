// Downloading a modpack's pack file from the Modrinth and CurseForge fakes: checked before it
// takes its name, under the pack job's claim, with its progress; and forgetting it again.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <future>
#include <mutex>

#include "content/curseforge_choice.hpp"
#include "core/paths.hpp"
#include "instance/mods_record.hpp"
#include "net/net_hash.hpp"
#include "pack/instance_pack_import.hpp"
#include "pack/instance_pack_job.hpp"
#include "pack/instance_pack_state.hpp"
#include "pack/modpacks.hpp"
#include "shell/shell.hpp"
#include "support/calls.hpp"
#include "support/curseforge_fake.hpp"
#include "support/log_lines.hpp"
#include "support/modrinth_fake.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fake::Reply;
using testkit::log_text;
using testkit::refusal;

// Runs modpack_download and modpack_forget through the command layer, with fakes for the two
// catalogues and their file servers. A download test first registers a version or file list, then
// calls the command and checks the answer, the downloads folder, the log and the progress events.
// The fixture installs a shell that notes when each event came. Downloads share the pack job's
// claim and the cancel flag with imports, and both are global, so tests check that the claim is
// free again and the fixture resets the flag.
const std::string DL_BYTES = "PK\x03\x04 a modpack's bytes";

std::string dl_sha512(std::string_view bytes) {
    net::Hasher h(net::HashKind::Sha512);
    h.update(bytes);
    return *h.finish();
}

// Records each event with the time it came.
class DlTimedShell : public shell::Headless {
public:
    // Events can come from a download running on another thread while the test reads the list,
    // hence the lock. It is released before the base class is called, so that call never runs with
    // the lock held.
    void emit(std::string_view event, const Json& payload) override {
        {
            const std::lock_guard hold(m_);
            timed_.emplace_back(std::chrono::steady_clock::now(), payload);
        }
        Headless::emit(event, payload);
    }
    // Returns a copy made under the lock, so a caller can walk through it while more events
    // arrive.
    std::vector<std::pair<std::chrono::steady_clock::time_point, Json>> timed() const {
        const std::lock_guard hold(m_);
        return timed_;
    }

private:
    mutable std::mutex m_;
    std::vector<std::pair<std::chrono::steady_clock::time_point, Json>> timed_;
};

commands::Answer dl_call(const std::string& source, const std::string& id, const std::string& version,
                         const std::string& name = "Deep Caves") {
    return testkit::call("modpack_download", {{"source", source}, {"id", id}, {"versionId", version}, {"name", name}});
}

// With the error code a missing folder gives an empty list instead of an exception, so a refusal
// before the folder exists and a folder left empty look the same. The names are sorted because
// directory order isn't defined.
std::vector<std::string> dl_folder_names() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(modpacks::downloads_dir(), ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

class ModpackDownload : public ::testing::Test {
protected:
    // The shortened retry base keeps the test with four attempts on wrong bytes quick. The shell
    // has to be installed before the first download, or its events would be missed.
    void SetUp() override {
        instance_pack::test_hooks::pack_retry_base = 1;
        shell::install(shell_);
    }
    // Both values outlive the fixture, so they are put back for whichever test runs next in the
    // same process.
    void TearDown() override {
        instance_pack::test_hooks::pack_retry_base = instance_pack::PACK_RETRY_BASE.count();
        instance_pack::import_cancel::C = false;
    }

    // A Modrinth version of project P1 whose one pack file is DL_BYTES on the CDN.
    Json version(const Json& hashes, const std::string& project = "P1") {
        // The file is stored under P1 whatever project is passed. That argument changes only the
        // version's project_id, so a test can claim another project while the link itself stays
        // valid.
        const std::string url = cdn_.add_file("P1", "v1", "deep.mrpack", DL_BYTES);
        return {{"id", "v1"},
                {"project_id", project},
                {"files", {{{"url", url}, {"filename", "deep.mrpack"}, {"hashes", hashes}, {"size", DL_BYTES.size()}, {"primary", true}}}}};
    }
    // Called again inside a test, this replaces the earlier answer, which the loop over refusals
    // depends on.
    void answer_version(const Json& v) { modrinth_.server().on("GET", "/v2/version/v1", Reply::json(v)); }

    std::shared_ptr<DlTimedShell> shell_ = std::make_shared<DlTimedShell>();
    fake::Modrinth modrinth_;
    fake::ModrinthCdn cdn_;
    fake::CurseForgeProxy proxy_;
    fake::CurseForgeCdn cf_cdn_;
};

TEST_F(ModpackDownload, AModrinthPackLandsOnceItsHashMatched) {
    mods::Instance record;
    // Occupies the default name. The blank name passed to the download becomes "Modpack", which
    // matches this one apart from its case, so the answer has to offer "Modpack 2".
    record.name = "modpack";
    mods::save_instance("1.20.1@modpack", record);
    answer_version(version({{"sha1", testkit::sha1(DL_BYTES)}, {"sha512", dl_sha512(DL_BYTES)}}));

    const auto answer = dl_call("modrinth", "P1", "v1", " \x01 ");
    ASSERT_TRUE(answer) << answer.error();
    // The file name is built from the source, the project and the version id, not from the name
    // deep.mrpack that the catalogue gave.
    const fs::path file = modpacks::downloads_dir() / "modrinth-P1-v1.mrpack";
    EXPECT_EQ(*answer, (Json{{"path", file.string()}, {"name", "Modpack 2"}, {"manualUrl", nullptr}}));
    EXPECT_EQ(testkit::read_file(file), DL_BYTES);
    // Comparing the whole folder also shows that no partly written file was left beside the pack.
    EXPECT_EQ(dl_folder_names(), std::vector<std::string>{"modrinth-P1-v1.mrpack"});
    EXPECT_EQ(log_text().substr(22), "Downloaded the modrinth modpack P1 (v1)\n");
    // The claim must be free again once the command has answered, or the next download or import
    // would be refused.
    EXPECT_FALSE(instance_pack::PACK_JOB.load());

    // The events: all "download" steps, the last one at the end of a success.
    const auto events = shell_->timed();
    ASSERT_GE(events.size(), 2u);
    for (const auto& [at, payload] : events) {
        EXPECT_EQ(payload["step"], "download");
        EXPECT_FALSE(payload.contains("instance"));
        EXPECT_LE(payload["bytesDone"].get<std::uint64_t>(), DL_BYTES.size());
    }
    // The first event reports zero bytes and the last one the full size, which is known here
    // because the version states it.
    EXPECT_EQ(events.front().second["bytesDone"], 0);
    EXPECT_EQ(events.back().second["bytesDone"], DL_BYTES.size());
    EXPECT_EQ(events.back().second["bytesTotal"], DL_BYTES.size());
}

TEST_F(ModpackDownload, ModrinthRefusalsLeaveNoFile) {
    const std::string sha1 = testkit::sha1(DL_BYTES);
    const std::string no_checksum = "The modpack file has no checksum, so it can't be checked.";
    struct Case {
        std::string what;
        Json version;
        std::string cause;
    };
    // Each broken version starts as a valid one and has a single thing changed, so the cause can't
    // come from anything else.
    Json no_pack = version({{"sha1", sha1}});
    no_pack["files"][0]["filename"] = "deep.zip";
    Json http = version({{"sha1", sha1}});
    // Replaces the five characters of "https" with "http" and leaves host and path as they were.
    http["files"][0]["url"] = cdn_.url("/data/P1/versions/v1/deep.mrpack").replace(0, 5, "http");
    Json elsewhere = version({{"sha1", sha1}});
    elsewhere["files"][0]["url"] = "https://cdn.elsewhere.test/data/P1/versions/v1/deep.mrpack";
    // In the last row "abc" is too short for a SHA-1, and the 128 g's have the length of a SHA-512
    // but aren't hex digits. Malformed hashes count as absent ones, so the pack is refused for
    // having no checksum.
    const Case cases[] = {
        {"wrong bytes", version({{"sha1", testkit::sha1("other bytes")}}), "checksum mismatch"},
        {"another project", version({{"sha1", sha1}}, "P2"), "that version belongs to another project"},
        {"no .mrpack", no_pack, "this version has no .mrpack file"},
        {"http", http, "Modrinth sent an unexpected download link"},
        {"another host", elsewhere, "Modrinth sent an unexpected download link"},
        {"no hashes", version(Json::object()), no_checksum},
        {"malformed hashes", version({{"sha1", "abc"}, {"sha512", std::string(128, 'g')}}), no_checksum},
    };
    for (const auto& c : cases) {
        answer_version(c.version);
        // The fake counts over the whole loop, so each row compares with the number before its own
        // call.
        const std::size_t fetched = cdn_.server().count();
        const std::string before = log_text();
        EXPECT_EQ(refusal(dl_call("modrinth", "P1", "v1")), "Couldn't download the modpack: " + c.cause) << c.what;
        EXPECT_EQ(log_text().substr(before.size()).substr(22), fmt::format("modpack_download modrinth P1 v1: {}\n", c.cause))
            << c.what;
        EXPECT_EQ(dl_folder_names(), std::vector<std::string>{}) << c.what;
        // Only wrong bytes can be noticed after a transfer, and they are fetched four times before
        // giving up. The other rows are refused from the version's data alone, so the file server
        // must not be contacted.
        if (c.what == "wrong bytes") EXPECT_EQ(cdn_.server().count() - fetched, 4u) << "four attempts";
        else EXPECT_EQ(cdn_.server().count(), fetched) << c.what;
        EXPECT_FALSE(instance_pack::PACK_JOB.load());
    }
}

// A pack that can't be saved is told in plain words; the system's own stay in the log.
TEST_F(ModpackDownload, AFailedSaveIsToldInWordsAPlayerUnderstands) {
    answer_version(version({{"sha1", testkit::sha1(DL_BYTES)}}));
    const fs::path target = modpacks::downloads_dir() / "modrinth-P1-v1.mrpack";
    // Writing a file inside turns the pack's own name into a folder that isn't empty, so the
    // finished download can't take that name.
    testkit::write_file(target / "inside", "a folder holds the pack's name");
    EXPECT_EQ(refusal(dl_call("modrinth", "P1", "v1")), "Couldn't download the modpack: A folder is where a file should be");
    // The log keeps the system's wording, while the sentence returned above has its own.
    EXPECT_NE(log_text().find("modpack_download modrinth P1 v1: Is a directory"), std::string::npos) << log_text();
    // The failed save must not clear away what stood in its place.
    EXPECT_EQ(testkit::read_file(target / "inside"), "a folder holds the pack's name");
}

TEST_F(ModpackDownload, CurseForgeFilesAndHandDownloads) {
    const std::string url = cf_cdn_.add_file("deep-1.zip", DL_BYTES);
    const Json sha1 = {{"sha1", testkit::sha1(DL_BYTES)}};
    // Only 500 and 0 are complete. 501 and 502 have no download link and differ in whether the
    // manual one is https, 503 points to another host, and 504 has an md5 but no sha1.
    proxy_.add_files(77, {{{"fileId", 500}, {"downloadUrl", url}, {"hashes", sha1}, {"size", DL_BYTES.size()}},
                          {{"fileId", 501}, {"manualUrl", "https://www.curseforge.test/download/501"}},
                          {{"fileId", 502}, {"manualUrl", "http://www.curseforge.test/download/502"}},
                          {{"fileId", 503}, {"downloadUrl", "https://files.example.test/deep-1.zip"}, {"hashes", sha1}},
                          {{"fileId", 504}, {"downloadUrl", url}, {"hashes", {{"md5", "00"}}}},
                          {{"fileId", 0}, {"downloadUrl", url}, {"hashes", sha1}, {"size", DL_BYTES.size()}}});

    auto answer = dl_call("curseforge", "77", "500");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["path"], (modpacks::downloads_dir() / "curseforge-77-500.zip").string());
    EXPECT_EQ(testkit::read_file(modpacks::downloads_dir() / "curseforge-77-500.zip"), DL_BYTES);
    EXPECT_EQ(proxy_.requests().back().target, "/v1/curseforge/mod/77/files");
    // "000" is read as the number 0, so it finds file 0 and the saved name ends in 0. Zero is
    // allowed for a file, although it is refused for a modpack.
    answer = dl_call("curseforge", "77", "000");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["path"], (modpacks::downloads_dir() / "curseforge-77-0.zip").string());

    // Removes the two packs saved so far, so the empty folder expected at the end speaks for all
    // the calls that follow.
    fs::remove_all(modpacks::downloads_dir());
    const std::string log_before = log_text();
    // A file that must be fetched by hand is a success without a path: the answer carries the link
    // and the log stays as it was.
    EXPECT_EQ(*dl_call("curseforge", "77", "501"),
              (Json{{"path", nullptr}, {"name", "Deep Caves"}, {"manualUrl", "https://www.curseforge.test/download/501"}}));
    // A manual link that isn't https is not passed on; the project's page takes its place.
    EXPECT_EQ((*dl_call("curseforge", "77", "502"))["manualUrl"], curseforge::project_page(77));
    EXPECT_EQ(log_text(), log_before);

    // 505 is a proper number that isn't in the list. "-123" passes the shape check but isn't a
    // file number, and twenty nines don't fit in 64 bits. "+123" already fails the shape check,
    // which is why its sentence lacks the usual beginning.
    const std::pair<std::string, std::string> refusals[] = {
        {"503", "Couldn't download the modpack: CurseForge sent an unexpected download link"},
        {"504", "Couldn't download the modpack: CurseForge didn't send a checksum for the pack"},
        {"505", "Couldn't download the modpack: CurseForge doesn't list that file anymore"},
        {"-123", "Couldn't download the modpack: not a CurseForge file"},
        {"99999999999999999999", "Couldn't download the modpack: not a CurseForge file"},
        {"+123", "That isn't a modpack."},
    };
    const std::size_t fetched = cf_cdn_.server().count();
    for (const auto& [file, sentence] : refusals) EXPECT_EQ(refusal(dl_call("curseforge", "77", file)), sentence) << file;
    EXPECT_EQ(refusal(dl_call("curseforge", "0", "500")), "Couldn't download the modpack: That isn't a CurseForge modpack.");
    proxy_.set_unavailable(true);
    EXPECT_EQ(refusal(dl_call("curseforge", "77", "500")), "Couldn't download the modpack: CurseForge isn't available yet.");
    // None of the refusals got as far as fetching a file.
    EXPECT_EQ(cf_cdn_.server().count(), fetched);
    EXPECT_EQ(dl_folder_names(), std::vector<std::string>{});
    EXPECT_NE(log_text().find("modpack_download curseforge 77 -123: not a CurseForge file\n"), std::string::npos);
}

TEST_F(ModpackDownload, ProgressComesAtMostEvery100Ms) {
    std::string bytes(64 * 1024, 'm');
    const std::string url = cdn_.add_file("P1", "v1", "deep.mrpack", bytes);
    // Replaces the quick answer from add_file. 64 KiB in pieces of 2048 bytes makes 32 pieces, and
    // at 12 ms each the transfer lasts about 384 ms, long enough for several events 100 ms apart.
    cdn_.server().on("GET", "/data/P1/versions/v1/deep.mrpack", Reply::bytes(bytes).slow(2048, 12ms));
    // The size is left out on purpose, so the progress has no total to report in advance.
    answer_version({{"id", "v1"},
                    {"project_id", "P1"},
                    {"files", {{{"url", url}, {"filename", "deep.mrpack"}, {"hashes", {{"sha1", testkit::sha1(bytes)}}}}}}});
    ASSERT_TRUE(dl_call("modrinth", "P1", "v1"));
    const auto events = shell_->timed();
    // Four events are the first, the last and at least two between them. The spacing loop below
    // leaves out the last one, which marks the end and needn't wait its turn.
    ASSERT_GE(events.size(), 4u);
    EXPECT_LE(events.front().first, cdn_.server().requests().front().at) << "the first before the transfer";
    // Taken as each event arrives, a moment after the download read its clock: a late arrival
    // shortens the gap after it, so a few milliseconds are allowed (a piece comes every 12 ms).
    for (std::size_t i = 1; i + 1 < events.size(); ++i) EXPECT_GE(events[i].first - events[i - 1].first, 90ms) << i;
    std::uint64_t last = 0;
    for (const auto& [at, payload] : events) {
        const auto done = payload["bytesDone"].get<std::uint64_t>();
        // Progress may stand still between two events but must not go back.
        EXPECT_GE(done, last);
        EXPECT_EQ(payload["bytesTotal"], done) << "no size known: the total is what came";
        last = done;
    }
    EXPECT_EQ(last, bytes.size());
}

TEST_F(ModpackDownload, TheClaimRefusesAndACancelStopsTheTransfer) {
    const std::string bytes(256 * 1024, 'c');
    const std::string url = cdn_.add_file("P1", "v1", "deep.mrpack", bytes);
    // 256 pieces at 20 ms each take about five seconds, which leaves ample time to cancel in the
    // middle.
    cdn_.server().on("GET", "/data/P1/versions/v1/deep.mrpack", Reply::bytes(bytes).slow(1024, 20ms));
    answer_version({{"id", "v1"},
                    {"project_id", "P1"},
                    {"files",
                     {{{"url", url}, {"filename", "deep.mrpack"}, {"hashes", {{"sha1", testkit::sha1(bytes)}}}, {"size", bytes.size()}}}}});
    {
        // Holds the claim until the end of this block, as a running import would. The refused
        // download must not release it, which the check of PACK_JOB below shows.
        const auto import = instance_pack::claim_pack_job();
        EXPECT_EQ(refusal(dl_call("modrinth", "P1", "v1")), "A modpack is already installing. Wait until it's done.");
        EXPECT_TRUE(instance_pack::PACK_JOB.load());
    }
    EXPECT_EQ(cdn_.server().count(), 0u);

    // A cancel sent before the download started is forgotten.
    instance_pack::import_cancel::C = true;
    // The call blocks until the download ends, so it needs its own thread. Without the launch
    // policy it might be deferred until get(), and the wait below would never see an event.
    auto running = std::async(std::launch::async, [] { return dl_call("modrinth", "P1", "v1"); });
    // The first event comes before the transfer, so waiting for the second makes sure the cancel
    // meets a download in progress.
    ASSERT_TRUE(testkit::eventually([&] { return shell_->timed().size() >= 2; }));
    EXPECT_EQ(testkit::call("instance_pack_cancel"), commands::Answer(Json(nullptr)));
    EXPECT_EQ(refusal(running.get()), "Import cancelled.");
    // Neither the refused claim nor the cancelled download counts as a failure worth a log line.
    EXPECT_EQ(log_text(), "");
    EXPECT_EQ(dl_folder_names(), std::vector<std::string>{});
    EXPECT_FALSE(instance_pack::PACK_JOB.load());
    // Takes the claim once more to prove it is free, and lets it go at once because the result
    // isn't kept.
    EXPECT_NO_THROW(instance_pack::claim_pack_job());
}

TEST(ModpackForget, OnlyAFileDirectlyInTheFolderGoes) {
    const fs::path folder = modpacks::downloads_dir();
    testkit::write_file(folder / "modrinth-P1-v1.mrpack", "x");
    testkit::write_file(folder / "sub" / "inner.zip", "x");
    testkit::write_file(testkit::temp_root() / "outside.zip", "x");
    // A link directly in the folder that leads out of it, to show whether forgetting follows
    // links.
    fs::create_symlink(testkit::temp_root() / "outside.zip", folder / "link.zip");
    fs::create_directory(folder / "empty");
    const std::string kept[] = {(testkit::temp_root() / "outside.zip").string(), (folder / "missing.zip").string(),
                                folder.string(), (folder / "sub" / "inner.zip").string(), (folder / "empty").string(),
                                (folder / "link.zip").string(), ""};
    for (const auto& path : kept) {
        // A path that doesn't qualify gets the same null answer as one that does, so the caller
        // can't tell the two apart.
        EXPECT_EQ(testkit::call("modpack_forget", {{"path", path}}), commands::Answer(Json(nullptr))) << path;
    }
    // Covers two of the rows, the file's own path and the link to it.
    EXPECT_TRUE(fs::exists(testkit::temp_root() / "outside.zip"));
    EXPECT_TRUE(fs::exists(folder / "sub" / "inner.zip"));
    EXPECT_TRUE(fs::is_directory(folder / "empty"));
    EXPECT_TRUE(fs::exists(folder / "modrinth-P1-v1.mrpack"));

    // The path goes through sub and back, and still means a file directly in the folder. It is
    // therefore judged by where it leads, not by how it is written.
    EXPECT_EQ(testkit::call("modpack_forget", {{"path", (folder / "sub" / ".." / "modrinth-P1-v1.mrpack").string()}}),
              commands::Answer(Json(nullptr)));
    EXPECT_FALSE(fs::exists(folder / "modrinth-P1-v1.mrpack"));
    EXPECT_TRUE(fs::is_directory(folder));
}

}  // namespace
