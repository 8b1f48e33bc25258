// Merging a source's options.txt and servers.dat into an instance's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/nbt.hpp"
#include "pack/instance_import_merge.hpp"
#include "support/nbt_writer.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using instance_import::Item;
using instance_import::Outcome;

// Addresses of a list of 1,000 servers the read just takes.
constexpr std::size_t NEAR_IP_BYTES = 38'000;

// A gzipped servers.dat of 1,000 servers whose addresses are `ip_bytes` long, each its own.
std::string servers_of_ips(std::size_t ip_bytes) {
    nbtw::Writer list;
    list.compound("").list("servers", nbtw::COMPOUND, 1000);
    std::string ip(ip_bytes, 'a');
    for (int i = 0; i < 1000; ++i) {
        fmt::format_to(ip.begin(), "{:04}", i);
        list.string("name", "n").string("ip", ip).end();
    }
    return nbtw::gzip(list.end().bytes());
}

struct BudgetAnswers {
    std::string count;   // "{count} {present}" of the big list counted against itself
    std::string merged;  // merging it into the small one: the failure's sentence
    std::string into;    // merging the small one into it
};

// What the count and the two merges of a big list answer, each growing memory by less than
// 100 MiB.
void expect_within_budget(const std::string& big, const std::string& small, const BudgetAnswers& want) {
    const std::pair<std::function<std::string()>, std::string> runs[] = {
        {[&] {
             const auto counted = instance_import::count_servers(big, big);
             return fmt::format("{} {}", counted.count, counted.present);
         },
         want.count},
        {[&] { return testkit::failure_of([&] { instance_import::merge_servers(big, small); }); }, want.merged},
        {[&] { return testkit::failure_of([&] { instance_import::merge_servers(small, big); }); }, want.into},
    };
    for (const auto& [run, expected] : runs) {
        std::string got;
        const std::uint64_t grew = testkit::peak_growth([&] { got = run(); });
        EXPECT_EQ(got, expected);
        EXPECT_LT(grew, 100u << 20) << expected;
    }
}

// A target options.txt with `keys` distinct keys, "version" among them; o1 holds `o1`.
std::string merge_keys(int keys, const std::string& o1 = "0") {
    std::string out = "version:3465\n";
    for (int i = 1; i < keys; ++i) out += "o" + std::to_string(i) + ":" + (i == 1 ? o1 : "0") + "\n";
    return out;
}

struct MergeOptionsCase {
    const char* name;
    std::string target;
    std::string source;
    bool options;
    bool keybinds;
    std::string text;
    std::uint32_t option_count;
    std::uint32_t keybind_count;
};

