// The page's own settings in the data folder: one record, changed key by key, kept whole.
#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "shell/page_store.hpp"
#include "support/testkit.hpp"

namespace {

namespace store = shell::page_store;

std::string refusal(const Json& changes) {
    try {
        store::save(changes);
    } catch (const errors::UserError& e) {
        return e.what();
    }
    return "kept";
}

TEST(PageStore, ChangesAreKeptKeyByKeyAndAbsenceIsToldFromEmptiness) {
    EXPECT_FALSE(store::load().saved) << "no record yet: the page moves its old storage over";
    store::save(Json::object());
    EXPECT_TRUE(store::load().saved);
    EXPECT_TRUE(store::load().values.empty());

    store::save({{"quarven.language", "de"}, {"quarven.reduceMotion", "1"}});
    store::save({{"quarven.tour.done", "1"}, {"quarven.reduceMotion", nullptr}});
    const auto loaded = store::load();
    EXPECT_EQ(loaded.values, (std::map<std::string, std::string>{{"quarven.language", "de"}, {"quarven.tour.done", "1"}}));
    EXPECT_EQ(jsonutil::parse(testkit::read_file(store::file())), Json({{"quarven.language", "de"}, {"quarven.tour.done", "1"}}));
}

TEST(PageStore, MalformedOrOversizedChangesLeaveTheRecordAsItWas) {
    store::save({{"quarven.language", "fr"}});
    const std::string before = testkit::read_file(store::file());
    EXPECT_EQ(refusal(Json::array()), "The page's settings must be a record.");
    EXPECT_EQ(refusal({{"quarven.x", 3}}), "The page's settings must be texts by name.");
    EXPECT_EQ(refusal({{"", "x"}}), "The page's settings must be texts by name.");
    EXPECT_EQ(refusal({{"quarven.big", std::string(store::MAX_BYTES, 'x')}}), "The page's settings are too large to keep.");
    EXPECT_EQ(testkit::read_file(store::file()), before);

    // A record that isn't one starts empty and isn't moved over again.
    testkit::write_file(store::file(), "{not json");
    EXPECT_TRUE(store::load().saved);
    EXPECT_TRUE(store::load().values.empty());
}

}  // namespace
