/*
 * Drives a bisection over groups of mods, with its whole state reloaded from disk for each
 * command. Starting builds the groups from the jars' dependencies, and each answer narrows the
 * suspects and picks the next half. Both then save the new state before renaming mod files to
 * match it, and return a view of it. Stopping switches the files back on, except a found group if
 * asked, and removes the state. The commands share one mutex, and those that rename files refuse
 * to run while the launcher is busy.
 */
#include "launch/modtest.hpp"

#include <algorithm>
#include <bit>
#include <mutex>
#include <set>

#include "content/modcheck.hpp"
#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "game/gamefiles.hpp"
#include "instance/mods.hpp"
#include "instance/mods_files.hpp"
#include "launch/state.hpp"

namespace modtest {
namespace {

constexpr std::string_view DISABLED = ".disabled";

// One tester command at a time, from load to the last rename: two answers at once would
// leave the files and the saved state out of step.
std::mutex COMMANDS;

fs::path state_file(std::string_view mc) {
    return paths::instance_dir(mc) / STATE_FILE;
}

// Switches the files of the test, `on` deciding each, under the instance's content run so no
// install or synchronisation changes the folder meanwhile.
template <typename On>
void switch_all(std::string_view mc, const std::vector<std::string>& files, const On& on) {
    const auto run = mods::content_run(mc, tasks::exiting());
    if (!run) return;  // the launcher is closing
    const fs::path folder = mods::mods_dir(mc);
    for (const std::string& file : files) switch_file(folder, file, on(file));
}

std::string checked_key(std::string_view given) {
    std::string mc(text::trim_unicode(given));
    gamefiles::check_mc(mc);
    return mc;
}

// While an install, a launch or a game holds the launcher, the mods folder is not ours to
// change.
void launch_guard() {
    if (launch::BUSY.load()) throw errors::UserError("Wait until the game has closed, then try again.");
}

// The bit width of n - 1 is the number of halvings that bring n groups down to one: for 5 groups,
// 4 is 100 in binary, so 3. One group gives 0.
std::uint32_t bits_of(std::uint32_t n) {
    return static_cast<std::uint32_t>(std::bit_width(n));
}

}  // namespace

std::vector<std::string> ModTest::culprits() const {
    std::vector<std::string> out;
    for (const Group& group : suspects)
        for (const std::string& file : group) {
            const auto name = names.find(file);
            out.push_back(name == names.end() ? file : name->second);
        }
    return out;
}

ModTestView ModTestView::of(ModTest test) {
    ModTestView view;
    for (const Group& group : test.suspects) view.suspects += group.size();
    if (!test.result && test.kind == "find") {
        // At least 1, so that n - 1 can't wrap around when a state holds no suspects.
        const auto n = static_cast<std::uint32_t>(std::max<std::size_t>(test.suspects.size(), 1));
        // The most tests still to play, plus the opening one with every tested mod off. Five
        // groups at round 0 show 3 + 1 = 4.
        view.testsLeft = bits_of(n - 1) + (test.round == 0 ? 1 : 0);
    }
    if (test.result == "found") view.culprits = test.culprits();
    view.round = test.round;
    view.kind = std::move(test.kind);
    view.result = std::move(test.result);
    return view;
}

std::optional<ModTest> load(std::string_view mc) {
    const auto text = files::read_regular(state_file(mc), files::RECORD_MAX);
    if (!text) return std::nullopt;
    try {
        return jsonutil::read<ModTest>(jsonutil::parse(*text));
    } catch (const std::exception&) {
        // A damaged state counts as no test, so a new one can be started over it.
        return std::nullopt;
    }
}

void save(std::string_view mc, const ModTest& test) {
    try {
        files::write_atomic(state_file(mc), jsonutil::pretty(Json(test)));
    } catch (const std::exception&) {
        throw errors::UserError("Couldn't save the test.");
    }
}

// Each file starts with its index as label, and a need gives the needed file's whole group the
// label of the file that needs it. With a, b, c labelled 0, 1, 2 and c needing a, label 0 becomes
// 2, so the result is {b}, {a, c}.
std::vector<Group> groups(const std::vector<std::string>& files, const std::map<std::string, std::vector<std::string>>& needs) {
    std::map<std::string, std::size_t> label;
    for (std::size_t i = 0; i < files.size(); ++i) label.emplace(files[i], i);
    // Passes repeat until one changes nothing. Each merge removes a label for good, so this ends
    // even when mods need each other in a circle.
    for (bool changed = true; changed;) {
        changed = false;
        for (const auto& [file, needed] : needs)
            for (const std::string& other : needed) {
                // Copies, since the loop below rewrites the labels. `at` throws for a name outside
                // `files`, so `needs` may only hold tested files.
                const std::size_t from = label.at(other), to = label.at(file);
                if (from == to) continue;
                for (auto& [_, l] : label)
                    if (l == from) l = to;
                changed = true;
            }
    }
    std::map<std::size_t, Group> by_label;
    for (const std::string& file : files) by_label[label.at(file)].push_back(file);
    std::vector<Group> out;
    for (auto& [_, group] : by_label) out.push_back(std::move(group));
    return out;
}

ModTest build(std::string_view mc, std::string kind, const std::vector<mods::ModEntry>& mods) {
    ModTest test;
    test.kind = std::move(kind);
    for (const mods::ModEntry& row : mods) {
        // Mods already off are left out, so stopping the test doesn't switch them on.
        if (!row.enabled || row.managed == mods::Role::quarven || row.managed == mods::Role::required) continue;
        test.files.push_back(row.file);
        test.names.insert_or_assign(row.file, row.name);
    }
    if (test.files.empty()) throw errors::UserError("This version has no added mods to test.");

    const fs::path folder = mods::mods_dir(mc);
    std::vector<std::pair<std::string, modcheck::Facts>> known;
    // A jar made for several loaders goes by the one the instance takes, as the check does.
    const std::vector<std::string> loaders = modcheck::accepted_loaders(mc);
    // A jar that yields no facts is still tested, but nothing ties it to others, so it forms a
    // group of its own.
    for (const std::string& file : test.files)
        if (auto facts = modcheck::facts_of(folder / file)) known.emplace_back(file, modcheck::for_loaders(*facts, loaders));
    std::map<std::string, std::vector<std::string>> needs;
    for (const auto& [file, facts] : known) {
        std::vector<std::string> needed;
        for (const auto& [other, other_facts] : known) {
            if (other == file) continue;
            // A dependency is met by a mod's own id or by one it provides. One that no tested mod
            // supplies ties nothing.
            const bool supplies = std::any_of(facts.depends.begin(), facts.depends.end(), [&](const std::string& id) {
                return id == other_facts.id ||
                       std::find(other_facts.provides.begin(), other_facts.provides.end(), id) != other_facts.provides.end();
            });
            if (supplies) needed.push_back(other);
        }
        needs.emplace(file, std::move(needed));
    }
    // `testing` stays empty and the round 0, so the first launch has every tested mod off.
    test.suspects = groups(test.files, needs);
    return test;
}

ModTest answered(ModTest test, bool crashed) {
    // It crashed with all tested mods off, so none of them is needed for the crash.
    if (test.round == 0 && crashed) {
        test.result = "notMods";
        return test;
    }
    // After a clean first test the suspects stay whole, as none of them was switched on.
    if (test.round != 0) {
        // A crash puts the blame on the groups that were on; a clean run clears exactly those.
        if (crashed) test.suspects = test.testing;
        else
            std::erase_if(test.suspects, [&](const Group& group) {
                return std::find(test.testing.begin(), test.testing.end(), group) != test.testing.end();
            });
    }
    ++test.round;
    const std::size_t n = test.suspects.size();
    if (n >= 2) {
        // Rounded down, so 5 groups test 2. With two or more, neither half is empty, and either
        // answer leaves a suspect.
        test.testing.assign(test.suspects.begin(), test.suspects.begin() + static_cast<std::ptrdiff_t>(n / 2));
    } else {
        // A single group left is named without a test of its own, even right after round 0.
        test.result = n == 1 ? "found" : "notMods";
        // With nothing in `testing`, applying this state leaves every tested mod off until the
        // test is stopped.
        test.testing.clear();
    }
    return test;
}

void switch_file(const fs::path& folder, std::string_view file, bool on) {
    // The names come from a file on disk: only a plain name stays inside the folder.
    if (!gamefiles::plain_name(file)) return;
    // They are the list's names, so one that isn't UTF-8 is found by how it reads; of two
    // that read alike, neither is switched.
    std::optional<std::string> from;
    try {
        // Looks for the name the file has in the opposite state, so a file already switched as
        // wanted isn't found and stays as it is.
        from = files::shown_entry(folder, on ? std::string(file) + std::string(DISABLED) : std::string(file),
                                  [](const fs::path& p) { return files::lstat(p).has_value(); });
    } catch (const errors::UserError&) {
        return;
    }
    if (!from) return;
    // Built from the entry's real name, not the listed one, so bytes that aren't UTF-8 survive the
    // rename. Switching on turns "a.jar.disabled" into "a.jar".
    const std::string to = on ? from->substr(0, from->size() - DISABLED.size()) : *from + std::string(DISABLED);
    files::move_unless_taken(folder / *from, folder / to);
}

void apply(std::string_view mc, const ModTest& test) {
    std::set<std::string> on;
    for (const Group& group : test.testing) on.insert(group.begin(), group.end());
    switch_all(mc, test.files, [&](const std::string& file) { return on.contains(file); });
}

namespace {
// The new state saved first: when it can't be, no file is switched.
ModTestView settle(std::string_view mc, ModTest test) {
    save(mc, test);
    // Qualified because the string_view argument would also bring in std::apply, which matches the
    // non-const `test` more closely.
    modtest::apply(mc, test);
    return ModTestView::of(std::move(test));
}
}  // namespace

void register_commands(commands::Table& table) {
    const commands::Arg<std::string> MC{"mc"};
    table.task("modtest_start", commands::page::api("modTestStart"), MC, commands::Arg<std::string>{"kind"},
               [](const std::string& given, const std::string& kind) {
        const std::lock_guard hold(COMMANDS);
        const std::string mc = checked_key(given);
        launch_guard();
        // A finished test counts too: its file stays until it is stopped.
        if (load(mc)) throw errors::UserError("A test is already running for this version.");
        return settle(mc, build(mc, kind, mods::mods_list(mc)));
    });
    table.task("modtest_answer", commands::page::api("modTestAnswer"), MC, commands::Arg<bool>{"crashed"},
               [](const std::string& given, bool crashed) {
        const std::lock_guard hold(COMMANDS);
        const std::string mc = checked_key(given);
        launch_guard();
        auto test = load(mc);
        if (!test) throw errors::UserError("No test is running.");
        return settle(mc, answered(std::move(*test), crashed));
    });
    table.task("modtest_stop", commands::page::api("modTestStop"), MC, commands::Arg<bool>{"keepOff"},
               [](const std::string& given, bool keep_off) {
        const std::lock_guard hold(COMMANDS);
        const std::string mc = checked_key(given);
        launch_guard();
        const auto test = load(mc);
        if (!test) return;
        std::set<std::string> off;
        // Only a found group can be kept off; with any other result all tested files go back on.
        if (keep_off && test->result == "found")
            for (const Group& group : test->suspects) off.insert(group.begin(), group.end());
        switch_all(mc, test->files, [&](const std::string& file) { return !off.contains(file); });
        std::error_code ignored;
        // Removed last, because the list of files to switch back is kept only there.
        fs::remove(state_file(mc), ignored);
    });
    table.task("modtest_status", commands::page::api("modTestStatus"), MC,
               [](const std::string& given) -> std::optional<ModTestView> {
        // No launch guard here: the status only reads, so it can be asked while the game runs. A
        // bad key gives none.
        const std::lock_guard hold(COMMANDS);
        const std::string mc(text::trim_unicode(given));
        if (!gamefiles::valid_mc(mc)) return std::nullopt;
        auto test = load(mc);
        if (!test) return std::nullopt;
        return ModTestView::of(std::move(*test));
    });
}

namespace {
const commands::Registration REG_MODTEST(register_commands);
}  // namespace

}  // namespace modtest
