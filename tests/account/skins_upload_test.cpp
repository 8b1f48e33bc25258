/*
 * Follows a skin from a picked file, base64 text or a library entry to the upload form and on to
 * the library. The upload commands work in a fixed order: the model is checked, then the picture,
 * then the form is sent, and the library is written last. A refusal therefore leaves the later
 * stages untouched, and the tests prove it by counting uploads and looking at the library on disk.
 * The SkinPreview tests cover read_png_base64, which has its own limits on bytes and pixels.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "account/skins_kit.hpp"
#include "core/base64.hpp"
#include "support/calls.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using authkit::sentence_of;
using fake::Reply;
using skinkit::name_of;
using skinkit::NOT_PNG;
using skinkit::png;
using skinkit::Player;
using skinkit::skin;

constexpr const char* UPLOAD = "/minecraft/profile/skins";
constexpr const char* UNREADABLE_FILE = "Couldn't read that file.";
constexpr const char* BAD_MODEL = "The skin model must be classic or slim.";

// Puts the bytes in the test's temporary folder under the given name. The name matters, since an
// upload derives the library entry's name from it. The pixel test writes one name again and again
// and relies on each write replacing the last.
fs::path file_with(const std::string& name, const std::string& bytes) {
    const fs::path p = testkit::temp_root() / "picked" / name;
    testkit::write_file(p, bytes);
    return p;
}

TEST(SkinUpload, NormalizeVariant) {
    // The second value is the model or the sentence of the refusal. Case is ignored and DEFAULT
    // and Wide count as classic, but spaces aren't trimmed. The last input begins with the long s,
    // U+017F, which Unicode case folding would turn into a plain "s"; here it must not pass for
    // "slim".
    const std::pair<const char*, const char*> cases[] = {
        {"SLIM", "slim"}, {"slim", "slim"}, {"DEFAULT", "classic"}, {"Wide", "classic"}, {"classic", "classic"},
        {" slim", BAD_MODEL}, {"", BAD_MODEL}, {"slim ", BAD_MODEL}, {"alex", BAD_MODEL}, {"\xc5\xbflim", BAD_MODEL},
    };
    for (const auto& [in, out] : cases) {
        std::string got;
        try {
            got = skins::normalize_variant(in);
        } catch (const errors::UserError& e) {
            got = e.what();
        }
        EXPECT_EQ(got, out) << in;
    }
}

TEST(SkinUpload, DecodeSkinTakesStrictBase64AfterAnyHeader) {
    const std::string text = base64::encode(skin('d'));  // 64 bytes: two "=" of padding
    // 64 bytes are 21 groups of three and one byte over, hence the two "=". The first refused text
    // below cuts them off, which would prove nothing if there were none.
    ASSERT_TRUE(text.ends_with("=="));
    EXPECT_EQ(skins::decode_skin("data:image/png;base64," + text), skin('d'));
    // Whitespace around the text is dropped, while the newline after 20 characters in the refused
    // list is not forgiven.
    EXPECT_EQ(skins::decode_skin(" \n" + text + "\n"), skin('d'));
    const std::string refused[] = {text.substr(0, text.size() - 2), text.substr(0, 20) + "\n" + text.substr(20), "",
                                   "data:image/png;base64,", base64::encode("plain text, not an image")};
    for (const auto& t : refused) EXPECT_EQ(sentence_of([&] { skins::decode_skin(t); }), NOT_PNG) << t;
    // A real PNG of the wrong size gets a sentence with its measurements instead of NOT_PNG.
    EXPECT_EQ(sentence_of([] { skins::decode_skin(base64::encode(png(64, 16))); }),
              "A skin must be 64x64 or 64x32 pixels; this one is 64x16.");
}

TEST(SkinUpload, LibraryNameIsTheFileStem) {
    // Only the last extension goes, and a leading dot doesn't start one. The byte e9 alone isn't
    // valid UTF-8 and becomes the replacement character (ef bf bd), since the name ends up in a
    // JSON file and JSON has to be UTF-8.
    const std::pair<const char*, const char*> cases[] = {
        {"/x/steve", "steve"}, {"/x/my.skin.png", "my.skin"}, {"/x/.hidden", ".hidden"}, {"/x/alex.png", "alex"},
        {"/x/", ""}, {"/x/caf\xe9.png", "caf\xef\xbf\xbd"},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(skins::library_name(path), name) << path;
}

TEST_F(Player, UploadSendsTheFormAndKeepsTheSkinInTheLibrary) {
    // The picture contains zero bytes, which would cut it short if a step on the way treated it as
    // a C string.
    const std::string bytes = png(64, 32, 300, '\0');
    const auto answer = testkit::call("skin_upload", {{"path", file_with("my.cool.png", bytes).string()}, {"variant", "SLIM"}});
    ASSERT_TRUE(answer) << answer.error();
    const auto sent_form = sent(UPLOAD);
    ASSERT_EQ(sent_form.size(), 1u);
    EXPECT_TRUE(fake.issued("mc", sent_form[0].header("Authorization").substr(7)));
    const auto& parts = sent_form[0].parts;
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].name, "variant");
    EXPECT_EQ(parts[0].bytes, "slim");
    EXPECT_EQ(parts[1].name, "file");
    // The form always names the file skin.png; the picked name, my.cool.png, isn't sent.
    EXPECT_EQ(parts[1].file_name, "skin.png");
    EXPECT_EQ(parts[1].content_type, "image/png");
    // Compared inside EXPECT_TRUE so that a failure doesn't print the raw bytes.
    EXPECT_TRUE(parts[1].bytes == bytes);
    // The answer is the profile read after the upload.
    EXPECT_EQ(answer->at("skins").back().at("state"), "ACTIVE");
    // The model changes case on its way: "SLIM" from the caller, "slim" in the form and the
    // library, and "SLIM" again in the parsed profile.
    EXPECT_EQ(answer->at("skins").back().at("variant"), "SLIM");

    const auto list = skins::load_library();
    ASSERT_EQ(list.size(), 1u);
    // The stored file is named after its bytes, while the name shown comes from the picked file
    // without its last extension.
    EXPECT_EQ(list[0].file, name_of(bytes));
    EXPECT_EQ(list[0].name, "my.cool");
    EXPECT_EQ(list[0].variant, "slim");
}

TEST_F(Player, UploadDataNamesItsEntryAsGiven) {
    // Covers the data header, a name with spaces around it and the alias "wide", which the form
    // must carry as "classic".
    const auto answer = testkit::call("skin_upload_data",
                                      {{"data", "data:image/png;base64," + base64::encode(skin('q'))}, {"name", "  Quill "}, {"variant", "wide"}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(sent(UPLOAD).at(0).parts.at(0).bytes, "classic");
    EXPECT_TRUE(sent(UPLOAD).at(0).parts.at(1).bytes == skin('q'));
    EXPECT_EQ(skins::load_library().at(0).name, "Quill");
}

TEST_F(Player, RefusalsStopBeforeTheUploadAndLeaveTheLibrary) {
    // The model is judged before the file is looked at.
    EXPECT_EQ(sentence_of([] { skins::skin_upload("/no/such/file.png", "fat"); }), BAD_MODEL);
    EXPECT_EQ(sentence_of([] { skins::skin_upload_data("not base64", "n", "fat"); }), BAD_MODEL);
    // The same missing file with a valid model now gets as far as the read.
    EXPECT_EQ(sentence_of([] { skins::skin_upload("/no/such/file.png", "slim"); }), UNREADABLE_FILE);
    // 3 MiB is too much for a skin, though read_png_base64 accepts a file of that size.
    EXPECT_EQ(sentence_of([&] { skins::skin_upload(file_with("big.png", png(64, 64, 3 << 20)), "slim"); }),
              "That file is too large to be a skin.");
    EXPECT_EQ(sent(UPLOAD).size(), 0u);

    minecraft().on("POST", UPLOAD, Reply::json({{"errorMessage", "Invalid skin"}}, 400));
    EXPECT_EQ(sentence_of([&] { skins::skin_upload(file_with("a.png", skin()), "slim"); }), "Minecraft didn't accept that: Invalid skin");
    // Even with a good file, nothing is written to the library until the service has accepted the
    // upload.
    EXPECT_FALSE(fs::exists(library_json()));
    EXPECT_FALSE(fs::exists(paths::data_dir() / "skins"));
}

TEST_F(Player, ALibraryFailureAfterAGoodUploadIsOnlyLogged) {
    // A plain file in the folder's place makes storing the skin fail while the upload itself still
    // works.
    testkit::write_file(paths::data_dir() / "skins", "a file where the folder goes");
    const authkit::LogMark mark;
    // By the time the library fails the account already wears the skin, so the command must return
    // the profile: an exception here would end the test.
    const auto profile = skins::skin_upload(file_with("a.png", skin()), "classic");
    EXPECT_EQ(profile.skins.back().state, "ACTIVE");
    EXPECT_NE(mark.since().find("] Skin library: "), std::string::npos) << mark.since();
}

TEST_F(Player, LibraryUseUploadsAStoredSkinAndRemembersTheModel) {
    // Stored as classic, so that "slim" in the list further down shows the model was updated.
    skins::add_to_library(skin('s'), "Stored", "classic");
    // Names that aren't the library's are refused before anything is read or sent.
    for (const char* file : {"..", "a/b", "", "skins.json"})
        EXPECT_EQ(testkit::refusal(testkit::call("skin_library_use", {{"file", file}, {"variant", "slim"}})), "Unknown skin.")
            << file;
    // This name passes the check on names and fails only when the file is read, hence the other
    // sentence.
    EXPECT_EQ(sentence_of([] { skins::skin_library_use("0000000000000000.png", "slim"); }), UNREADABLE_FILE);
    EXPECT_EQ(sentence_of([] { skins::skin_library_use(name_of(skin('s')), "round"); }), BAD_MODEL);
    EXPECT_EQ(sent(UPLOAD).size(), 0u);

    const auto answer = testkit::call("skin_library_use", {{"file", name_of(skin('s'))}, {"variant", "SLIM"}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(sent(UPLOAD).at(0).parts.at(1).bytes == skin('s'));
    const auto list = skins::load_library();
    // Using a stored skin updates its entry and keeps its name; it doesn't add a second one.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].variant, "slim");
    EXPECT_EQ(list[0].name, "Stored");

    // A refused upload changes nothing in the library.
    minecraft().on("POST", UPLOAD, Reply::json({{"error", "TOO_MANY"}}, 429));
    // The whole file is compared, so the model must still be "slim" after the refused try with
    // "classic".
    const std::string before = testkit::read_file(library_json());
    EXPECT_EQ(sentence_of([&] { skins::skin_library_use(name_of(skin('s')), "classic"); }),
              "Too many skin changes in a short time. Wait a minute and try again.");
    EXPECT_EQ(testkit::read_file(library_json()), before);
}

// ---------------------------------------------------------------------------------------------
// Reading picked files

TEST(SkinPreview, PreviewsPngsUpToFourMebibytes) {
    const std::string three = png(64, 64, 3 << 20);
    const auto answer = testkit::call("read_png_base64", {{"path", file_with("three.png", three).string()}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->get<std::string>() == base64::encode(three));
    // Exactly the limit is still accepted, and so is a picture of 1x1: a preview needn't have a
    // skin's measurements.
    EXPECT_EQ(skins::read_png_base64(file_with("limit.png", png(1, 1, skins::MAX_PREVIEW_BYTES))).size(),
              base64::encode(png(1, 1, skins::MAX_PREVIEW_BYTES)).size());
    EXPECT_EQ(sentence_of([] { skins::read_png_base64(file_with("five.png", png(64, 64, 5 << 20))); }),
              "That file is too large to preview.");
    // 5 MiB without a PNG header is called not a PNG rather than too large, so the header is
    // judged before the size.
    EXPECT_EQ(sentence_of([] { skins::read_png_base64(file_with("five.bin", std::string(5 << 20, 'x'))); }), NOT_PNG);
    // A PNG gives its width and height in bytes 16 to 23, so 24 bytes are needed to read both; 23
    // cut off the last byte of the height.
    EXPECT_EQ(sentence_of([] { skins::read_png_base64(file_with("short.png", png(64, 64).substr(0, 23))); }), NOT_PNG);
    EXPECT_EQ(sentence_of([] { skins::read_png_base64("/no/such/file.png"); }), UNREADABLE_FILE);
}

// A few bytes claiming a picture the page would have to decode into gigabytes.
TEST(SkinPreview, PicturesAreBoundedByThePixelsTheirHeaderGives) {
    struct Case {
        std::uint32_t width, height;
        bool shown;
    };
    // The bound is on the product: 4096 x 4096 = 16,777,216 passes, while 4097 x 4096 = 16,781,312
    // doesn't. In 32 bits, 0xffffffff squared would wrap to 1 and look tiny, so the product needs
    // a wider type.
    const Case cases[] = {
        {4096, 4096, true},                // exactly the bound
        {16'777'216, 1, true},             // one long row of as many
        {4097, 4096, false},
        {30'000, 30'000, false},
        {0xffff'ffff, 0xffff'ffff, false},  // the product overflows 32 bits
        {16'777'217, 1, false},
    };
    for (const auto& c : cases) {
        const fs::path p = file_with("bomb.png", png(c.width, c.height, 64));
        // sentence_of answers "no failure" if nothing was thrown, so one comparison covers both
        // outcomes.
        const std::string got = sentence_of([&] { skins::read_png_base64(p); });
        EXPECT_EQ(got, c.shown ? "no failure" : "That file is too large to preview.") << c.width << "x" << c.height;
    }
    // The PNG test still comes first.
    EXPECT_EQ(sentence_of([] { skins::read_png_base64(file_with("short.png", png(30'000, 30'000).substr(0, 23))); }),
              NOT_PNG);
}

TEST(SkinPreview, OnlyRegularFilesAreReadAndAtOnce) {
    const fs::path fifo = testkit::temp_root() / "fifo.png";
    // Opening a FIFO for reading normally waits for a writer, and there is none here. /dev/zero
    // opens at once but never ends. Both have to be turned away for what they are, before any
    // read.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path folder = testkit::temp_root() / "folder.png";
    fs::create_directories(folder);
    for (const fs::path& p : {fifo, fs::path("/dev/zero"), folder}) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(sentence_of([&] { skins::read_png_base64(p); }), UNREADABLE_FILE) << p;
        EXPECT_EQ(sentence_of([&] { skins::skin_upload(p, "slim"); }), UNREADABLE_FILE) << p;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << p;
    }
}

}  // namespace
