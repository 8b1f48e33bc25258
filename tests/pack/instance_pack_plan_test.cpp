// The export plan: which chosen files are linked to Modrinth downloads, which are custom, and
// what the lookup sends and keeps.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/paths.hpp"
#include "instance/mods_managed.hpp"
#include "pack/instance_pack.hpp"
#include "pack/instance_pack_export.hpp"
#include "pack/instance_pack_scan.hpp"
#include "support/calls.hpp"
#include "support/fake_server.hpp"
#include "support/log_lines.hpp"
#include "support/modrinth_fake.hpp"
#include "support/testkit.hpp"
#include "support/zip_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using fake::Reply;
using instance_pack::PackItem;
using testkit::write_file;

// Plans an export of small jars against a fake Modrinth and checks which files come out as links,
// which as custom, and what was posted. A plan scans the chosen items, hashes the files that could
// be linked, posts the hashes in batches and sorts the files by the answers. Answers are kept in a
// process-wide cache under the instance id. The command asks again on each call, while a direct
// plan with false as its last argument takes a cached answer if there is one, so the tests of the
// cache run the command first.
const std::string PLAN_MC = "1.21@plan";

fs::path plan_mods() {
    return paths::instance_dir(PLAN_MC) / "mods";
}

// A jar of its own bytes; gives its SHA-1.
std::string plan_jar(const std::string& name, const std::string& id) {
    // The id goes into the jar's content, so different ids give different SHA-1s; a test that
    // wants two files with one hash copies the jar instead.
    fixtures::write_zip(plan_mods() / name, {{"fabric.mod.json", fmt::format(R"({{"id":"{}"}})", id)}});
    return testkit::sha1(testkit::read_file(plan_mods() / name));
}

// An answer with a single file. The default size of 10 isn't the jar's real size and doesn't
// prevent a link, and the SHA-512 is given in capitals to show later that it is lowered.
Json plan_version(const std::string& sha1, const std::string& url = "https://cdn.modrinth.com/data/x/a.jar",
                  std::uint64_t size = 10, bool sha512 = true) {
    Json hashes = {{"sha1", sha1}};
    if (sha512) hashes["sha512"] = std::string(128, 'A');
    return {{"files", {{{"url", url}, {"hashes", hashes}, {"size", size}}}}};
}

Json plan_call(const std::vector<std::string>& items = {"mods"}) {
    const auto answer = testkit::call("instance_pack_plan", {{"id", PLAN_MC}, {"items", items}, {"worlds", Json::array()}});
    // An EXPECT, since gtest's fatal checks can't be used in a function that returns a value. On a
    // failure the caller gets a null Json.
    EXPECT_TRUE(answer) << answer.error();
    return answer ? *answer : Json();
}

std::vector<std::string> plan_custom_paths(const Json& plan) {
    std::vector<std::string> out;
    for (const auto& c : plan["custom"]) out.push_back(c["path"]);
    return out;
}

TEST(PackPlan, NothingLinkableAsksNothing) {
    fake::Modrinth m;
    write_file(paths::instance_dir(PLAN_MC) / "screenshots" / "a.png", "12345");
    write_file(paths::instance_dir(PLAN_MC) / "resourcepacks" / "Folder" / "x.zip", "123");
    // Both files count towards the size, 5 + 3 = 8 bytes, yet neither is named as custom: that
    // list is for files that could have been links. The item is spelled "resourcePacks" while its
    // folder is in lower case.
    EXPECT_EQ(plan_call({"screenshots", "resourcePacks"}),
              Json::parse(R"({"linked":0,"custom":[],"lookupFailed":false,"size":8})"));
    EXPECT_EQ(m.server().count("/v2/version_files"), 0u) << "files inside a pack folder are never sent";
}

