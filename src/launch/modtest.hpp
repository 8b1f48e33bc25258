// The mod tester: finds the mod that breaks the game by switching the user's added mods off
// and on between ordinary launches, halving the suspects after each answer. A test lives only
// in ".quarven-modtest.json" in the instance folder.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/jsonutil_fields.hpp"

namespace commands {
class Table;
}

namespace mods {
struct ModEntry;
}

namespace modtest {

namespace fs = std::filesystem;

inline constexpr std::string_view STATE_FILE = ".quarven-modtest.json";

using Group = std::vector<std::string>;

// The state of one test, as the file holds it.
struct ModTest {
    std::string kind;                          // "find", "safe" or any other word, kept as given
    std::vector<std::string> files;            // every tested mod file, in mod-list order
    std::vector<Group> suspects;               // the groups still under suspicion
    std::vector<Group> testing;                // the groups switched on for the current test
    std::uint32_t round = 0;                   // 0 for the first test
    std::map<std::string, std::string> names;  // file -> display name
    std::optional<std::string> result;         // "found", "notMods", or none while running

    // The display names of every file of the suspects, groups in order; a file without a
    // name shows as itself.
    std::vector<std::string> culprits() const;

    bool operator==(const ModTest&) const = default;

    // Every key but "result" must be there; "result" is written as null when absent.
    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("kind", &ModTest::kind, jsonutil::Rule::required),
        jsonutil::field("files", &ModTest::files, jsonutil::Rule::required),
        jsonutil::field("suspects", &ModTest::suspects, jsonutil::Rule::required),
        jsonutil::field("testing", &ModTest::testing, jsonutil::Rule::required),
        jsonutil::field("round", &ModTest::round, jsonutil::Rule::required),
        jsonutil::field("names", &ModTest::names, jsonutil::Rule::required),
        jsonutil::field("result", &ModTest::result));
};

// What the interface is shown of a test.
struct ModTestView {
    std::string kind;
    std::uint64_t suspects = 0;  // files over all suspect groups
    std::uint32_t testsLeft = 0;
    std::optional<std::string> result;
    std::vector<std::string> culprits;  // only once a group was found
    // The test's round: the page tells the first test (every tested mod off) from the others,
    // and a round it saw played from one it didn't.
    std::uint32_t round = 0;

    static ModTestView of(ModTest test);

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("kind", &ModTestView::kind, jsonutil::Rule::required),
        jsonutil::field("suspects", &ModTestView::suspects, jsonutil::Rule::required),
        jsonutil::field("testsLeft", &ModTestView::testsLeft, jsonutil::Rule::required),
        jsonutil::field("result", &ModTestView::result),
        jsonutil::field("culprits", &ModTestView::culprits, jsonutil::Rule::required),
        jsonutil::field("round", &ModTestView::round, jsonutil::Rule::required));
};

// The test of the key; none when the file is missing, unreadable or not a test.
std::optional<ModTest> load(std::string_view mc);
// Replaces the file whole (two-space indent). Throws UserError "Couldn't save the test.".
void save(std::string_view mc, const ModTest& test);

// A new test of the enabled mods the user added (neither the launcher's base mod nor the mods it
// requires), tied into groups by their dependencies. Throws UserError "This version has no
// added mods to test." when there is none. Reads the jars' metadata.
ModTest build(std::string_view mc, std::string kind, const std::vector<mods::ModEntry>& mods);
// Ties the files into groups: a file and every tested file it needs, directly or through a
// chain, end in one group. `needs` maps a file to the tested files it needs. Groups come in
// the order of their first file's label, each in `files` order.
std::vector<Group> groups(const std::vector<std::string>& files, const std::map<std::string, std::vector<std::string>>& needs);
// The next state after an answer (crashed: the game crashed in the last test). Touches no file.
ModTest answered(ModTest test, bool crashed);
// Switches every tested file on or off to match `testing`.
void apply(std::string_view mc, const ModTest& test);
// Switches one file of the folder by renaming it to or from its ".disabled" name, never over
// a file already there. Only a plain file name is touched; anything missing or failing is
// left as it is.
void switch_file(const fs::path& folder, std::string_view file, bool on);

// modtest_start, modtest_answer, modtest_stop, modtest_status.
void register_commands(commands::Table& table);

}  // namespace modtest
