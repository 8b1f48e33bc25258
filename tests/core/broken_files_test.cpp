#include <gtest/gtest.h>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;

bool is_json_object(std::string_view text) {
    return text.starts_with("{") && text.ends_with("}");
}

// A data file the program can't read is kept aside before a save would replace it.
TEST(Files, KeepBrokenMovesAnUnreadableFileAside) {
    const fs::path dir = testkit::temp_root() / "d";
    const fs::path file = dir / "list.json", kept = dir / "list.json.broken";

    files::keep_broken(file, is_json_object);  // nothing there: nothing to do
    EXPECT_FALSE(fs::exists(kept));

    testkit::write_file(file, "{}");
    files::keep_broken(file, is_json_object);
    EXPECT_TRUE(fs::exists(file));
    EXPECT_FALSE(fs::exists(kept));

    testkit::write_file(kept, "older");
    testkit::write_file(file, "{ cut sho");
    files::keep_broken(file, is_json_object);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(testkit::read_file(kept), "{ cut sho");  // the older copy replaced
    const std::string log = testkit::read_file(paths::log_file());
    EXPECT_NE(log.find("] Kept the unreadable list.json as list.json.broken\n"), std::string::npos) << log;

    // It can't be moved: the caller is told, and the file stays where it was.
    fs::remove(kept);
    fs::create_directories(kept / "in-the-way");
    testkit::write_file(file, "not json");
    EXPECT_THROW(files::keep_broken(file, is_json_object), std::system_error);
    EXPECT_EQ(testkit::read_file(file), "not json");
}

}  // namespace