TEST(PackPlan, LinksKnownFilesAndSendsEachHashOnce) {
    fake::Modrinth m;
    const std::string a = plan_jar("a.jar", "a");
    // Same bytes, same hash: two files to link, but one hash to send.
    fs::copy_file(plan_mods() / "a.jar", plan_mods() / "a-copy.jar");
    const std::string b = plan_jar("b.jar", "b");
    const std::string sod = plan_jar("sodium.jar", "sodium");
    const std::string opt = plan_jar("opt.jar", "opt");
    // Marks two jars as the launcher's own. Modrinth will know sodium.jar but not opt.jar.
    write_file(mods::managed_file(PLAN_MC), R"({"files":[{"source":"sodium","file":"sodium.jar","kind":"optimization"},)"
                                            R"({"source":"o","file":"opt.jar","kind":"optimization"}]})");
    m.add_hash(a, plan_version(a));
    m.add_hash(sod, plan_version(sod));
    const Json plan = plan_call();
    EXPECT_EQ(plan["linked"], 3) << "both copies of a.jar and the launcher's sodium";
    EXPECT_EQ(plan_custom_paths(plan), (std::vector<std::string>{"mods/b.jar"})) << "an unknown launcher mod is nowhere";
    // The size covers what has to travel inside the pack, here b.jar alone; linked files and the
    // unknown launcher mod add nothing.
    EXPECT_EQ(plan["size"], fs::file_size(plan_mods() / "b.jar"));
    const auto posts = m.server().requests("/v2/version_files");
    ASSERT_EQ(posts.size(), 1u);
    // Five jars give four hashes. They are sorted first because the request lists them in that
    // order and its body is compared as text.
    std::vector<std::string> sent = {a, b, sod, opt};
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(posts[0].body, fmt::format(R"({{"algorithm":"sha1","hashes":["{}","{}","{}","{}"]}})", sent[0], sent[1],
                                         sent[2], sent[3]));
}

TEST(PackPlan, LinkRulesForWhatModrinthAnswers) {
    fake::Modrinth m;
    struct Case {
        std::string name;
        std::function<Json(const std::string&)> version;
        bool linked;
    };
    // The first four each break one rule: plain http, a subdomain of an allowed host, no SHA-512,
    // a size of zero. "dot.jar" shows that the host is compared without regard to case or a
    // closing dot, and "other.jar" that an answer whose file has another hash is no link.
    const std::vector<Case> cases = {
        {"http.jar", [](const std::string& s) { return plan_version(s, "http://cdn.modrinth.com/a.jar"); }, false},
        {"sub.jar", [](const std::string& s) { return plan_version(s, "https://x.cdn.modrinth.com/a.jar"); }, false},
        {"no512.jar", [](const std::string& s) { return plan_version(s, "https://cdn.modrinth.com/a.jar", 10, false); }, false},
        {"zero.jar", [](const std::string& s) { return plan_version(s, "https://cdn.modrinth.com/a.jar", 0); }, false},
        {"dot.jar", [](const std::string& s) { return plan_version(s, "https://CDN.MODRINTH.COM./a.jar"); }, true},
        {"other.jar", [](const std::string&) { return plan_version(std::string(40, 'f')); }, false},
        {"first.jar",
         [](const std::string& s) {
             // Three files: one with a foreign hash, which is skipped, then two with the right
             // hash. The second of those has an http address, so a link here proves that the first
             // match was taken and not the last.
             Json v = plan_version(std::string(40, 'f'));
             v["files"].push_back(plan_version(s, "https://github.com/first.jar")["files"][0]);
             v["files"].push_back(plan_version(s, "http://github.com/second.jar")["files"][0]);
             return v;
         },
         true},
    };
    for (const auto& c : cases) {
        const std::string sha1 = plan_jar(c.name, c.name);
        m.add_hash(sha1, c.version(sha1));
    }
    const Json plan = plan_call();
    const auto custom = plan_custom_paths(plan);
    // These are dot.jar and first.jar.
    EXPECT_EQ(plan["linked"], 2);
    for (const auto& c : cases)
        EXPECT_EQ(std::find(custom.begin(), custom.end(), "mods/" + c.name) == custom.end(), c.linked) << c.name;
}

