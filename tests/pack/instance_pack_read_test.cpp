// Opening a pack file: its documents within their limits, its overrides, and every refusal
// before anything of it is written.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/errors.hpp"
#include "pack/instance_pack.hpp"
#include "pack/instance_pack_read.hpp"
#include "support/testkit.hpp"
#include "support/zip_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using fixtures::Compression;
using instance_pack::Override;

// Builds zip files, alters their headers where a test needs something an ordinary zip wouldn't
// have, and checks what reading them gives or which sentence refuses them. Reading takes
// modrinth.index.json if it can be unpacked and manifest.json otherwise, turns the manifest into
// the same index form, and lists the overrides as entry number, path and size without unpacking
// them. The helpers it relies on, for picked paths, safe names, skipped names, manifest conversion
// and the choice of loader, are also tested directly with tables of input and expected answer.
const std::string READ_INDEX =
    R"({"formatVersion":1,"game":"minecraft","name":"P","dependencies":{"minecraft":"1.20.1","fabric-loader":"0.15.3"}})";
const std::string READ_NOT_A_PACK =
    "This zip isn't a modpack: it has no modrinth.index.json or manifest.json. Export it from a launcher as a Modrinth "
    "(.mrpack) or CurseForge pack.";

// Writes to the same path unless given another name, so a second call replaces the first pack:
// finish with one before making the next.
fs::path read_zip(const fixtures::ZipEntries& entries, Compression how = Compression::deflated,
                  const std::string& name = "pack.mrpack") {
    const fs::path path = testkit::temp_root() / name;
    fixtures::write_zip(path, entries, how);
    return path;
}

// The sentence reading the pack answers, or "no failure".
std::string read_refusal(const fs::path& path) {
    return testkit::failure_of([&] { instance_pack::read_pack(path); });
}

// The argument is pasted in as raw JSON, so it has to be empty or start with a comma. The spaces
// around the version are there to be trimmed, and of the three files one has the file id 0 and one
// states "required" while the others leave it out.
std::string cf_manifest(const std::string& overrides_member) {
    return R"({"minecraft":{"version":" 1.12.2 ","modLoaders":[{"id":"forge-14.23.5.2860","primary":true}]},)"
           R"("manifestType":"minecraftModpack","name":"ATM","version":"6.1",)"
           R"("files":[{"projectID":1,"fileID":2},{"projectID":3,"fileID":0},{"projectID":5,"fileID":6,"required":false}])" +
           overrides_member + "}";
}

TEST(PackRead, AModrinthPackListsOverridesThenClientOverrides) {
    for (const auto how : {Compression::stored, Compression::deflated}) {
        // The overrides are numbered by their place in the zip, counted from 0, with other entries
        // counted too. The client's folder stands first here so that the order of the result can't
        // come from the order of the zip.
        const fs::path path = read_zip({{"client-overrides/config/a.txt", "client"},
                                        {"modrinth.index.json", READ_INDEX},
                                        {"overrides/config/a.txt", "both"},
                                        {"docs/readme.txt", "elsewhere"},
                                        {"overrides/mods/x.jar", "jar"},
                                        {"quarven.json", R"({"name":"Mine","items":["mods"]})"}},
                                       how);
        const auto pack = instance_pack::read_pack(path);
        // Shared overrides first, the client's last, although those are entry 0. Unpacked in this
        // order, the client's config/a.txt replaces the shared one. The last number is the
        // unpacked size: 4 for "both", 6 for "client".
        EXPECT_EQ(pack.overrides, (std::vector<Override>{{2, "config/a.txt", 4}, {4, "mods/x.jar", 3}, {0, "config/a.txt", 6}}));
        EXPECT_EQ(pack.index.name, "P");
        EXPECT_EQ(pack.curseforge_files, std::nullopt);
        ASSERT_TRUE(pack.extras);
        EXPECT_EQ(pack.extras->name, "Mine");
        EXPECT_EQ(pack.size, fs::file_size(path));
    }
}

