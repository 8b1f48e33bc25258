// The folder chooser's listings for a browser tab: home first, folders before files, hidden
// ones on request, no link followed out of the places it may show, and a clear refusal for
// every path it won't show.
#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "core/jsonutil.hpp"
#include "shell/folder_list.hpp"
#include "support/fixture_home.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> names(const shell::FolderListing& l) {
    std::vector<std::string> out;
    for (const auto& e : l.entries) out.push_back(e.folder ? e.name + "/" : e.name);
    return out;
}

std::string refusal(std::string_view path) {
    try {
        shell::list_folder(path, false, false);
    } catch (const errors::UserError& e) {
        return e.what();
    }
    return "listed";
}

TEST(FolderList, HomeFirstFoldersBeforeFilesAndHiddenOnRequest) {
    testkit::FixtureHome home;
    const fs::path h = home.path();
    for (const char* dir : {"Games", "b", "A", ".minecraft"}) fs::create_directories(h / dir);
    testkit::write_file(h / "notes.txt", "x");
    testkit::write_file(h / ".hidden.txt", "x");
    const fs::path outside = testkit::temp_root() / "outside";
    fs::create_directories(outside);
    fs::create_symlink(h / "Games", h / "to-games");    // a link inside: shown
    fs::create_symlink(outside, h / "to-outside");      // a link out: left out
    fs::create_symlink("/etc/hostname", h / "to-file");  // a file out: left out

    const auto listed = shell::list_folder("", false, false);
    EXPECT_EQ(listed.path, fs::canonical(h).string());
    EXPECT_EQ(listed.home, listed.path);
    EXPECT_EQ(names(listed), (std::vector<std::string>{"A/", "b/", "Games/", "to-games/"}));
    EXPECT_EQ(names(shell::list_folder("~", true, true)),
              (std::vector<std::string>{".minecraft/", "A/", "b/", "Games/", "to-games/", ".hidden.txt", "notes.txt"}));

    // Into a folder and back up; above the home folder is no place of the chooser's.
    const auto games = shell::list_folder("~/Games/", false, false);
    EXPECT_EQ(games.path, fs::canonical(h / "Games").string());
    EXPECT_EQ(games.parent, listed.path);
    EXPECT_EQ(listed.parent, std::nullopt);
    // As the page gets it: no place above is null, not left out.
    const std::string at = Json(listed.path).dump();
    EXPECT_EQ(Json(listed).dump(),
              R"({"path":)" + at + R"(,"parent":null,"home":)" + at +
                  R"(,"entries":[{"name":"A","folder":true},{"name":"b","folder":true},{"name":"Games","folder":true},)"
                  R"({"name":"to-games","folder":true}],"more":false})");
    // Entered through its link, a folder shows where it really is.
    EXPECT_EQ(shell::list_folder((h / "to-games").string(), false, false).path, games.path);
}

TEST(FolderList, PathsItWontShowAreRefusedWithTheReason) {
    testkit::FixtureHome home;
    testkit::write_file(home.path() / "file.txt", "x");
    fs::create_directories(testkit::temp_root() / "elsewhere");
    fs::create_symlink(testkit::temp_root() / "elsewhere", home.path() / "away");

    EXPECT_EQ(refusal("Games"), "Type a whole path, beginning with / or ~.");
    EXPECT_EQ(refusal("~/missing"), "That folder isn't there.");
    EXPECT_EQ(refusal("~/file.txt"), "That isn't a folder.");
    std::vector<std::string> places;
    for (const auto& p : shell::chooser_places()) places.push_back(p.string());
    const std::string outside = fmt::format("That folder is outside the places the launcher may look in: {}.", fmt::join(places, ", "));
    EXPECT_EQ(refusal("/etc"), outside);
    EXPECT_EQ(refusal("~/away"), outside) << "a link leads no further than its target";
    EXPECT_EQ(refusal("~/../"), outside);
    EXPECT_EQ(places.front(), fs::canonical(home.path()).string());
}

TEST(FolderList, AFolderOfManyIsCutAtTheBound) {
    testkit::FixtureHome home;
    for (std::size_t i = 0; i <= shell::MAX_LISTED; ++i) fs::create_directories(home.path() / "many" / fmt::format("d{:04}", i));
    const auto listed = shell::list_folder("~/many", false, false);
    EXPECT_EQ(listed.entries.size(), shell::MAX_LISTED);
    EXPECT_TRUE(listed.more);
    EXPECT_EQ(listed.entries.front().name, "d0000");
    EXPECT_FALSE(shell::list_folder("~", false, false).more);
}

}  // namespace
