/*
 * Plants files of known length in the data folder, runs storage::scan() and checks where the bytes
 * land. The helpers write a file and answer its length, so the expected sums are built in the same
 * expressions that create the files. The tests count on a data folder that starts empty. Later
 * ones cover the display name, size_of() on its own, the storage_usage command and the JSON form
 * of the records.
 */
#include <gtest/gtest.h>


#include "app/storage.hpp"
#include "core/commands.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "support/calls.hpp"

#include "support/round_trip.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using testkit::write_file;

fs::path data() { return paths::data_dir(); }

// A file of n bytes; answers n.
std::uint64_t blob(const fs::path& p, std::size_t n) {
    // The content is n letters x, so a blob named as a JSON record is not valid JSON. The broken
    // server below relies on that.
    write_file(p, std::string(n, 'x'));
    return n;
}

std::uint64_t text(const fs::path& p, std::string_view bytes) {
    write_file(p, bytes);
    return bytes.size();
}

std::string server_record(std::string_view name, std::int64_t created) {
    // Doubled braces are fmt's escape for a single one. The name goes in unescaped, so it must
    // hold no quote or backslash. The id differs from the folder names, which shows that the ids
    // checked later come from the folder.
    return fmt::format(R"({{"id":"ignored","name":"{}","loader":"paper","mc":"1.21","ramMb":2048,"port":25565,)"
                       R"("created":{}}})",
                       name, created);
}

TEST(StorageUsage, OnlyAConfigFileIsOther) {
    blob(data() / "config.json", 120);
    const Json usage = storage::scan();
    // Comparing the whole text also fixes the key order, and shows that empty lists are written as
    // [].
    EXPECT_EQ(usage.dump(),
              R"({"total":120,"instances":[],"servers":[],"game":0,"java":0,"downloads":0,"other":120})");
}