TEST(PackRead, ACurseForgePackUnpacksTheFolderItsManifestNames) {
    const fs::path zip = testkit::temp_root() / "cf.zip";
    // Each pair is a piece of manifest and either the folder it leads to, ending in a slash, or
    // the refusal. Outer spaces and closing slashes are trimmed, and null or no key means
    // "overrides/". A value with nothing left after trimming is refused and doesn't fall back to
    // that default.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"(,"overrides":"config/")", "config/"},
        {R"(,"overrides":" config// ")", "config/"},
        {R"(,"overrides":null)", "overrides/"},
        {"", "overrides/"},
        {R"(,"overrides":"../x")", "The pack names an unsafe overrides folder. It wasn't imported."},
        {R"(,"overrides":"/")", "The pack names an unsafe overrides folder. It wasn't imported."},
        {R"(,"overrides":"  ")", "The pack names an unsafe overrides folder. It wasn't imported."},
    };
    for (const auto& [member, expected] : cases) {
        fixtures::write_zip(zip, {{"manifest.json", cf_manifest(member)},
                                  {"config/a.cfg", "a"},
                                  {"overrides/b.txt", "bb"},
                                  {"quarven.json", "{\"mc\":\"1.12.2\"}"}});
        // A folder ends in a slash and a refusal in a full stop, which is how the two kinds of
        // case are told apart.
        if (!expected.ends_with("/")) {
            EXPECT_EQ(read_refusal(zip), expected) << member;
            continue;
        }
        const auto pack = instance_pack::read_pack(zip);
        const std::vector<Override> want =
            expected == "config/" ? std::vector<Override>{{1, "a.cfg", 1}} : std::vector<Override>{{2, "b.txt", 2}};
        EXPECT_EQ(pack.overrides, want) << member;
        ASSERT_TRUE(pack.curseforge_files) << member;
        // The file with id 0 is dropped, and a file that doesn't say whether it is required counts
        // as required.
        EXPECT_EQ(*pack.curseforge_files,
                  (std::vector<instance_pack::CfManifestFile>{{1, 2, true}, {5, 6, false}}));
        // The loader id is split at its dash: "forge-14.23.5.2860" becomes the dependency forge
        // with version 14.23.5.2860.
        EXPECT_EQ(pack.index.dependencies, (std::map<std::string, std::string>{{"forge", "14.23.5.2860"}, {"minecraft", "1.12.2"}}));
        EXPECT_EQ(pack.index.name, "ATM");
        EXPECT_EQ(pack.index.versionId, "6.1");
        // The files of a CurseForge pack are kept in their own list, since the manifest gives ids
        // and no paths.
        EXPECT_TRUE(pack.index.files.empty());
        ASSERT_TRUE(pack.extras);
        EXPECT_EQ(pack.extras->mc, "1.12.2");
    }
}

TEST(PackRead, ManifestsOfOtherFormatsOrWithoutTheirKeysAreRefused) {
    const fs::path zip = testkit::temp_root() / "cf.zip";
    // The manifest type may be absent or empty but is otherwise compared with its case. A file
    // needs its fileID but not its projectID. The columns count from 1: the missing `minecraft` is
    // reported at the closing brace of {"files":[]}, its 12th character, and the duplicate key at
    // the opening quote of the second "name", the 28th.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"minecraft":{},"files":[{"fileID":1}]})", "no failure"},
        {R"({"manifestType":"","minecraft":{}})", "no failure"},
        {R"({"manifestType":"MinecraftModpack","minecraft":{}})", "This pack is for a format this launcher doesn't know."},
        {R"({"files":[]})", "The pack's manifest.json is damaged: missing key `minecraft` at line 1 column 12"},
        {R"({"minecraft":{},"files":[{"projectID":1}]})", "The pack's manifest.json is damaged: missing key `fileID` at line 1 column 40"},
        {R"({"minecraft":{},"name":"a","name":"b"})", "The pack's manifest.json is damaged: duplicate key `name` at line 1 column 28"},
    };
    for (const auto& [manifest, expected] : cases) {
        fixtures::write_zip(zip, {{"manifest.json", manifest}});
        EXPECT_EQ(read_refusal(zip), expected) << manifest;
    }
}

