// The two documents at a pack's root: written in one fixed shape, read leniently but strictly.
#include <gtest/gtest.h>

#include "core/jsonpull.hpp"
#include "instance/mods_record.hpp"
#include "pack/instance_pack.hpp"

namespace {

using instance_pack::Extras;
using instance_pack::Index;
using instance_pack::PackItem;

// Pins the text form of the two pack documents, Index and Extras: encode's output is compared
// character by character, then decoded and compared with the record it came from. Hand-written
// texts then try the readers alone, where an absent optional key leaves its default and a wrong
// type, a repeated key or trailing text is refused with jsonpull::Error. format_index_of and
// format_extras_of turn that error into an empty optional, so a table of bad texts can be checked
// in one loop.
Index format_full_index() {
    Index index;
    index.formatVersion = 1;
    index.game = "minecraft";
    index.versionId = "2026.12.15";
    // Mixes accented letters with quotes and a backslash: the writer must leave the first as plain
    // UTF-8 and escape the others.
    index.name = "Caf\u00e9 \"m\u00fcde\" \\ pack";
    index.summary = "Exported from Quarven Launcher";
    // The first file fills each field, the second leaves its fields empty. That shows which keys
    // vanish: a missing env is left out, while empty hashes and downloads are still written as {}
    // and [].
    index.files = {{"mods/a.jar",
                    {"0a1b", "ffee"},
                    std::map<std::string, std::string>{{"client", "required"}, {"server", "optional"}},
                    {"https://cdn.modrinth.com/data/AA/versions/BB/a.jar"},
                    1234},
                   {"resourcepacks/r.zip", {}, std::nullopt, {}, 0}};
    // Given with minecraft first, yet written with fabric-loader first: the output is sorted by
    // key, not by insertion.
    index.dependencies = {{"minecraft", "1.20.1"}, {"fabric-loader", "0.15.3"}};
    return index;
}

TEST(PackFormat, AFullIndexIsWrittenInItsOneShapeAndReadsBackEqual) {
    const Index index = format_full_index();
    const std::string text = instance_pack::encode(index);
    // Key order, the two-space indent and the lack of a final newline are all part of the
    // comparison.
    EXPECT_EQ(text, R"({
  "formatVersion": 1,
  "game": "minecraft",
  "versionId": "2026.12.15",
  "name": "Café \"müde\" \\ pack",
  "summary": "Exported from Quarven Launcher",
  "files": [
    {
      "path": "mods/a.jar",
      "hashes": {
        "sha1": "0a1b",
        "sha512": "ffee"
      },
      "env": {
        "client": "required",
        "server": "optional"
      },
      "downloads": [
        "https://cdn.modrinth.com/data/AA/versions/BB/a.jar"
      ],
      "fileSize": 1234
    },
    {
      "path": "resourcepacks/r.zip",
      "hashes": {},
      "downloads": [],
      "fileSize": 0
    }
  ],
  "dependencies": {
    "fabric-loader": "0.15.3",
    "minecraft": "1.20.1"
  }
})");
    EXPECT_EQ(instance_pack::decode_index(text), index);
}

TEST(PackFormat, ExtrasWriteEveryKeyAndReadBackEqual) {
    Extras extras;
    extras.exportVersion = 1;
    extras.launcherVersion = "0.7.32";
    extras.name = "Caf\u00e9";
    extras.mc = "1.20.1";
    extras.fabricLoader = "47.2.0";
    extras.instance = Json{{"loader", "forge"}, {"memoryMb", 4096}};
    extras.builtin = {{"fabric-api", "required", "fabric-api.jar", false}};
    // The second entry has no name, and its key is then left out of the text instead of being
    // written as null.
    extras.added = {{"sodium", "sodium.jar", "Sodium"}, {"cf:42", "other.jar", std::nullopt}};
    // mods stands here twice on purpose: items is a list whose order and repeats survive the round
    // trip.
    extras.items = {PackItem::mods, PackItem::keybinds, PackItem::worlds, PackItem::mods};
    extras.worlds = {"Mundo \u00f1"};
    const std::string text = instance_pack::encode(extras);
    EXPECT_EQ(text, R"({
  "exportVersion": 1,
  "launcherVersion": "0.7.32",
  "name": "Café",
  "mc": "1.20.1",
  "fabricLoader": "47.2.0",
  "instance": {
    "loader": "forge",
    "memoryMb": 4096
  },
  "builtin": [
    {
      "source": "fabric-api",
      "kind": "required",
      "file": "fabric-api.jar",
      "enabled": false
    }
  ],
  "added": [
    {
      "source": "sodium",
      "file": "sodium.jar",
      "name": "Sodium"
    },
    {
      "source": "cf:42",
      "file": "other.jar"
    }
  ],
  "items": [
    "mods",
    "keybinds",
    "worlds",
    "mods"
  ],
  "worlds": [
    "Mundo ñ"
  ]
})");
    EXPECT_EQ(instance_pack::decode_extras(text), extras);
    // The instance travels as free JSON in the extras; instance_of is the step that reads it as a
    // typed record.
    EXPECT_EQ(instance_pack::instance_of(extras)->loader, "forge");

    // Even a default record writes its top-level keys, with null for the instance and [] for the
    // lists.
    EXPECT_EQ(instance_pack::encode(Extras{}), R"({
  "exportVersion": 0,
  "launcherVersion": "",
  "name": "",
  "mc": "",
  "fabricLoader": "",
  "instance": null,
  "builtin": [],
  "added": [],
  "items": [],
  "worlds": []
})");
}