TEST(StorageUsage, CategoriesInstancesAndServers) {
    // Somewhere outside the data folder, reached only through links.
    const fs::path elsewhere = testkit::temp_root() / "elsewhere";
    blob(elsewhere / "big.bin", 1'000'000);

    const std::uint64_t game = blob(data() / "assets" / "objects" / "ab" / "abcd", 1000) +
                               blob(data() / "versions" / "1.21" / "1.21.jar", 200) +
                               blob(data() / "libraries" / "l.jar", 300);
    const std::uint64_t java = blob(data() / "runtime" / "jre-legacy" / "bin" / "java", 50);
    const std::uint64_t downloads =
        blob(data() / "loader-installers" / "forge.jar", 7) + blob(data() / "modpack-downloads" / "p.mrpack", 8);
    std::uint64_t other = blob(data() / "config.json", 120) + blob(data() / "logs" / "launcher.log", 30) +
                          blob(data() / "Assets" / "x", 5);  // letter case counts
    fs::create_directory_symlink(elsewhere, data() / "linked");  // a link adds nothing

    // A named instance with content of every kind.
    const fs::path pvp = data() / "instances" / "1.21@pvp";
    // A mod with the .disabled suffix still takes space, so mods is 5000 + 500 = 5500.
    const std::uint64_t mods = blob(pvp / "mods" / "a.jar", 5000) + blob(pvp / "mods" / "b.jar.disabled", 500);
    const std::uint64_t worlds = blob(pvp / "saves" / "w" / "level.dat", 20000);
    const std::uint64_t packs = blob(pvp / "shaderpacks" / "s.zip", 1000) + blob(pvp / "resourcepacks" / "r.zip", 10) +
                                blob(pvp / "texturepacks" / "t.zip", 1);
    // These bytes belong to the instance but to none of its three parts, so they show up only in
    // its total. The sum is 4096 + 3 + 9 + 20 = 4128, the 20 being the length of the record.
    const std::uint64_t pvp_rest = blob(pvp / "options.txt", 4096) + blob(pvp / "Mods" / "c.jar", 3) +
                                   blob(pvp / "config" / "saves" / "x", 9) +  // only the top level counts
                                   text(pvp / "instance.json", R"({"name":"  My PvP "})");
    fs::create_directory_symlink(elsewhere, pvp / "shared-saves");
    fs::create_symlink(elsewhere / "big.bin", pvp / "mods" / "linked.jar");

    // Two instances of equal size, and one larger than both.
    blob(data() / "instances" / "1.20@a" / "options.txt", 64);
    blob(data() / "instances" / "1.20@b" / "options.txt", 64);
    const std::uint64_t main = blob(data() / "instances" / "1.20.1" / "options.txt", 100);
    blob(data() / "instances" / "stray.txt", 77);  // not a folder: nowhere

    // Servers: newest first before sorting by size; the broken one and the odd names count nowhere.
    const fs::path servers = data() / "hosted-servers";
    // Both records have the same length, so the order by size rests on the other files: 900 bytes
    // against 10.
    const std::uint64_t older = text(servers / "older" / "quarven-server.json", server_record("Older", 5)) +
                                blob(servers / "older" / "world" / "region.mca", 900);
    const std::uint64_t newer = text(servers / "newer" / "quarven-server.json", server_record("Newer", 9)) +
                                blob(servers / "newer" / "server.jar", 10);
    // Three letters x are no JSON record, so the folder is not listed as a server. Its 50,000
    // bytes would put it at the top of the list if it were.
    blob(servers / "broken" / "quarven-server.json", 3);
    blob(servers / "broken" / "server.jar", 50'000);
    // The record itself is well formed, so it is the folder name that keeps this one out.
    text(servers / "Upper" / "quarven-server.json", server_record("Upper", 1));
    blob(servers / ".children", 12);

    const storage::StorageUsage u = storage::scan();
    EXPECT_EQ(u.game, game);
    EXPECT_EQ(u.java, java);
    EXPECT_EQ(u.downloads, downloads);
    EXPECT_EQ(u.other, other);

    ASSERT_EQ(u.instances.size(), 4u);
    const auto& first = u.instances[0];
    EXPECT_EQ(first.id, "1.21@pvp");
    // The text before the @ comes first, then a middle dot, then the record's name untrimmed: its
    // two leading spaces follow the separator's own.
    EXPECT_EQ(first.name, "1.21 \u00b7   My PvP ");
    EXPECT_EQ(first.mods, mods);
    EXPECT_EQ(first.worlds, worlds);
    EXPECT_EQ(first.packs, packs);
    EXPECT_EQ(first.bytes, mods + worlds + packs + pvp_rest);
    EXPECT_EQ(u.instances[1].id, "1.20.1");
    EXPECT_EQ(u.instances[1].name, "1.20.1");
    EXPECT_EQ(u.instances[1].bytes, main);

    // Equal sizes keep the folder listing's order.
    std::vector<std::string> listed;
    // The order of a directory listing is unspecified, so the expected order is read from the same
    // folder rather than written down.
    for (const auto& e : fs::directory_iterator(data() / "instances"))
        if (e.path().filename().string().starts_with("1.20@")) listed.push_back(e.path().filename().string());
    EXPECT_EQ((std::vector<std::string>{u.instances[2].id, u.instances[3].id}), listed);
    // substr(5) drops "1.20@" and leaves a or b. With no record to read, the part after the @
    // serves as the name.
    EXPECT_EQ(u.instances[2].name, "1.20 \u00b7 " + u.instances[2].id.substr(5));

    ASSERT_EQ(u.servers.size(), 2u);
    EXPECT_EQ(u.servers[0].id, "older");
    EXPECT_EQ(u.servers[0].name, "Older");
    EXPECT_EQ(u.servers[0].bytes, older);
    EXPECT_EQ(u.servers[1].id, "newer");
    EXPECT_EQ(u.servers[1].bytes, newer);

    // Summing the parts again shows that stray.txt, the uncounted servers and the linked files are
    // missing from the total too, not just from the lists.
    std::uint64_t total = game + java + downloads + other + older + newer;
    for (const auto& i : u.instances) total += i.bytes;
    EXPECT_EQ(u.total, total);
}

TEST(StorageUsage, NameFallsBackWhenTheRecordIsBlankOrUnreadable) {
    const std::pair<std::string, std::string> records[] = {
        {"   ", "1.21 \u00b7 one"},                           // blank name
        {R"({"name":"Ok","quarven":null})", "1.21 \u00b7 one"},  // unreadable as a whole
        {R"({"name":"Ok","name":"Twice"})", "1.21 \u00b7 one"},  // a key given twice
        {R"({"name":"Ok","playSeconds":1.5})", "1.21 \u00b7 one"},
        {R"({"name":"Ok","extra":[1]})", "1.21 \u00b7 Ok"},     // unknown keys are skipped
    };
    for (const auto& [record, label] : records) {
        const fs::path dir = data() / "instances" / "1.21@one";
        fs::create_directories(dir);
        // A record that starts with a brace is written as it stands; anything else is a bare name
        // to wrap, so three spaces become a blank name field.
        write_file(dir / "instance.json", record[0] == '{' ? record : R"({"name":")" + record + R"("})");
        const auto u = storage::scan();
        ASSERT_EQ(u.instances.size(), 1u);
        EXPECT_EQ(u.instances[0].name, label) << record;
    }
}

TEST(StorageUsage, SizeOfCountsFileLengthsAndNeverFollowsLinks) {
    const fs::path root = testkit::temp_root() / "tree";
    blob(root / "a" / "b" / "c", 10);
    blob(root / "d", 5);
    fs::create_directory_symlink(root, root / "a" / "loop");  // a cycle, never walked
    fs::create_symlink(root / "d", root / "d-link");
    // 10 + 5 = 15: links add neither their target's size nor a length of their own.
    EXPECT_EQ(storage::size_of(root), 15u);
    EXPECT_EQ(storage::size_of(root / "d"), 5u);
    // Naming a link directly gives 0, though its target holds 5 bytes.
    EXPECT_EQ(storage::size_of(root / "d-link"), 0u);
    EXPECT_EQ(storage::size_of(root / "missing"), 0u);
}

TEST(StorageUsage, CommandAnswersTheScan) {
    blob(data() / "versions" / "v.json", 42);
    const auto answer = testkit::call("storage_usage");
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ((*answer)["game"], 42);
    EXPECT_EQ((*answer)["total"], 42);
}

TEST(StorageRecords, RealisticDocumentsComeBackByteIdentical) {
    using testkit::rewritten;
    // The total of 5653921792 is above 4294967296, so a field cut to 32 bits would not come back
    // unchanged.
    const testkit::RoundTrip cases[] = {
        {"InstanceUsage", rewritten<storage::InstanceUsage>,
         R"({"id":"1.21.4@survival","name":"survival","bytes":734003200,"mods":212860928,"worlds":398458880,"packs":41943040})"},
        {"ServerUsage", rewritten<storage::ServerUsage>, R"({"id":"survival-k3x9q2","name":"Survival with friends","bytes":1073741824})"},
        {"StorageUsage", rewritten<storage::StorageUsage>,
         R"({"total":5653921792,"instances":[{"id":"1.21.4@survival","name":"survival","bytes":734003200,"mods":212860928,"worlds":398458880,"packs":41943040},)"
         R"({"id":"1.20.1","name":"1.20.1","bytes":52428800,"mods":0,"worlds":1048576,"packs":0}],)"
         R"("servers":[{"id":"survival-k3x9q2","name":"Survival with friends","bytes":1073741824}],)"
         R"("game":2147483648,"java":536870912,"downloads":1048576000,"other":62914560})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.rewrite(c.document), c.document) << c.record;
}

}  // namespace