TEST(PackRead, TheIndexDecidesTheKindAndAnUnreadableOneFallsThrough) {
    // Both documents: a Modrinth pack; the broken manifest is never read.
    EXPECT_EQ(read_refusal(read_zip({{"manifest.json", "{"}, {"modrinth.index.json", READ_INDEX}})), "no failure");

    for (const bool with_manifest : {true, false}) {
        // The index is entry 0 and a.txt entry 1 with or without the manifest, which goes last, so
        // the expected override number holds.
        fixtures::ZipEntries entries = {{"modrinth.index.json", READ_INDEX}, {"overrides/a.txt", "a"}};
        if (with_manifest) entries.push_back({"manifest.json", cf_manifest("")});
        const fs::path path = read_zip(entries, Compression::stored);
        // The entry is still listed but can't be unpacked, and that counts as having no index.
        // With a manifest the pack is read as a CurseForge one; without, it is no modpack at all.
        fixtures::set_method(path, "modrinth.index.json", 1);  // "shrunk": no reader knows it now
        if (with_manifest) {
            const auto pack = instance_pack::read_pack(path);
            EXPECT_TRUE(pack.curseforge_files);
            EXPECT_EQ(pack.overrides, (std::vector<Override>{{1, "a.txt", 1}}));
        } else {
            EXPECT_EQ(read_refusal(path), READ_NOT_A_PACK);
        }
    }
    EXPECT_EQ(read_refusal(read_zip({{"overrides/a.txt", "a"}})), READ_NOT_A_PACK);

    // In turn: an unknown format version, a game name in the wrong case, a missing key, and a file
    // whose path climbs out. That last one is refused on reading, before any download or unpacking
    // could use the path.
    const std::pair<std::string, std::string> formats[] = {
        {R"({"formatVersion":2,"game":"minecraft"})", "This pack is for a format this launcher doesn't know."},
        {R"({"formatVersion":1,"game":"Minecraft"})", "This pack is for a format this launcher doesn't know."},
        {R"({"formatVersion":1})", "The pack's modrinth.index.json is damaged: missing key `game` at line 1 column 19"},
        {R"({"formatVersion":1,"game":"minecraft","files":[{"path":"../x"}]})",
         "The pack wants to put a file at an unsafe place (../x). It wasn't imported."},
    };
    for (const auto& [index, expected] : formats) EXPECT_EQ(read_refusal(read_zip({{"modrinth.index.json", index}})), expected);
}

TEST(PackRead, TheIndexIsReadAsUtf8WithinItsLimit) {
    // The byte 0xff can't occur in UTF-8. The rest is a valid index, so the encoding alone is to
    // blame.
    EXPECT_EQ(read_refusal(read_zip({{"modrinth.index.json", "{\"formatVersion\":1,\"game\":\"minecraft\",\"name\":\"\xff\"}"}})),
              "modrinth.index.json can't be read: it isn't UTF-8 text");

    const fs::path declared = read_zip({{"modrinth.index.json", READ_INDEX}});
    // Claims 33 MiB for a tiny document: the declared size is enough for a refusal.
    fixtures::set_declared_size(declared, "modrinth.index.json", 33u << 20);
    EXPECT_EQ(read_refusal(declared), "modrinth.index.json is far too big");

    // A header that understates what the entry inflates to: counted as it inflates.
    const std::string huge = READ_INDEX + std::string(40u << 20, ' ');
    // 40 MiB of spaces is still valid JSON after the index, so the length is the only thing wrong
    // with it.
    const fs::path bomb = read_zip({{"modrinth.index.json", huge}});
    fixtures::set_declared_size(bomb, "modrinth.index.json", 1024);
    // Spaces shrink so well that the zip stays below 1 MiB, which shows that the size of the pack
    // file itself gives no warning.
    EXPECT_LT(fs::file_size(bomb), 1u << 20);
    EXPECT_EQ(read_refusal(bomb), "modrinth.index.json is far too big");

    // A damaged quarven.json reads as none; one that can't be read at all stops the read.
    EXPECT_FALSE(instance_pack::read_pack(read_zip({{"modrinth.index.json", READ_INDEX}, {"quarven.json", R"({"items":["iris"]})"}}))
                     .extras);
    // 0xc3 opens a two-byte character, but a plain quote follows. So bad content in this optional
    // document costs just the extras, while bad encoding costs the pack.
    EXPECT_EQ(read_refusal(read_zip({{"modrinth.index.json", READ_INDEX}, {"quarven.json", "\"\xc3\""}})),
              "quarven.json can't be read: it isn't UTF-8 text");
}

