/*
 * Checks the skin library from single images and names up to the stored list and the saving of the
 * current skin. The first tests need no player and look at bytes, names and paths; the Player
 * tests then add, rename, remove and reload entries, some through the skins functions and some
 * through testkit::call, and compare skins.json and the image files beside it. The KeepCurrent
 * tests add a texture host and save the skin that the player's profile names. Image files are
 * named after a hash of their bytes, so images made with different fill characters are different
 * entries.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <future>

#include "account/skins_kit.hpp"
#include "core/base64.hpp"
#include "support/calls.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using authkit::sentence_of;
using skinkit::name_of;
using skinkit::NOT_PNG;
using skinkit::png;
using skinkit::Player;
using skinkit::skin;

// Given for a name of the wrong form, and for renaming an entry that isn't listed. Removing an
// unlisted name of the right form succeeds instead.
constexpr const char* UNKNOWN = "Unknown skin.";

std::string library_text() {
    return testkit::read_file(Player::library_json());
}

// Tells a file that was left alone from one replaced by a new file with equal bytes, which
// comparing contents can't do. A failed stat is recorded as a test failure and gives 0.
ino_t inode_of(const fs::path& p) {
    struct stat st{};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_ino;
}

TEST(SkinImage, CheckSkinTestsSizeThenFormatThenDimensions) {
    const std::string too_large = "That file is too large to be a skin.";
    std::string no_ihdr = skin();
    // The chunk type sits at offset 12, after the 8 bytes of the signature and the 4 bytes of the
    // chunk length.
    no_ihdr.replace(12, 4, "IDAT");
    std::string bad_signature = skin();
    bad_signature[1] = 'Q';
    // Width and height end at byte 24, so 23 bytes are too few and 24 are just enough. The width
    // 4294967295 is the largest 32-bit value and has to be printed unsigned. The size limit itself
    // is still accepted, and one byte more is not.
    const std::pair<std::string, std::string> cases[] = {
        {skin().substr(0, 23), NOT_PNG},
        {"", NOT_PNG},
        {bad_signature, NOT_PNG},
        {no_ihdr, NOT_PNG},
        {png(64, 64, 24), "ok"},
        {png(64, 32), "ok"},
        {png(64, 128), "A skin must be 64x64 or 64x32 pixels; this one is 64x128."},
        {png(32, 64), "A skin must be 64x64 or 64x32 pixels; this one is 32x64."},
        {png(4294967295u, 64), "A skin must be 64x64 or 64x32 pixels; this one is 4294967295x64."},
        {png(64, 64, skins::MAX_SKIN_BYTES), "ok"},
        {png(64, 64, skins::MAX_SKIN_BYTES + 1), too_large},
        {std::string(skins::MAX_SKIN_BYTES + 1, 'x'), too_large},  // the size before the format
    };
    for (const auto& [bytes, expected] : cases) {
        // A call that doesn't throw leaves this at ok, so accepted and refused images go through
        // the same comparison. An accepted image comes back unchanged.
        std::string got = "ok";
        try {
            EXPECT_EQ(skins::check_skin(bytes), bytes);
        } catch (const errors::UserError& e) {
            got = e.what();
        }
        EXPECT_EQ(got, expected) << bytes.size();
    }
}

TEST(SkinImage, CleanNameTrimsDropsControlsAndKeepsFortyCharacters) {
    const std::string fifty(50, 'a');
    // The limit counts characters, not bytes: 39 letters and one accented letter are 40 characters
    // in 41 bytes. An emoji also counts as one, so 39 letters fit after it. The wide space and the
    // no-break space are trimmed like ordinary blanks, and a name with nothing left becomes Skin.
    const std::pair<std::string, std::string> cases[] = {
        {fifty, std::string(40, 'a')},
        {"   ", "Skin"},
        {"\x01\x02\x7f\xc2\x80", "Skin"},
        {"", "Skin"},
        {"\u3000 Steve \u00a0", "Steve"},
        {"Ste\tve", "Steve"},
        {" \x01 x \x02 ", " x "},  // trimming comes first: blanks beside a control character stay
        {std::string(39, 'a') + "\u00e9\u00e9", std::string(39, 'a') + "\u00e9"},  // a character counts once
        {"\U0001F600" + std::string(45, 'b'), "\U0001F600" + std::string(39, 'b')},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(skins::clean_name(in), out) << in;
}

TEST(SkinImage, LibraryPathsAreOnlyTheNamesTheLibraryGives) {
    // The accepted form is 16 lowercase hex digits and then .png in lowercase. The near misses
    // have 15 or 17 digits, a letter g, capitals, a folder in front or a slash behind.
    for (const char* file : {"skins.json", "../x.png", "ABCDEF0123456789.png", "", "0123456789abcdef.PNG", "0123456789abcde.png",
                             "0123456789abcdef0.png", "0123456789abcdeg.png", "a/0123456789abcdef.png", "0123456789abcdef.png/"})
        EXPECT_EQ(sentence_of([&] { skins::library_path(file); }), UNKNOWN) << file;
    EXPECT_EQ(skins::library_path("0123456789abcdef.png"), paths::data_dir() / "skins" / "0123456789abcdef.png");
}

TEST(SkinLibrary, NothingStoredAnswersAnEmptyListAndWritesNothing) {
    const auto answer = testkit::call("skin_library");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, Json::array());
    // Merely reading the library must not create its folder.
    EXPECT_FALSE(fs::exists(paths::data_dir() / "skins"));
}

TEST_F(Player, AdditionsWriteTheListInItsOwnForm) {
    *wall += 120;
    skins::add_to_library(skin('a'), "  Steve\t", "slim");
    // The file is compared byte for byte: two-space indent, this order of keys, and no newline at
    // the end. The 120 ms added to the wall clock appear as .120 in the time.
    EXPECT_EQ(library_text(), "[\n  {\n    \"file\": \"" + name_of(skin('a')) +
                                  "\",\n    \"name\": \"Steve\",\n    \"variant\": \"slim\",\n"
                                  "    \"added\": \"2030-01-01T00:00:00.120+00:00\"\n  }\n]");
    EXPECT_EQ(testkit::read_file(paths::data_dir() / "skins" / name_of(skin('a'))), skin('a'));

    const auto shown = testkit::call("skin_library").value();
    ASSERT_EQ(shown.size(), 1u);
    // The preview, which holds the image itself as a data URL, is part of the answer but not of
    // the stored list.
    EXPECT_EQ(shown[0].dump(), Json({{"file", name_of(skin('a'))}, {"name", "Steve"}, {"variant", "slim"},
                                     {"added", "2030-01-01T00:00:00.120+00:00"},
                                     {"preview", "data:image/png;base64," + base64::encode(skin('a'))}})
                                   .dump());
}

TEST_F(Player, TheSameImageTwiceKeepsOneEntryAndItsPlace) {
    skins::add_to_library(skin('a'), "First", "classic");
    const fs::path image = paths::data_dir() / "skins" / name_of(skin('a'));
    const ino_t written = inode_of(image);
    *wall += 5000;
    skins::add_to_library(skin('b'), "Other", "classic");
    *wall += 5000;
    // Ten seconds after the first addition, the same image comes with another name and variant.
    // Only the variant is taken over; the first name, the first time and the place in the list
    // stay.
    skins::add_to_library(skin('a'), "Second", "slim");
    const auto list = skins::load_library();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].file, name_of(skin('b'))) << "the new image goes first";
    // A time on a whole second is written without a fraction. The preview of a loaded entry is
    // empty.
    EXPECT_EQ(list[1], (skins::LibraryEntry{name_of(skin('a')), "First", "slim", "2030-01-01T00:00:00+00:00", ""}));
    EXPECT_EQ(inode_of(image), written) << "the image was written again";
}

TEST_F(Player, RenameFindsItsEntryAndCleansTheName) {
    skins::add_to_library(skin('a'), "A", "classic");
    const std::string before = library_text();
    // The name has the right form but isn't in the list, so the refusal comes from the lookup, and
    // the file must stay as it was.
    EXPECT_EQ(testkit::refusal(testkit::call("skin_library_rename", {{"file", "0000000000000000.png"}, {"name", "B"}})), UNKNOWN);
    EXPECT_EQ(library_text(), before);
    // Renaming cleans the name as adding does, so an empty one is stored as Skin and not refused.
    const auto answer = testkit::call("skin_library_rename", {{"file", name_of(skin('a'))}, {"name", ""}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, Json(nullptr));
    EXPECT_EQ(skins::load_library().at(0).name, "Skin");
}

TEST_F(Player, RemoveDropsTheEntryAndItsImageAndRefusesOtherNames) {
    skins::add_to_library(skin('a'), "A", "classic");
    skins::add_to_library(skin('b'), "B", "classic");
    const std::string before = library_text();
    // The form of the name is checked before anything is deleted. Otherwise skins.json could
    // remove the list itself, and ../x.png a file outside the folder.
    for (const char* file : {"skins.json", "../x.png", "ABCDEF0123456789.png", ""})
        EXPECT_EQ(testkit::refusal(testkit::call("skin_library_remove", {{"file", file}})), UNKNOWN) << file;
    // A name of the right form that isn't listed is no error: the answer is null and the list
    // keeps its bytes.
    EXPECT_EQ(testkit::call("skin_library_remove", {{"file", "0000000000000000.png"}}).value(), Json(nullptr));
    EXPECT_EQ(library_text(), before);

    EXPECT_EQ(testkit::call("skin_library_remove", {{"file", name_of(skin('a'))}}).value(), Json(nullptr));
    ASSERT_EQ(skins::load_library().size(), 1u);
    EXPECT_EQ(skins::load_library()[0].name, "B");
    EXPECT_FALSE(fs::exists(paths::data_dir() / "skins" / name_of(skin('a'))));
}

TEST_F(Player, EntriesWithoutAReadableImageAreLeftOutButKept) {
    skins::add_to_library(skin('a'), "A", "classic");
    skins::add_to_library(skin('b'), "B", "classic");
    // Only the image goes; its entry stays in skins.json with a name of the right form.
    fs::remove(paths::data_dir() / "skins" / name_of(skin('a')));
    // An entry edited by hand to name a file the library never gives.
    Json list = jsonutil::parse(library_text());
    list.push_back({{"file", "skins.json"}, {"name", "C"}, {"variant", "classic"}, {"added", "x"}});
    testkit::write_file(library_json(), list.dump());

    // What is shown leaves out both the entry without an image and the one with the impossible
    // name. The stored list still has all three, so showing the library never shortens it.
    const auto shown = skins::skin_library();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].name, "B");
    EXPECT_EQ(skins::load_library().size(), 3u);
}

TEST_F(Player, AnUnreadableListReadsAsEmptyAndIsKeptAside) {
    // The entry has no added field, and that one gap makes the whole list unreadable.
    const std::string broken = R"([{"file":"0123456789abcdef.png","name":"Old","variant":"classic"}])";
    testkit::write_file(library_json(), broken);
    EXPECT_TRUE(skins::load_library().empty());
    skins::add_to_library(skin('a'), "New", "classic");
    const auto list = skins::load_library();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "New");
    // The addition started a new list, and the old bytes lie unchanged in the file beside it, so
    // nothing the player had is overwritten.
    EXPECT_EQ(testkit::read_file(library_json().string() + ".broken"), broken);

    // A key given twice makes the file unreadable as well.
    testkit::write_file(library_json(), R"([{"file":"a","file":"b","name":"n","variant":"v","added":"t"}])");
    EXPECT_TRUE(skins::load_library().empty());
}

TEST_F(Player, ConcurrentAdditionsKeepEveryEntry) {
    std::vector<std::future<void>> adds;
    // The fill characters run from a to j, so these are ten different images and none is merged as
    // a duplicate. Two additions that read the same old list and both wrote it back would lose an
    // entry and leave fewer than ten.
    for (int i = 0; i < 10; ++i)
        adds.push_back(std::async(std::launch::async, [i] { skins::add_to_library(skin(static_cast<char>('a' + i)), "S", "slim"); }));
    // get() waits for its addition and rethrows what it threw, so a failed addition shows up here
    // and not just as a wrong count.
    for (auto& a : adds) a.get();
    EXPECT_EQ(skins::load_library().size(), 10u);
}

TEST_F(Player, AFolderThatCantBeMadeGivesTheSystemsWords) {
    testkit::write_file(paths::data_dir() / "skins", "a file");
    const std::string said = sentence_of([] { skins::add_to_library(skin(), "A", "classic"); });
    // The words depend on which file operation meets the plain file first, so either beginning is
    // accepted.
    EXPECT_TRUE(said.starts_with("Not a directory") || said.starts_with("File exists")) << said;
}

// ---------------------------------------------------------------------------------------------
// Keeping the current skin

struct KeepCurrent : Player {
    fake::Textures textures;
    // The texture's address as the profile gives it, on the texture fake.
    std::string texture(const std::string& name, std::string bytes) {
        std::string url = textures.add(name, std::move(bytes));
        return "https://" + url.substr(7);
    }
};

TEST_F(KeepCurrent, KeepsTheActiveSkinOrElseTheFirst) {
    // Neither skin is active, so the first one is saved. Its entry takes the player's name, and
    // the variant is stored in lowercase whatever the profile's spelling.
    wears(Json::array({{{"id", "1"}, {"url", texture("one", skin('1'))}, {"variant", "CLASSIC"}, {"state", "INACTIVE"}},
                       {{"id", "2"}, {"url", texture("two", skin('2'))}, {"variant", "slim"}, {"state", "INACTIVE"}}}));
    const auto first = testkit::call("skin_keep_current");
    ASSERT_TRUE(first) << first.error();
    ASSERT_EQ(first->size(), 1u);
    EXPECT_EQ((*first)[0]["file"], name_of(skin('1')));
    EXPECT_EQ((*first)[0]["name"], "Quarvenaut");
    EXPECT_EQ((*first)[0]["variant"], "classic");
    EXPECT_EQ((*first)[0]["preview"], "data:image/png;base64," + base64::encode(skin('1')));

    // Now the second skin is active and is chosen over the first. It goes to the top of the
    // library, and the entry saved before stays, which makes two.
    wears(Json::array({{{"id", "1"}, {"url", texture("one", skin('1'))}, {"variant", "CLASSIC"}, {"state", "INACTIVE"}},
                       {{"id", "2"}, {"url", texture("two", skin('2'))}, {"variant", "slim"}, {"state", "ACTIVE"}}}));
    const auto second = skins::skin_keep_current();
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0].file, name_of(skin('2')));
    EXPECT_EQ(second[0].variant, "slim") << "the profile answers SLIM";
}

TEST_F(KeepCurrent, NoSkinOrNoTextureHasItsSentence) {
    wears(Json::array());
    EXPECT_EQ(sentence_of([] { skins::skin_keep_current(); }), "This account has no skin to save.");
    // No texture was added under this address, so the profile names a skin but the download fails.
    wears(Json::array({{{"id", "1"}, {"url", "https://skins.textures.test/texture/missing"}, {"state", "ACTIVE"}}}));
    EXPECT_EQ(sentence_of([] { skins::skin_keep_current(); }), "Couldn't download your skin.");
    // This download succeeds, but the image still has to pass the same check as an added file, and
    // 64x128 is refused with that check's sentence.
    wears(Json::array({{{"id", "1"}, {"url", texture("tall", png(64, 128))}, {"state", "ACTIVE"}}}));
    EXPECT_EQ(sentence_of([] { skins::skin_keep_current(); }), "A skin must be 64x64 or 64x32 pixels; this one is 64x128.");
    // None of the three failures may leave a list behind.
    EXPECT_FALSE(fs::exists(library_json()));
}

}  // namespace
