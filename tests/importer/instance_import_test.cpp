// Server lists keyed by address and counted against another list.
#include <gtest/gtest.h>

#include "importer/instance_import.hpp"
#include "support/nbt_writer.hpp"
#include "support/testkit.hpp"
#include "world/worlds.hpp"

namespace {

namespace fs = std::filesystem;
using instance_import::ServerCount;
using nbtw::Server;

// Only the address varies; with the other fields left unset, differences in the counts can come
// from nothing else.
std::string servers_of(const std::vector<std::string>& addresses) {
    std::vector<Server> list;
    for (const std::string& ip : addresses) list.push_back({"n", ip, std::nullopt, std::nullopt, std::nullopt});
    return nbtw::servers_dat(list);
}

// A list "servers" of one compound that `fill` writes.
std::string one_server(const std::function<void(nbtw::Writer&)>& fill) {
    // The list header promises one compound before fill runs, so fill must write exactly one entry
    // and close it itself. List elements carry no tag or name of their own, which is why fill
    // starts straight with the fields.
    nbtw::Writer w;
    w.compound("").list("servers", nbtw::COMPOUND, 1);
    fill(w);
    return w.end().end().bytes();
}

TEST(ServerList, KeysAndCounts) {
    // A compound tag and half of its two-byte name length. The explicit size keeps the zero byte,
    // which would otherwise end the string.
    const std::string damaged("\x0a\x00", 2);
    // The first number in want counts the different addresses in source, the second how many of
    // those are also in target. A target of nullopt means there is no list to compare with.
    struct Case {
        const char* what;
        std::string source;
        std::optional<std::string> target;
        ServerCount want;
    };
    // Keys are trimmed and lowered, then lose port 25565, then trailing dots. "ALPHA:25565" and "
    // alpha." both become "alpha", but "alpha:25565." has no port at its end when the port is
    // checked and stays "alpha:25565", a second key. In the target row a.example, b.example and c
    // make 3, and only a.example is found, since "c:25566" keeps its port. A blank address is
    // skipped, while ":25565" and "..." share the empty key, which counts as one.
    const Case cases[] = {
        {"one server three ways", servers_of({"ALPHA:25565", " alpha.", "alpha"}), std::nullopt, {1, 0}},
        {"the dot goes after the port", servers_of({"alpha:25565.", "alpha"}), std::nullopt, {2, 0}},
        {"present in the target", servers_of({"a.example", "b.example", "a.example:25565", "c"}),
         servers_of({"A.EXAMPLE", "x", "c:25566"}), {3, 1}},
        {"hidden as a byte",
         nbtw::servers_dat({{"n", "a", std::nullopt, std::int8_t{1}, std::nullopt},
                            {"n", "b", std::nullopt, std::int8_t{0}, std::nullopt}}),
         std::nullopt, {1, 0}},
        {"hidden as an int", one_server([](nbtw::Writer& w) { w.string("ip", "a").int32("hidden", 1).end(); }),
         std::nullopt, {1, 0}},
        {"ip an int", one_server([](nbtw::Writer& w) { w.int32("ip", 1).end(); }), std::nullopt, {0, 0}},
        {"no ip", one_server([](nbtw::Writer& w) { w.string("name", "n").end(); }), std::nullopt, {0, 0}},
        {"blank ip", servers_of({" \t\u3000"}), std::nullopt, {0, 0}},
        {"only the port: the empty key", servers_of({":25565", "..."}), servers_of({"."}), {1, 1}},
        {"no servers", nbtw::Writer().compound("").int32("servers", 1).end().bytes(), std::nullopt, {0, 0}},
        {"servers of texts", nbtw::Writer().compound("").list("servers", nbtw::STRING, 1).str("a").end().bytes(),
         std::nullopt, {0, 0}},
        {"damaged target", servers_of({"a"}), damaged, {1, 0}},
        {"damaged source", damaged, servers_of({"a"}), {0, 0}},
        {"gzip source", nbtw::gzip(servers_of({"a", "b"})), servers_of({"b"}), {2, 1}},
    };
    for (const Case& c : cases) {
        const auto target = c.target ? std::optional<std::string_view>(*c.target) : std::nullopt;
        EXPECT_EQ(instance_import::count_servers(c.source, target), c.want) << c.what;
    }
}

// Each document keeps its own rules on one reader: a level.dat reads a negative count as none,
// a server list refuses it.
TEST(ServerList, NegativeCountsAreRefusedWhereALevelDatReadsThemAsNone) {
    // Each writes a header with a negative count and no elements: as signed 32-bit values
    // 0xffffffff is -1, 0xfffffffe is -2 and 0x80000000 is the lowest there is.
    const std::pair<const char*, std::function<void(nbtw::Writer&)>> counts[] = {
        {"Byte array", [](nbtw::Writer& w) { w.head(nbtw::BYTE_ARRAY, "Bytes").u32(0xffffffff); }},
        {"List", [](nbtw::Writer& w) { w.list("Players", nbtw::COMPOUND, -1); }},
        {"Int array", [](nbtw::Writer& w) { w.head(nbtw::INT_ARRAY, "Ints").u32(0x80000000); }},
        {"Long array", [](nbtw::Writer& w) { w.head(nbtw::LONG_ARRAY, "Longs").u32(0xfffffffe); }},
    };
    const fs::path saves = testkit::temp_root() / "saves";
    for (const auto& [kind, negative] : counts) {
        nbtw::Writer level;
        level.compound("").compound("Data").string("LevelName", "Below zero");
        negative(level);
        // Version comes after the negative count, so reading its name proves the reader took no
        // bytes for the missing elements and went on at the right place. The ends close Version,
        // Data and the root.
        level.compound("Version").string("Name", "1.21.4").end().end().end();
        fs::remove_all(saves);
        testkit::write_file(saves / "w" / "level.dat", nbtw::gzip(level.bytes()));
        const auto listed = worlds::list_in(saves);
        ASSERT_EQ(listed.size(), 1u) << kind;
        EXPECT_EQ(listed[0].name, "Below zero") << kind;
        EXPECT_EQ(listed[0].version, "1.21.4") << kind;

        // The address is written before the bad count, so a zero result shows that the whole list
        // is given up, not just the rest of one entry.
        const std::string servers = one_server([&](nbtw::Writer& w) {
            w.string("ip", "play.example");
            negative(w);
            w.end();
        });
        // SERVERS_DAT selects the strict rules for nbt::read. count_servers turns the same error
        // into zero counts, so its callers never see it.
        EXPECT_EQ(testkit::failure_of([&] { nbt::read(servers, instance_import::SERVERS_DAT); }), "negative length") << kind;
        EXPECT_EQ(instance_import::count_servers(servers), (ServerCount{0, 0})) << kind;
    }
}

TEST(ServerList, EntriesKeepTheirOrderRepeatsAndWholeCompounds) {
    const nbt::Document doc = nbt::read(nbtw::servers_dat({
        {"First", "Play.Example.org:25565", "aWNvbg==", std::nullopt, std::int8_t{1}},
        {"Hidden", "hidden.example", std::nullopt, std::int8_t{1}, std::nullopt},
        {"Again", "play.example.org", std::nullopt, std::nullopt, std::nullopt},
    }));
    const auto servers = instance_import::servers_in(doc.root);
    // The hidden entry is dropped and the repeat is kept: three entries give two here, where
    // count_servers would count one address.
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_EQ(servers[0].first, "play.example.org");
    EXPECT_EQ(servers[1].first, "play.example.org");
    const auto& list = std::get<nbt::List>(doc.root.get("servers")->value);
    EXPECT_EQ(servers[0].second, list.items[0]) << "the whole entry, icon and all";
    EXPECT_EQ(servers[1].second.get("name")->text(), "Again");
}

TEST(ServerList, SmallGzipBombsAreRefusedWithLittleMemory) {
    // About 60 KB of gzip each, inflating to 60 MB: a list of empty compounds, and a root of
    // one-byte entries. Each tiny value would become a tree node tens of bytes big (GBs).
    nbtw::Writer list;
    // Inside a list of compounds a single zero byte is a complete empty element, so 60 million of
    // them fit in 60 MB. That stays below the 64 MiB inflation cap, so the cap alone can't stop
    // it.
    list.compound("").list("servers", nbtw::COMPOUND, 60'000'000).raw(std::string(60'000'000, '\0')).end();
    std::string entries;
    entries.reserve(60'000'000);
    // One tag byte, two for the empty name's length and one value make 4 bytes, so the root gets
    // 15 million entries.
    const std::string entry = nbtw::Writer().byte("", 0).bytes();
    while (entries.size() < 60'000'000) entries += entry;
    const std::string bombs[] = {nbtw::gzip(list.bytes()),
                                 nbtw::gzip(nbtw::Writer().compound("").raw(entries).end().bytes())};
    entries = {};
    for (const std::string& bomb : bombs) {
        ASSERT_LT(bomb.size(), 100'000u);
        // Starts at values the call shouldn't return, so the zeros below must come from
        // count_servers.
        ServerCount got{9, 9};
        const auto started = std::chrono::steady_clock::now();
        // The bomb is both source and target, so the peak covers the handling of each side.
        const std::uint64_t grew = testkit::peak_growth([&] { got = instance_import::count_servers(bomb, bomb); });
        EXPECT_EQ(got, (ServerCount{0, 0}));
        EXPECT_LT(grew, 200u << 20) << "the inflated 60 MB and little more";
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    }
}

}  // namespace