TEST(PackRead, LinksAmongTheOverridesAreRefused) {
    const fs::path path = read_zip({{"modrinth.index.json", READ_INDEX},
                                    {"docs/link", "/etc/passwd"},
                                    {"overrides/dos.txt", "made on DOS"},
                                    {"overrides/mods/link.jar", "../../x"}});
    // In a Unix mode, octal 0120000 marks a symbolic link; the entry's content is then the link's
    // target.
    fixtures::set_unix_mode(path, "docs/link", 0120777);
    // The same bits, placed in the upper half of the attributes where a Unix zip keeps its mode.
    // The entry says it was made on DOS, so they aren't taken as a mode and the file is an
    // ordinary one.
    fixtures::set_dos_attributes(path, "overrides/dos.txt", 0120777u << 16);
    EXPECT_EQ(read_refusal(path), "no failure") << "a link outside the overrides is never looked at";
    fixtures::set_unix_mode(path, "overrides/mods/link.jar", 0120777);
    EXPECT_EQ(read_refusal(path), "The pack has a link in it (overrides/mods/link.jar). It wasn't imported.");

    // An ordinary file again, with the same content: the mode decides what is a link, not a text
    // that looks like a path. The sizes below are the lengths of the texts, 11 and 7.
    fixtures::set_unix_mode(path, "overrides/mods/link.jar", 0100644);
    EXPECT_EQ(instance_pack::read_pack(path).overrides,
              (std::vector<Override>{{2, "dos.txt", 11}, {3, "mods/link.jar", 7}}));
}

TEST(PackRead, OverrideNamesAddNothingAreUnsafeOrAreSkipped) {
    // Folder entries add nothing, and "overrides\x" isn't under "overrides/" because its separator
    // is a backslash. Logs, the lock file and the launcher's own files are left out without a
    // refusal. What remains are entries 6 and 8: Session.lock differs in case from the skipped
    // name, and a logs folder below config isn't the top-level one.
    const fs::path kept = read_zip({{"modrinth.index.json", READ_INDEX},
                                    {"overrides/", ""},
                                    {"overrides/sub/", ""},
                                    {"overrides\\x", "x"},
                                    {"overrides/logs/latest.log", "log"},
                                    {"overrides/saves/w/session.lock", "lock"},
                                    {"overrides/saves/w/Session.lock", "Lock"},
                                    {"overrides/.quarven-mods.json", "{}"},
                                    {"client-overrides/config/logs/a.txt", "a"}});
    EXPECT_EQ(instance_pack::read_pack(kept).overrides,
              (std::vector<Override>{{6, "saves/w/Session.lock", 4}, {8, "config/logs/a.txt", 1}}));

    // Unlike the skipped names above, one of these refuses the whole pack, and the sentence gives
    // the entry's full name, prefix included. The client's folder is held to the same rule.
    for (const std::string name : {"overrides/a\\b", "overrides/../x", "overrides//x", "client-overrides/CON.txt", "overrides/a:b"})
        EXPECT_EQ(read_refusal(read_zip({{"modrinth.index.json", READ_INDEX}, {name, "x"}})),
                  fmt::format("The pack wants to put a file at an unsafe place ({}). It wasn't imported.", name));
}

fixtures::RawEntry read_raw_index() {
    return {"modrinth.index.json", READ_INDEX, std::nullopt};
}

