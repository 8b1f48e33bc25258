/*
 * Compares the table of embedded page files with the front end's dist folder and checks how a path
 * asked for by the page finds its file. Most tests take the built table from page_files(), then
 * read entries by exact key with read_embedded() or resolve looser paths with resolve_page_path(),
 * which falls back to the document. The last test makes small tables of its own around damaged
 * streams. The dist folder on disk must come from the same build as the table, or the byte
 * comparison and the count fail.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "shell/embedded.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;

// Looks for the icon by the two ends of its key, so no test has to know the part between them; the
// first match wins. Without a match the result is empty, and the caller must check that first,
// since substr(1) throws on an empty string.
std::string icon_key(const shell::EmbeddedFiles& files) {
    for (const auto& f : files.files)
        if (f.key.starts_with("/assets/icon-") && f.key.ends_with(".png")) return std::string(f.key);
    return {};
}

TEST(EmbeddedFiles, EveryBuiltFileRoundTripsByteForByte) {
    const auto files = shell::page_files();
    const fs::path dist = fs::path(QUARVEN_FRONTEND_DIR) / "dist";
    std::size_t count = 0;
    for (const auto& e : fs::recursive_directory_iterator(dist)) {
        if (!e.is_regular_file()) continue;
        // A key is the path beneath dist with a slash in front, so dist/assets/x.js is looked up
        // as "/assets/x.js".
        const std::string key = "/" + fs::relative(e.path(), dist).generic_string();
        const auto bytes = shell::read_embedded(files, key);
        ASSERT_TRUE(bytes) << key;
        EXPECT_EQ(*bytes, testkit::read_file(e.path())) << key;
        ++count;
    }
    // Each file on disk was found under its own key, so an equal count leaves no room in the table
    // for leftovers or duplicates.
    EXPECT_EQ(count, files.files.size()) << "the table holds files the build no longer makes";
    EXPECT_TRUE(std::is_sorted(files.files.begin(), files.files.end(),
                               [](const auto& a, const auto& b) { return a.key < b.key; }));
}

TEST(EmbeddedFiles, KeysFollowTheDocumentAndAssetScheme) {
    for (const auto& f : shell::page_files().files) {
        const std::string_view key = f.key;
        if (key == "/index.html") continue;
        EXPECT_TRUE(key.starts_with("/assets/")) << key;
        EXPECT_NE(key.find('-'), std::string_view::npos) << key;
    }
}

TEST(EmbeddedFiles, PagePathsResolveWithTheDocumentAsFallback) {
    const auto files = shell::page_files();
    const std::string icon = icon_key(files);
    ASSERT_FALSE(icon.empty());
    // Pairs of the path asked for and the key it must give. Unknown paths get the document, while
    // the icon is still found with a slash added at its end or missing at its front.
    const std::pair<std::string, std::string> cases[] = {
        {"/", "/index.html"},          {"", "/index.html"},       {"/index.html", "/index.html"},
        {"/index", "/index.html"},     {"/settings", "/index.html"}, {"/a/b/c", "/index.html"},
        {icon, icon},                  {icon + "/", icon},          {icon.substr(1), icon},
    };
    for (const auto& [path, key] : cases) {
        const auto got = shell::resolve_page_path(files, path);
        ASSERT_TRUE(got) << path;
        EXPECT_EQ(got->key, key) << path;
    }
    EXPECT_EQ(shell::resolve_page_path(files, icon)->content_type, "image/png");
    EXPECT_EQ(shell::resolve_page_path(files, "/")->content_type, "text/html; charset=utf-8");
}

// The faces the page carries, and the licence notices of the fonts and drawings, which the
// document names and which open as text.
TEST(EmbeddedFiles, FontsAndTheLicenceNoticesAreServedWithTheirTypes) {
    const auto files = shell::page_files();
    std::size_t fonts = 0;
    std::string notices;
    for (const auto& f : files.files) {
        const std::string key(f.key);
        if (key.ends_with(".woff2")) {
            EXPECT_EQ(shell::resolve_page_path(files, key)->content_type, "font/woff2") << key;
            ++fonts;
        }
        if (key.starts_with("/assets/third-party-notices-")) notices = key;
    }
    EXPECT_GE(fonts, 2u);
    ASSERT_FALSE(notices.empty());
    const auto text = shell::resolve_page_path(files, notices);
    EXPECT_EQ(text->content_type, "text/plain; charset=utf-8");
    EXPECT_NE(text->bytes.find("SIL Open Font License"), std::string::npos);
    // The document has to name the notices by the very key found in the table, so a link left
    // behind by an earlier key fails here.
    EXPECT_NE(shell::resolve_page_path(files, "/")->bytes.find("rel=\"license\" href=\"" + notices + "\""), std::string::npos);
}

TEST(EmbeddedFiles, DamagedStreamsCountAsMissing) {
    const auto real = shell::page_files();
    const auto* doc = real.find("/index.html");
    ASSERT_NE(doc, nullptr);
    static const unsigned char garbage[] = {0xff, 0x00, 0x13, 0x37, 0x42};
    // A stream cut short, one with bytes after its end, and one that isn't Brotli at all.
    const std::vector<unsigned char> extra = [&] {
        std::vector<unsigned char> v(doc->data, doc->data + doc->size);
        v.push_back(0);
        return v;
    }();
    // The entries point into memory owned elsewhere, so `extra` has to outlive the table. The keys
    // ascend as in the built table, and the whole document stands among them to serve as the
    // fallback.
    const shell::EmbeddedFile table[] = {
        {"/assets/cut-aaaaaaaa.js", doc->data, doc->size / 2},
        {"/assets/garbage-bbbbbbbb.png", garbage, sizeof garbage},
        {"/assets/trailing-cccccccc.css", extra.data(), extra.size()},
        {"/index.html", doc->data, doc->size},
    };
    const shell::EmbeddedFiles files{table};
    for (const auto& f : table) {
        if (f.key == "/index.html") continue;
        EXPECT_FALSE(shell::read_embedded(files, f.key)) << f.key;
        // Resolving a damaged entry gives the document, just as an unknown path does, instead of
        // failing or giving part of the file.
        EXPECT_EQ(shell::resolve_page_path(files, f.key)->key, "/index.html") << f.key;
    }
    EXPECT_FALSE(shell::read_embedded(files, "/nothing"));
    // With no document in the table there is nothing to fall back to, so the result is empty.
    const shell::EmbeddedFile no_document[] = {{"/assets/garbage-bbbbbbbb.png", garbage, sizeof garbage}};
    EXPECT_FALSE(shell::resolve_page_path(shell::EmbeddedFiles{no_document}, "/settings"));
}

}  // namespace