TEST(ImportMerge, OptionsTakeRuleCountsAndVersionLine) {
    const std::vector<MergeOptionsCase> cases = {
        {"29 keys aren't complete: a key the target lacks is taken", merge_keys(29), "newKey:1\n", true, false,
         merge_keys(29) + "newKey:1\n", 1, 0},
        {"30 keys are complete: only keys the target has are taken", merge_keys(30), "newKey:1\no1:9\n", true, false,
         merge_keys(30, "9"), 1, 0},
        {"30 keys without version aren't complete", merge_keys(31).substr(13), "newKey:1\n", true, false,
         merge_keys(31).substr(13) + "newKey:1\n", 1, 0},
        {"options alone leave key bindings", "", "key_key.jump:key.keyboard.space\nfov:0.5\n", true, false,
         "fov:0.5\n", 1, 0},
        {"key bindings alone leave options", "", "key_key.jump:key.keyboard.space\nfov:0.5\n", false, true,
         "key_key.jump:key.keyboard.space\n", 0, 1},
        {"both, a key given twice counting twice", "fov:0\n", "fov:0.5\nkey_key.jump:x\nfov:0.7\n", true, true,
         "fov:0.7\nkey_key.jump:x\n", 2, 1},
        {"the never-taken keys", "version:3000\n",
         "lastServer:a\ntutorialStep:none\nresourcePacks:nope\nincompatibleResourcePacks:[]\nversion:4000\ngamma:1\n",
         true, true, "version:3000\ngamma:1\n", 1, 0},
        {"version: the lower of two with options", "version:3000\n", "version:2000\n", true, false, "version:2000\n",
         0, 0},
        {"version: the target's with key bindings alone", "version:3000\n", "version:2000\n", false, true,
         "version:3000\n", 0, 0},
        {"version: the source's when the target has none", "fov:1\n", "version:2000\n", false, true,
         "version:2000\nfov:1\n", 0, 0},
        {"version: no line when neither has one", "fov:1\n", "gamma:1\n", true, false, "fov:1\ngamma:1\n", 1, 0},
        {"CRLF input", "version:3000\r\nfov:0\r\nnot an option\r\n", "fov:1\r\ngamma:2\r\n", true, false,
         "version:3000\nfov:1\nnot an option\ngamma:2\n", 2, 0},
        {"a resourcePacks line appended", "version:3000\nfov:0\n", "resourcePacks:[\"vanilla\"]\n", true, false,
         "version:3000\nfov:0\nresourcePacks:[\"vanilla\"]\n", 0, 0},
        {"packs untouched without options", "resourcePacks:[\"a\"]\n", "resourcePacks:[\"vanilla\"]\n", false, true,
         "resourcePacks:[\"a\"]\n", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto merged = instance_import::merge_options(c.target, c.source, c.options, c.keybinds);
        EXPECT_EQ(merged.text, c.text);
        EXPECT_EQ(merged.options, c.option_count);
        EXPECT_EQ(merged.keybinds, c.keybind_count);
    }
}

TEST(ImportMerge, OptionsRenamePacksAndKeepForeignBytes) {
    const fs::path packs = testkit::temp_root() / "resourcepacks";
    testkit::write_file(packs / "A (imported).zip", "a");
    const Outcome outcome{{{Item::resourcePacks, "A.zip"}, "A (imported).zip"}};
    // Lines the import doesn't take keep their bytes, also when they aren't UTF-8.
    const std::string target = "version:3000\nlang:\xff\xfe\nresourcePacks:[\"old\"]\nincompatibleResourcePacks:[\"x\"]\n";
    const auto merged = instance_import::merge_options(
        target, "resourcePacks:[\"vanilla\",\"file/A.zip\",\"file/B.zip\"]\nincompatibleResourcePacks:[]\n", true,
        false, outcome, packs);
    EXPECT_EQ(merged.text, "version:3000\nlang:\xff\xfe\nresourcePacks:[\"vanilla\",\"file/A (imported).zip\"]\n"
                           "incompatibleResourcePacks:[\"x\"]\n");
}

TEST(ImportMerge, PickPacks) {
    const fs::path packs = testkit::temp_root() / "game" / "resourcepacks";
    testkit::write_file(packs / "A (imported).zip", "a");
    testkit::write_file(packs / "C.zip", "c");
    testkit::write_file(packs / "Q\"1.zip", "q");
    testkit::write_file(packs.parent_path() / "x", "outside the packs folder");
    const Outcome outcome{{{Item::resourcePacks, "A.zip"}, "A (imported).zip"},
                          {{Item::resourcePacks, "C.zip"}, std::nullopt},
                          {{Item::shaderPacks, "B.zip"}, "B.zip"}};
    const auto pick = [&](std::string_view value) { return instance_import::pick_packs(value, outcome, packs); };

    EXPECT_EQ(pick(R"(  ["vanilla", "file/A.zip", "file/B.zip", "file/../x", "file/C.zip"] )"),
              R"(["vanilla","file/A (imported).zip","file/C.zip"])");
    // A quote is no part of a plain file name, but a built-in id keeps it, escaped.
    EXPECT_EQ(pick(R"(["file/Q\"1.zip","fab\"ric\u00e9"])"), "[\"fab\\\"ric\u00e9\"]");
    EXPECT_EQ(pick("[]"), "[]");
    for (const char* odd : {R"({"a":1})", R"(["a",1])", "file/A.zip", "", "[\"a\""}) {
        SCOPED_TRACE(odd);
        EXPECT_EQ(pick(odd), std::nullopt);
    }
}

TEST(ImportMerge, SetOption) {
    EXPECT_EQ(instance_import::set_option("a:1\r\nresourcePacks:[]\r\nresourcePacks:[1]", "[\"x\"]"),
              "a:1\nresourcePacks:[\"x\"]\nresourcePacks:[1]\n");
    EXPECT_EQ(instance_import::set_option("a:1", "[]"), "a:1\nresourcePacks:[]\n");
    EXPECT_EQ(instance_import::set_option("", "[]"), "resourcePacks:[]\n");
}

// --- servers.dat

instance_import::MergedServers merge_servers_of(const std::vector<nbtw::Server>& source,
                                                std::optional<std::string> target) {
    const std::string from = nbtw::servers_dat(source);
    return target ? instance_import::merge_servers(from, *target) : instance_import::merge_servers(from, std::nullopt);
}

TEST(ImportMerge, ServersAddedByAddressKeepingEveryField) {
    const nbtw::Server keep_a{.name = "Old", .ip = "old.example", .icon = "iconA"};
    const nbtw::Server no_address{.name = "Nameless", .ip = ""};
    const nbtw::Server hidden_target{.name = "Hidden", .ip = "shared.example", .hidden = 1};
    const nbtw::Server lobby{.name = "Lobby", .ip = " Lobby ", .icon = "iVBOR", .acceptTextures = 1};
    const nbtw::Server lobby_again{.name = "Again", .ip = "lobby.:25565"};
    const nbtw::Server hidden_source{.name = "Secret", .ip = "secret.example", .hidden = 1};
    const nbtw::Server old_again{.name = "Dup", .ip = "OLD.example"};
    const nbtw::Server shared{.name = "Shared", .ip = "shared.example", .acceptTextures = 0};

    const auto merged = merge_servers_of({lobby, lobby_again, hidden_source, old_again, shared},
                                         nbtw::servers_dat({keep_a, no_address, hidden_target}));
    EXPECT_EQ(merged.added, 2U);
    EXPECT_EQ(merged.skipped, 2U);
    // Byte for byte what the game writes for the whole list: target entries first, untouched.
    EXPECT_EQ(merged.bytes, nbtw::servers_dat({keep_a, no_address, hidden_target, lobby, shared}));
}

TEST(ImportMerge, ServersIntoMissingDamagedOrOddTargets) {
    const nbtw::Server one{.name = "One", .ip = "one.example"};
    const std::string alone = nbtw::servers_dat({one});
    EXPECT_EQ(merge_servers_of({one}, std::nullopt).bytes, alone);
    EXPECT_EQ(merge_servers_of({one}, std::string("not nbt at all")).bytes, alone);

    nbtw::Writer strings;
    strings.compound("").list("servers", nbtw::STRING, 1).str("x").int32("other", 7).end();
    const auto replaced = merge_servers_of({one}, strings.bytes());
    const nbt::Document doc = nbt::read(replaced.bytes);
    const auto* list = std::get_if<nbt::List>(&doc.root.get("servers")->value);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->element, nbt::COMPOUND);
    ASSERT_EQ(list->items.size(), 1U);
    EXPECT_EQ(list->items[0].get("ip")->text(), "one.example");
    EXPECT_NE(doc.root.get("other"), nullptr);

    nbtw::Writer named;
    named.compound("Named").list("servers", nbtw::END, 0).end();
    const auto kept = merge_servers_of({one}, named.bytes());
    EXPECT_EQ(nbt::read(kept.bytes).name, "Named");
    EXPECT_EQ(kept.added, 1U);

    nbtw::Writer no_list;
    no_list.compound("").end();
    EXPECT_EQ(merge_servers_of({one}, no_list.bytes()).bytes, alone);
}