TEST(PackPlan, AnswerKeysInAnyCaseAndTheLastOfARepeatedHash) {
    fake::Modrinth m;
    const std::string a = plan_jar("a.jar", "a");
    std::string upper = a;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const std::string first = plan_version(upper, "https://github.com/old.jar").dump();
    const std::string last = plan_version(upper, "https://gitlab.com/new.jar").dump();
    // Put together by hand because a Json object can't hold the same key twice.
    m.server().on("POST", "/v2/version_files",
                  Reply::text(fmt::format(R"({{"{}":{},"{}":{}}})", upper, first, upper, last)));
    EXPECT_EQ(plan_call()["linked"], 1);
    // Takes the answer the command has just cached, so the entries and hashes below belong to the
    // same lookup.
    const auto linked = instance_pack::plan(PLAN_MC, {PackItem::mods}, {}, false);
    instance_pack::LookupMap cached;
    {
        // Copied while the lock is held and used after it is released. A key that isn't there
        // makes at() throw, which fails the test.
        const std::lock_guard hold(instance_pack::lookups::L.lock);
        cached = instance_pack::lookups::L.by_key.at(PLAN_MC).map;
    }
    const auto split = instance_pack::split_entries(linked.entries, linked.sha1s, cached, false);
    ASSERT_EQ(split.linked.size(), 1u);
    // Both hashes come out in lower case, and the size is that of the file on disk, not the 10 in
    // the answer.
    EXPECT_EQ(split.linked[0], (instance_pack::Linked{"mods/a.jar", a, std::string(128, 'a'), "https://gitlab.com/new.jar",
                                                      fs::file_size(plan_mods() / "a.jar")}));
}

TEST(PackPlan, FailuresLeaveEveryLinkableFileCustom) {
    fake::Modrinth m;
    std::vector<std::string> hashes;
    // One more than fits in a request of 400, which forces a second request.
    for (int i = 0; i < 401; ++i) hashes.push_back(plan_jar(fmt::format("m{:03}.jar", i), fmt::format("m{}", i)));
    std::sort(hashes.begin(), hashes.end());
    // With the lookup failed this jar can't be linked, but it isn't custom either, so 401 files
    // give 400 custom ones.
    write_file(mods::managed_file(PLAN_MC), R"({"files":[{"source":"sodium","file":"m000.jar","kind":"optimization"}]})");
    // The first batch succeeds and even knows a file; the second fails. One failed batch drops the
    // whole lookup, so that known file isn't linked either.
    m.server().on("POST", "/v2/version_files",
                  std::vector<Reply>{Reply::json(Json{{hashes[0], plan_version(hashes[0])}}), Reply::status_only(500)});
    const Json plan = plan_call();
    EXPECT_EQ(plan["linked"], 0);
    EXPECT_EQ(plan["lookupFailed"], true);
    EXPECT_EQ(plan["custom"].size(), 400u) << "the launcher's mod is in no list";
    const auto posts = m.server().requests("/v2/version_files");
    ASSERT_EQ(posts.size(), 2u);
    // Batches are cut from the sorted hashes: the first 400, then the one left over.
    EXPECT_EQ(Json::parse(posts[0].body)["hashes"], Json(std::vector<std::string>(hashes.begin(), hashes.begin() + 400)));
    EXPECT_EQ(Json::parse(posts[1].body)["hashes"], Json({hashes[400]}));
    EXPECT_NE(testkit::log_text().find("] Export of 1.21@plan: Modrinth lookup failed: Modrinth didn't answer: 500"),
              std::string::npos);
}