TEST(PackRead, AtMostHalfAMillionEntries) {
    const fs::path path = testkit::temp_root() / "many.zip";
    // The index is entry 0 and counts too, so the first round has it and 499,999 others and is
    // exactly at the limit.
    for (const std::uint64_t count : {std::uint64_t{500'000}, std::uint64_t{500'001}}) {
        // Entries are made from their number one at a time, in place of a list of half a million.
        // The hexadecimal number keeps the names distinct, and the "e/" folder keeps them out of
        // the overrides.
        fixtures::write_raw_zip(path, count, [](std::uint64_t i) {
            return i == 0 ? read_raw_index() : fixtures::RawEntry{fmt::format("e/{:x}", i), "", std::nullopt};
        });
        EXPECT_EQ(read_refusal(path), count == 500'000 ? "no failure" : "The pack has far too many files.") << count;
    }
}

TEST(PackRead, AtMost64GiBOfOverridesByTheirDeclaredSizes) {
    // 64 shifted left by 30 bits is 64 GiB in bytes, which needs the 64-bit type.
    constexpr std::uint64_t LIMIT = std::uint64_t{64} << 30;
    const fs::path path = testkit::temp_root() / "big.zip";
    for (const std::uint64_t last : {std::uint64_t{1}, std::uint64_t{2}}) {
        // The entries are empty and merely declare their sizes, so the file stays small. LIMIT - 1
        // plus 1 is exactly the limit and passes; plus 2 is one byte over. The file under docs
        // declares the full limit by itself and changes nothing, as it isn't an override.
        fixtures::write_raw_zip(path, {read_raw_index(),
                                       {"overrides/world.bin", "", LIMIT - 1},
                                       {"docs/outside.bin", "", LIMIT},
                                       {"overrides/last.bin", "", last}});
        if (last == 1) {
            EXPECT_EQ(instance_pack::read_pack(path).overrides,
                      (std::vector<Override>{{1, "world.bin", LIMIT - 1}, {3, "last.bin", 1}}));
        } else {
            EXPECT_EQ(read_refusal(path), "The pack would unpack to far too much data.");
        }
    }
}

TEST(PackRead, FilesThatArentPacks) {
    const fs::path root = testkit::temp_root();
    testkit::write_file(root / "text.zip", "not a zip");
    // A file that opens but isn't a zip gets its own sentence, apart from one that can't be
    // opened.
    EXPECT_EQ(read_refusal(root / "text.zip"), "That isn't a zip file.");
    EXPECT_EQ(read_refusal(root / "gone.zip"), "Couldn't open the file: A file or folder isn't there anymore");
}

TEST(PackRead, PickedPaths) {
    const fs::path root = testkit::temp_root();
    // The content isn't a zip, and picking doesn't mind: it judges the path and whether a file is
    // there, and leaves the content to the reading.
    testkit::write_file(root / "a.MRPACK", "x");
    testkit::write_file(root / "b.zip", "x");
    fs::create_directories(root / "folder.zip");
    fs::create_symlink(root / "b.zip", root / "link.zip");
    // The ending is checked in any case, and a relative path is refused like a wrong ending. A
    // link to a file is accepted, while a folder with the right ending counts as no file. The last
    // path has a zero byte after "b.zip": it ends in ".zip", but the system would stop at that
    // byte and find b.zip, so it has to be refused as it stands.
    const std::pair<std::string, std::string> cases[] = {
        {"", "Pick a .zip or .mrpack file."},
        {".zip", "Pick a .zip or .mrpack file."},
        {"b.zip", "Pick a .zip or .mrpack file."},
        {(root / "a.txt").string(), "Pick a .zip or .mrpack file."},
        {(root / "a.MRPACK").string(), "no failure"},
        {(root / "b.zip").string(), "no failure"},
        {(root / "link.zip").string(), "no failure"},
        {(root / "gone.zip").string(), "That file isn't there anymore."},
        {(root / "folder.zip").string(), "That file isn't there anymore."},
        {(root / "b.zip").string() + std::string(1, '\0') + ".zip", "That file isn't there anymore."},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(testkit::failure_of([&] { instance_pack::pack_path(text); }), expected) << text;
    EXPECT_EQ(instance_pack::pack_path((root / "a.MRPACK").string()), root / "a.MRPACK");
}

TEST(PackRead, SafeRelativePaths) {
    const std::string long_segment(256, 'a');
    // Five parts, each within the limit for a single name, so the total length alone is tested: 4
    // × 200 letters, 4 slashes and 221 letters make 1025 bytes. Without its first letter it has
    // 1024 and is accepted.
    const std::string longest_path = std::string(200, 'a') + "/" + std::string(200, 'b') + "/" + std::string(200, 'c') + "/" +
                                     std::string(200, 'd') + "/" + std::string(221, 'e');
    ASSERT_EQ(longest_path.size(), 1025u);
    // Names that Windows reserves for devices are refused in any case and with an ending too,
    // since "CON.jar" still means the device. The reserved word has to be the whole part before
    // the dot, so console.txt, con_a.jar and com10.txt pass; in "con .txt" the space doesn't help.
    // Parts that start with a space or end in a space or dot are refused, as are empty parts, "."
    // and "..", backslashes, colons, stars and control characters. A single name may have 255
    // bytes but not 256.
    const std::pair<std::string, bool> cases[] = {
        {"mods/a.jar", true},           {"con_a.jar", true},          {"console.txt", true},
        {"a.con", true},                {".con", true},               {"com10.txt", true},
        {"config/caf\u00e9.toml", true}, {std::string(255, 'a'), true}, {longest_path.substr(1), true},
        {"CON.jar", false},             {"aux", false},               {"Aux", false},
        {"lpt1.log", false},            {"com0", false},              {"con .txt", false},
        {"World.", false},              {" lead", false},             {"trail ", false},
        {"a//b", false},                {"a/", false},                {"/a", false},
        {"", false},                    {"a\\b", false},              {"a:b", false},
        {"..", false},                  {"a/../b", false},            {"./a", false},
        {"a/\x01", false},              {"a/*", false},               {long_segment, false},
        {longest_path, false},
    };
    // A good path comes back unchanged, a bad one as nothing; no repaired version is offered.
    for (const auto& [path, safe] : cases)
        EXPECT_EQ(instance_pack::safe_rel(path), safe ? std::optional<std::string>(path) : std::nullopt) << path;
}

TEST(PackRead, PathsNeverWritten) {
    // The names at the top of the instance are compared in any case, and only there, so
    // config/logs/a.txt is written. Case matters for the ".quarven" prefix: ".quarvenx" is caught
    // and ".Quarven-x" isn't, though .QUARVEN-MODS.json is. It matters for session.lock too, which
    // is caught in a world's folder as well. An empty path counts as never written.
    const std::pair<std::string, bool> cases[] = {
        {"Logs/latest.log", true},       {"LOGS", true},         {".quarven-packs.json", true},
        {".QUARVEN-MODS.json", true},    {".quarvenx", true},    {"saves/world/session.lock", true},
        {"", true},                      {"instance.JSON", true}, {".fabric/x", true},
        {"crash-reports/c.txt", true},   {"import-backups/a", true}, {"usercache.json", true},
        {"launcher_profiles.json", true}, {"launcher_accounts.json", true}, {".quarven-importing", true},
        {"config/logs/a.txt", false},    {"saves/world/Session.lock", false}, {".Quarven-x", false},
        {"mods/a.jar", false},           {"options.txt", false},
    };
    for (const auto& [path, never] : cases) EXPECT_EQ(instance_pack::never_written(path), never) << path;
}

// Name and version have spaces around them to show that the conversion passes both on untrimmed,
// unlike the Minecraft version.
instance_pack::CfManifest read_manifest(std::string mc, std::vector<instance_pack::CfModLoader> loaders) {
    instance_pack::CfManifest m;
    m.minecraft.version = std::move(mc);
    m.minecraft.modLoaders = std::move(loaders);
    m.name = " Name ";
    m.version = " 1.0 ";
    return m;
}

TEST(PackRead, ManifestsBecomeIndexes) {
    using Deps = std::map<std::string, std::string>;
    // The primary loader wins over an earlier one, and without a primary the first is taken.
    // NeoForge for Minecraft 1.20.1 gets "1.20.1-" put before its version unless that is already
    // there; for 1.20.2 it doesn't. Loader names are trimmed and matched in any case. An unknown
    // primary loader gives no loader at all, even with forge listed after it, and so does an id
    // with no dash or nothing behind it.
    const std::pair<instance_pack::CfManifest, Deps> cases[] = {
        {read_manifest("1.20.1", {{"forge-47.2.0", false}, {"neoforge-47.1.106", true}}),
         {{"minecraft", "1.20.1"}, {"neoforge", "1.20.1-47.1.106"}}},
        {read_manifest("1.20.1", {{"neoforge-1.20.1-47.1.106", true}}), {{"minecraft", "1.20.1"}, {"neoforge", "1.20.1-47.1.106"}}},
        {read_manifest(" 1.20.2 ", {{"neoforge-47.1.106", true}}), {{"minecraft", "1.20.2"}, {"neoforge", "47.1.106"}}},
        {read_manifest("1.20.4", {{" Fabric-0.15.3 ", false}, {"quilt-0.2", false}}),
         {{"minecraft", "1.20.4"}, {"fabric-loader", "0.15.3"}}},
        {read_manifest("1.19", {{"QUILT-0.19.0-beta", false}}), {{"minecraft", "1.19"}, {"quilt-loader", "0.19.0-beta"}}},
        {read_manifest("1.12.2", {{"liteloader-1.2", true}, {"forge-14", false}}), {{"minecraft", "1.12.2"}}},
        {read_manifest("1.12.2", {{"forge", false}}), {{"minecraft", "1.12.2"}}},
        {read_manifest("1.12.2", {{"forge-", false}}), {{"minecraft", "1.12.2"}}},
        {read_manifest("", {}), {{"minecraft", ""}}},
    };
    for (const auto& [manifest, deps] : cases) {
        const auto index = instance_pack::index_of_manifest(manifest);
        EXPECT_EQ(index.dependencies, deps) << manifest.minecraft.version;
        EXPECT_EQ(index.formatVersion, 1u);
        EXPECT_EQ(index.game, "minecraft");
        EXPECT_EQ(index.name, " Name ");
        EXPECT_EQ(index.versionId, " 1.0 ");
        EXPECT_FALSE(index.summary);
    }
}

TEST(PackRead, TheLoaderOfAPack) {
    using Deps = std::map<std::string, std::string>;
    using Loader = std::pair<std::string, std::optional<std::string>>;
    // Forge comes before NeoForge and Fabric before Quilt when a pack names both. The "1.20.1-"
    // prefix is added to NeoForge if the pack says it is for 1.20.1, but not if it names no
    // Minecraft version. Versions are trimmed. An empty loader version stays an empty text, which
    // differs from vanilla, where there is none.
    const std::pair<Deps, Loader> cases[] = {
        {{{"minecraft", "1.20.1"}, {"forge", "47.2.0"}, {"neoforge", "47.1.3"}}, {"forge", "47.2.0"}},
        {{{"minecraft", "1.20.1"}, {"neoforge", "47.1.3"}}, {"neoforge", "1.20.1-47.1.3"}},
        {{{"minecraft", "1.20.1"}, {"neoforge", "1.20.1-47.1.3"}}, {"neoforge", "1.20.1-47.1.3"}},
        {{{"neoforge", "47.1.3"}}, {"neoforge", "47.1.3"}},
        {{{"minecraft", "1.20.4"}, {"quilt-loader", " 0.23 "}, {"fabric-loader", "0.15.3"}}, {"fabric", "0.15.3"}},
        {{{"minecraft", "1.20.4"}, {"quilt-loader", " 0.23 "}}, {"quilt", "0.23"}},
        {{{"fabric-loader", ""}}, {"fabric", ""}},
        {{{"minecraft", "1.20.4"}}, {"vanilla", std::nullopt}},
        {{}, {"vanilla", std::nullopt}},
    };
    for (const auto& [deps, loader] : cases) {
        // Nothing but the dependencies is filled in, as the loader is chosen from them alone.
        instance_pack::Pack pack;
        pack.index.dependencies = deps;
        EXPECT_EQ(instance_pack::loader_of(pack), loader) << Json(deps).dump();
    }
}

}  // namespace