TEST(ImportMerge, DamagedSourceServerList) {
    const auto merge = [] { instance_import::merge_servers("\x0a\x00", nbtw::servers_dat({})); };
    EXPECT_EQ(testkit::failure_of(merge), "The source's server list is damaged");
    EXPECT_GT(testkit::chain_of(merge).size(), std::string("The source's server list is damaged: ").size());
}

// A list past the reader's bounds is not a damaged one: it is neither taken as empty nor
// overwritten, and the merge says why.
TEST(ImportMerge, ListsPastTheBoundsAreNeverTakenForDamaged) {
    const std::string small = nbtw::servers_dat({{.name = "One", .ip = "one.example"}});
    const std::string values = small.substr(0, small.size() - 1) +
                               nbtw::Writer().list("extra", nbtw::BYTE, 300'000).raw(std::string(300'000, '\1')).end().bytes();
    ASSERT_NO_THROW(nbt::read(values, {.values = 400'000}));
    const std::string in = "The source's server list is too big to import";
    const std::string into = "The two server lists are too big to merge, so this instance's list was left as it is";
    EXPECT_EQ(testkit::failure_of([&] { instance_import::merge_servers(values, small); }), in);
    EXPECT_EQ(testkit::failure_of([&] { instance_import::merge_servers(small, values); }), into);

    // 1,000 servers whose addresses are 65,535 bytes each: 65 MB of text in some 70 KB of gzip.
    // What the scan and the merge make of it counts against the read's own budget.
    const std::string texts = servers_of_ips(65'535);
    ASSERT_LT(texts.size(), 200'000u);
    expect_within_budget(texts, small, {"0 0", in, into});
}

// A list the read takes whole, just under its bound: what the scan and the merge copy of it
// (the address keys, the merged file) counts against the same budget, so the count and the
// merges of it stop there instead of holding two or three times what a read may.
TEST(ImportMerge, WhatTheScanAndTheMergeCopyCountsAgainstTheBudget) {
    const std::string near = servers_of_ips(NEAR_IP_BYTES);
    nbt::Budget budget(instance_import::SERVERS_DAT.memory);
    budget.charge(near.size());
    ASSERT_NO_THROW(nbt::read(near, instance_import::SERVERS_DAT, &budget)) << "the read alone takes it";
    const std::string into = "The two server lists are too big to merge, so this instance's list was left as it is";
    // The source's keys are held while the target is read: it counts as listing nothing.
    expect_within_budget(near, nbtw::servers_dat({{.name = "One", .ip = "one.example"}}), {"1000 0", into, into});
}

}  // namespace