TEST(PackPlan, EachKindOfLookupFailure) {
    fake::Modrinth m;
    const std::string a = plan_jar("a.jar", "a");
    // The "url" key is repeated inside one file, which makes the answer invalid, while a hash
    // repeated as a key of the outer object is accepted and its last value used.
    const std::string dup = fmt::format(R"({{"{}":{{"files":[{{"url":"https://github.com/a","url":"https://github.com/b"}}]}}}})", a);
    const std::vector<std::pair<Reply, std::string>> cases = {
        {Reply::text(dup), "Unexpected answer from Modrinth: "},
        {Reply::text(fmt::format(R"({{"{}":{{"files":[{{"size":1}}]}}}})", a)), "Unexpected answer from Modrinth: "},
        {Reply::status_only(404), "Modrinth didn't answer: 404"},
    };
    for (const auto& [reply, line] : cases) {
        m.server().on("POST", "/v2/version_files", reply);
        const Json plan = plan_call();
        EXPECT_EQ(plan["lookupFailed"], true) << line;
        EXPECT_NE(testkit::log_text().find("Modrinth lookup failed: " + line), std::string::npos) << line;
        // Two cases expect the same log text, so the log is removed lest the second pass on the
        // line of the first.
        fs::remove(paths::log_file());
    }
    {
        // Started just to get an address: it is gone when this block ends, so nothing answers
        // there.
        fake::Server closed;
        ::setenv("QUARVEN_URL_MODRINTH", closed.url().c_str(), 1);
    }
    // Compares the beginning alone, as the reason after it depends on the system.
    EXPECT_EQ(testkit::chain_of([&] { instance_pack::lookup_sha1({a}); }).rfind("Couldn't reach Modrinth: ", 0), 0u);
}

TEST(PackPlan, TheCacheServesOnlyAPlanWithoutRefresh) {
    fake::Modrinth m;
    const std::string a = plan_jar("a.jar", "a");
    m.add_hash(a, plan_version(a));
    plan_call();
    plan_call();
    EXPECT_EQ(m.server().count("/v2/version_files"), 2u) << "every command asks again";
    // Served from the cache: the request count stays at 2.
    EXPECT_EQ(instance_pack::plan(PLAN_MC, {PackItem::mods}, {}, false).plan.linked, 1u);
    EXPECT_EQ(m.server().count("/v2/version_files"), 2u);

    // The failure replaces the good answer in the cache. The server then recovers, but a plan that
    // doesn't refresh still gets the failure.
    m.server().on("POST", "/v2/version_files", Reply::status_only(503));
    EXPECT_EQ(plan_call()["lookupFailed"], true);
    m.server().on("POST", "/v2/version_files", Reply::json({{a, plan_version(a)}}));
    const auto cached = instance_pack::plan(PLAN_MC, {PackItem::mods}, {}, false);
    EXPECT_EQ(cached.plan.linked, 0u) << "a cached failure links nothing";
    EXPECT_TRUE(cached.plan.lookupFailed);

    // Another key has its own entry.
    const std::string other = "1.21@other";
    {
        const std::lock_guard hold(instance_pack::lookups::L.lock);
        instance_pack::lookups::L.by_key.erase(other);  // left by an earlier run in this process
    }
    fs::create_directories(paths::instance_dir(other) / "mods");
    fs::copy_file(plan_mods() / "a.jar", paths::instance_dir(other) / "mods" / "a.jar");
    // Nothing is cached under this id, so the lookup runs even though no refresh was asked for.
    // The failure under the first id stays as it was.
    EXPECT_EQ(instance_pack::plan(other, {PackItem::mods}, {}, false).plan.linked, 1u);
    EXPECT_TRUE(instance_pack::plan(PLAN_MC, {PackItem::mods}, {}, false).plan.lookupFailed);
}

TEST(PackPlan, UnreadableFilesAndRefusals) {
    fake::Modrinth m;
    const std::string a = plan_jar("a.jar", "a");
    m.add_hash(a, plan_version(a));
    // Makes hashing a.jar fail although Modrinth knows the file. Without a hash there is nothing
    // to ask about, so the file becomes custom and no request goes out. The hook is global and is
    // cleared right after the plan.
    instance_pack::test_hooks::before_hash = [](const fs::path& p) {
        if (p.filename() == "a.jar") throw std::runtime_error("unreadable");
    };
    const Json plan = plan_call();
    instance_pack::test_hooks::before_hash = nullptr;
    EXPECT_EQ(plan["linked"], 0);
    EXPECT_EQ(plan_custom_paths(plan), (std::vector<std::string>{"mods/a.jar"}));
    EXPECT_EQ(m.server().count("/v2/version_files"), 0u);

    const auto refusal = [](const std::string& id, Json items) {
        return testkit::refusal(testkit::call("instance_pack_plan", {{"id", id}, {"items", items}, {"worlds", Json::array()}}));
    };
    EXPECT_EQ(refusal(PLAN_MC, Json::array()), "Pick something to export.");
    // The items are empty here too, so this also fixes the order: the instance is checked before
    // the choice.
    EXPECT_EQ(refusal("1.21@gone", Json::array()), "That instance isn't there anymore.");
    EXPECT_EQ(refusal("not a version", {"mods"}), "That doesn't look like a Minecraft version.");
}

}  // namespace
