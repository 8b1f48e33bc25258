// The page's own settings in the data folder: one record, changed key by key, kept whole.
#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "shell/page_store.hpp"
#include "support/testkit.hpp"

namespace {

namespace page_store = shell::page_store;

// Turns a save's outcome into text a test can compare: the UserError's sentence, or "kept" when
// nothing was thrown. Any other exception passes through and fails the test.
std::string store_refusal(const Json& changes) {
    try {
        page_store::save(changes);
    } catch (const errors::UserError& e) {
        return e.what();
    }
    return "kept";
}

TEST(PageStore, ChangesAreKeptKeyByKeyAndAbsenceIsToldFromEmptiness) {
    // Needs a data folder without a record, so nothing may be saved before this line.
    EXPECT_FALSE(page_store::load().saved) << "no record yet: the page moves its old storage over";
    page_store::save(Json::object());
    EXPECT_TRUE(page_store::load().saved);
    EXPECT_TRUE(page_store::load().values.empty());

    page_store::save({{"quarven.language", "de"}, {"quarven.reduceMotion", "1"}});
    // A null removes its key: reduceMotion goes, tour.done is added, and language, which isn't
    // named here, stays as it was.
    page_store::save({{"quarven.tour.done", "1"}, {"quarven.reduceMotion", nullptr}});
    const auto loaded = page_store::load();
    EXPECT_EQ(loaded.values, (std::map<std::string, std::string>{{"quarven.language", "de"}, {"quarven.tour.done", "1"}}));
    // Reads the file itself as well, so a removed key can't linger there as a null that load()
    // passes over.
    EXPECT_EQ(jsonutil::parse(testkit::read_file(page_store::file())), Json({{"quarven.language", "de"}, {"quarven.tour.done", "1"}}));
}

TEST(PageStore, MalformedOrOversizedChangesLeaveTheRecordAsItWas) {
    page_store::save({{"quarven.language", "fr"}});
    const std::string before = testkit::read_file(page_store::file());
    EXPECT_EQ(store_refusal(Json::array()), "The page's settings must be a record.");
    EXPECT_EQ(store_refusal({{"quarven.x", 3}}), "The page's settings must be texts by name.");
    EXPECT_EQ(store_refusal({{"", "x"}}), "The page's settings must be texts by name.");
    // The value alone has MAX_BYTES characters, so with its name the record is over the limit.
    EXPECT_EQ(store_refusal({{"quarven.big", std::string(page_store::MAX_BYTES, 'x')}}), "The page's settings are too large to keep.");
    EXPECT_EQ(testkit::read_file(page_store::file()), before);

    // A record that isn't one starts empty and isn't moved over again.
    testkit::write_file(page_store::file(), "{not json");
    EXPECT_TRUE(page_store::load().saved);
    EXPECT_TRUE(page_store::load().values.empty());
}

}  // namespace