// What a text reads as: the record, or why it doesn't read.
std::optional<Index> format_index_of(const std::string& text) {
    // Only the reader's own error becomes nullopt; another kind of exception would escape and fail
    // the test.
    try {
        return instance_pack::decode_index(text);
    } catch (const jsonpull::Error&) {
        return std::nullopt;
    }
}

TEST(PackFormat, TheIndexReaderTakesMissingKeysAndRefusesWrongOnes) {
    // The two keys that the accepted texts share. Texts built on this head can only be refused for
    // what is added after it.
    const std::string head = R"("formatVersion": 1, "game": "minecraft")";
    Index bare;
    bare.formatVersion = 1;
    bare.game = "minecraft";
    EXPECT_EQ(format_index_of("{" + head + "}"), bare);
    // An unknown key is skipped together with its nested value, and white space around the object
    // is allowed, unlike the stray text in the table below.
    EXPECT_EQ(format_index_of("\n {" + head + ", \"unknown\": [{\"deep\": {}}]} \r\n\t"), bare);

    Index two = bare;
    two.formatVersion = 2;
    EXPECT_EQ(format_index_of(R"({"formatVersion": 2, "game": "minecraft"})"), two) << "read; refused later by the import";

    Index deps = bare;
    // The later 1.2 replaces 1.1. This leniency belongs to the dependencies map; a repeated name
    // or path is refused below.
    deps.dependencies = {{"minecraft", "1.2"}};
    EXPECT_EQ(format_index_of("{" + head + R"(, "dependencies": {"minecraft": "1.1", "minecraft": "1.2"}})"), deps)
        << "a key twice in dependencies: the last counts";

    Index only_path = bare;
    // A null env and a null sha1 read the same as absent ones, and an absent fileSize reads as 0.
    only_path.files = {{"mods/a.jar", {}, std::nullopt, {}, 0}};
    EXPECT_EQ(format_index_of("{" + head + R"(, "files": [{"path": "mods/a.jar", "env": null, "hashes": {"sha1": null}}]})"),
              only_path);

    Index no_summary = bare;
    EXPECT_EQ(format_index_of("{" + head + R"(, "summary": null})"), no_summary);

    // null is refused for versionId and files although summary takes it. The number must be a
    // non-negative integer without a fraction, so even 1.0 fails, and 4294967296 is 2^32, one more
    // than 32 unsigned bits can hold.
    const std::string unreadable[] = {
        R"({"formatVersion": 1})",
        R"({"formatVersion": "1", "game": "minecraft"})",
        R"({"formatVersion": -1, "game": "minecraft"})",
        R"({"formatVersion": 1.0, "game": "minecraft"})",
        R"({"formatVersion": 4294967296, "game": "minecraft"})",
        "{" + head + R"(, "name": "a", "name": "b"})",
        "{" + head + R"(, "versionId": null})",
        "{" + head + R"(, "files": null})",
        "{" + head + R"(, "files": [{"hashes": {}}]})",
        "{" + head + R"(, "files": [{"path": "a", "fileSize": 1.5}]})",
        "{" + head + R"(, "files": [{"path": "a", "path": "b"}]})",
        "{" + head + R"(, "dependencies": {"minecraft": 1}})",
        "{" + head + "} x",
        "{" + head + "}{}",
        "[{" + head + "}]",
    };
    for (const std::string& text : unreadable) EXPECT_EQ(format_index_of(text), std::nullopt) << text;
}

std::optional<Extras> format_extras_of(const std::string& text) {
    try {
        return instance_pack::decode_extras(text);
    } catch (const jsonpull::Error&) {
        return std::nullopt;
    }
}

TEST(PackFormat, TheExtrasReaderFailsWholeOnABadElement) {
    // Unlike the index, the extras have no required top-level key, so an empty object is a default
    // record.
    EXPECT_EQ(format_extras_of("{}"), Extras{});
    EXPECT_EQ(instance_pack::instance_of(Extras{}), std::nullopt);
    EXPECT_EQ(format_extras_of(R"({"instance": null})"), Extras{});

    const auto added = format_extras_of(R"({"added": [{"source": "s", "file": "f.jar"}], "items": ["quarven", "configs"]})");
    ASSERT_TRUE(added);
    EXPECT_EQ(added->added, (std::vector<instance_pack::AddedMod>{{"s", "f.jar", std::nullopt}}));
    EXPECT_EQ(added->items, (std::vector<PackItem>{PackItem::quarven, PackItem::configs}));

    // One bad element voids the whole record: the first text has a valid item and a valid
    // instance, yet the unknown item iris fails it all. Item names are case-sensitive, a builtin
    // entry needs its enabled key, and a repeated key is refused even when both values agree.
    const char* unreadable[] = {
        R"({"items": ["mods", "iris"], "instance": {"loader": "fabric"}})",
        R"({"items": ["Mods"]})",
        R"({"builtin": [{"source": "s", "kind": "required", "file": "f.jar"}]})",
        R"({"added": [{"source": "s"}]})",
        R"({"added": [{"source": "s", "file": "f.jar", "name": 1}]})",
        R"({"worlds": [null]})",
        R"({"exportVersion": 1, "exportVersion": 1})",
        R"({"name": null})",
    };
    for (const char* text : unreadable) EXPECT_EQ(format_extras_of(text), std::nullopt) << text;

    // Extras.instance as a record: only an object of that shape.
    for (const char* instance : {R"(5)", R"("x")", R"([])", R"({"mods": null})", R"({"memoryMb": -1})"}) {
        // Setting the field directly goes round decode_extras, so what is tested is instance_of's
        // own check, which answers nullopt for a bad shape and doesn't throw.
        Extras e;
        e.instance = Json::parse(instance);
        EXPECT_EQ(instance_pack::instance_of(e), std::nullopt) << instance;
    }
}

}  // namespace
