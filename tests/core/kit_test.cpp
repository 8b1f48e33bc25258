// The shared kit: JSON reading, files, tasks and timers.
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/jsonutil.hpp"
#include "core/tasks.hpp"
#include "support/testkit.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(JsonRead, IsStrictAboutKindsAndRanges) {
    const std::pair<const char*, const char*> u32_refusals[] = {
        {"-1", "invalid value: integer `-1`, expected u32"},
        {"4294967296", "invalid value: integer `4294967296`, expected u32"},
        {"1.5", "invalid type: floating point `1.5`, expected u32"},
        {"\"7\"", "invalid type: string \"7\", expected u32"},
        {"null", "invalid type: null, expected u32"},
        {"true", "invalid type: boolean `true`, expected u32"},
    };
    for (const auto& [text, why] : u32_refusals) {
        try {
            jsonutil::read<std::uint32_t>(jsonutil::parse(text));
            ADD_FAILURE() << text << " was accepted";
        } catch (const jsonutil::ReadError& e) {
            EXPECT_STREQ(e.what(), why);
        }
    }
    EXPECT_EQ(jsonutil::read<std::uint32_t>(jsonutil::parse("4294967295")), 4294967295u);
    EXPECT_EQ(jsonutil::read<std::int64_t>(jsonutil::parse("-5")), -5);
    EXPECT_THROW(jsonutil::read<bool>(jsonutil::parse("0")), jsonutil::ReadError);
    EXPECT_EQ(jsonutil::read<std::optional<std::string>>(jsonutil::parse("null")), std::nullopt);
    EXPECT_EQ(jsonutil::read<std::vector<int>>(jsonutil::parse("[1,2]")), (std::vector<int>{1, 2}));
    EXPECT_THROW(jsonutil::read<std::vector<int>>(jsonutil::parse("[1,\"2\"]")), jsonutil::ReadError);
}

TEST(JsonRead, StrictParseRefusesKeysGivenTwiceAtAnyDepth) {
    EXPECT_NO_THROW(jsonutil::parse_strict(R"({"a":1,"b":{"a":2},"c":[{"a":1},{"a":2}]})"));
    for (const char* text : {R"({"a":1,"a":2})", R"({"x":{"k":1,"k":1}})", R"([{"a":1,"b":2,"a":3}])"}) {
        try {
            jsonutil::parse_strict(text);
            ADD_FAILURE() << text << " was accepted";
        } catch (const jsonutil::ReadError& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with("duplicate field")) << e.what();
        }
    }
    // The lenient parse keeps the last value, and insertion order is kept when writing.
    EXPECT_EQ(jsonutil::parse(R"({"z":1,"a":2})").dump(), R"({"z":1,"a":2})");
}

TEST(JsonRead, NestingPastTheLimitIsRefusedWhileParsing) {
    std::string objects;  // {"k":{"k":...{}...}} 100,000 levels deep
    for (int i = 0; i < 100'000; ++i) objects += "{\"k\":";
    objects += "{}" + std::string(100'000, '}');
    using Parse = Json (*)(std::string_view);
    for (const auto& [name, parse] : {std::pair<const char*, Parse>{"parse", jsonutil::parse}, {"strict", jsonutil::parse_strict}}) {
        const Json deepest = parse(testkit::nested_json(jsonutil::MAX_DEPTH));
        EXPECT_EQ(deepest["b"], 1) << name;
        for (const std::string& text : {testkit::nested_json(jsonutil::MAX_DEPTH + 1), testkit::nested_json(100'000), objects})
            EXPECT_EQ(testkit::failure_of([&] { parse(text); }), "nested deeper than 128 levels") << name << " " << text.size();
    }
}

struct Window {
    std::optional<std::uint32_t> width;
    bool fullscreen = false;
    static constexpr auto FIELDS = jsonutil::fields(jsonutil::field("width", &Window::width, jsonutil::Rule::skip_none),
                                                    jsonutil::field("fullscreen", &Window::fullscreen));
};

struct Prefs {
    std::string id;
    std::uint32_t memoryMb = 4096;
    std::optional<std::string> lastVersion;
    Window window;
    std::vector<std::string> tags;
    std::string derived = "worked out";
    std::string secret = "kept";
    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("id", &Prefs::id, jsonutil::Rule::required), jsonutil::field("memoryMb", &Prefs::memoryMb),
        jsonutil::field("lastVersion", &Prefs::lastVersion), jsonutil::flat(&Prefs::window),
        jsonutil::field("tags", &Prefs::tags), jsonutil::field("derived", &Prefs::derived, jsonutil::Rule::write_only),
        jsonutil::field("secret", &Prefs::secret, jsonutil::Rule::read_only));
};

// The same record with one more setting: one field line, nothing else.
struct PrefsPlus : Prefs {
    bool showTips = true;
    static constexpr auto FIELDS = std::tuple_cat(Prefs::FIELDS, jsonutil::fields(jsonutil::field("showTips", &PrefsPlus::showTips)));
};

TEST(JsonFields, OneListReadsAndWritesARecord) {
    const auto text = R"({"id":"a","memoryMb":2048,"lastVersion":null,"width":800,"fullscreen":true,"tags":["x"],"derived":"worked out"})";
    const auto p = jsonutil::read<Prefs>(jsonutil::parse(std::string(text) + ""));
    EXPECT_EQ(p.memoryMb, 2048u);
    EXPECT_EQ(p.window.width, 800u);
    EXPECT_EQ(Json(p).dump(), text);  // list order, flat keys in place, null kept, read-only left out

    // Defaults for missing keys; the required one refused; kinds checked inside nested lists.
    const auto bare = jsonutil::read<Prefs>(jsonutil::parse(R"({"id":"b","secret":"s","derived":"ignored"})"));
    EXPECT_EQ(bare.memoryMb, 4096u);
    EXPECT_EQ(bare.secret, "s");
    EXPECT_EQ(bare.derived, "worked out");
    EXPECT_EQ(Json(bare).dump(), R"({"id":"b","memoryMb":4096,"lastVersion":null,"fullscreen":false,"tags":[],"derived":"worked out"})");
    EXPECT_EQ(testkit::failure_of([] { jsonutil::read<Prefs>(jsonutil::parse("{}")); }), "missing field `id`");
    EXPECT_EQ(testkit::failure_of([] { jsonutil::read<Prefs>(jsonutil::parse(R"({"id":"c","tags":[1]})")); }),
              "invalid type: integer `1`, expected a string");
    EXPECT_EQ(testkit::failure_of([] { jsonutil::read<Prefs>(jsonutil::parse("[]")); }),
              "invalid type: sequence, expected a map");
    EXPECT_EQ(Json::parse(R"({"id":"d"})").get<Prefs>().id, "d");

    const auto plus = jsonutil::read<PrefsPlus>(jsonutil::parse(R"({"id":"e","showTips":false})"));
    EXPECT_FALSE(plus.showTips);
    EXPECT_EQ(Json(plus).dump(), R"({"id":"e","memoryMb":4096,"lastVersion":null,"fullscreen":false,"tags":[],"derived":"worked out","showTips":false})");
}

TEST(Files, AtomicWriteReplacesWholeAndLeavesNoTemporaryFile) {
    const fs::path dir = testkit::temp_root() / "w";
    fs::create_directories(dir);
    files::write_atomic(dir / "f.json", "old");
    files::write_atomic(dir / "f.json", "new contents");
    EXPECT_EQ(files::read(dir / "f.json"), "new contents");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    EXPECT_THROW(files::write_atomic(dir / "missing" / "f.json", "x"), std::system_error);
    EXPECT_FALSE(fs::exists(dir / "missing"));
    // A folder in the way of the rename: the old entry stays, the temporary file is gone.
    fs::create_directories(dir / "taken");
    fs::create_directories(dir / "taken" / "inner");
    EXPECT_THROW(files::write_atomic(dir / "taken", "x"), std::system_error);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

TEST(Files, OutsidePathsMustBePlainAndContained) {
    const std::pair<const char*, bool> cases[] = {
        {"mods/a.jar", true},  {"a", true},         {"a/b/c.txt", true}, {"../a", false},   {"a/../b", false},
        {"/etc/passwd", false}, {"a//b", false},     {"./a", false},      {"a/.", false},    {"a\\b", false},
        {"", false},           {"a/", false},        {"..", false},       {"...", true},     {"a..b", true}};
    for (const auto& [rel, ok] : cases) EXPECT_EQ(files::is_plain_relative(rel), ok) << rel;
    EXPECT_EQ(files::safe_join("/base", "x/y"), fs::path("/base/x/y"));
    EXPECT_EQ(files::safe_join("/base", "../y"), std::nullopt);

    const fs::path base = testkit::temp_root() / "base";
    fs::create_directories(base / "in");
    fs::create_symlink(testkit::temp_root(), base / "escape");
    EXPECT_TRUE(files::is_within(base, base / "in" / "not-yet"));
    EXPECT_TRUE(files::is_within(base, base));
    EXPECT_FALSE(files::is_within(base, base / "escape" / "x"));
    EXPECT_FALSE(files::is_within(base, base / ".." / "base2"));
    EXPECT_FALSE(files::is_within(base / "in", base / "inner"));
}

TEST(Tasks, RunCarriesResultsAndExceptions) {
    EXPECT_EQ(tasks::run([] { return 42; }).get(), 42);
    auto failing = tasks::run([]() -> int { throw std::runtime_error("boom"); });
    EXPECT_THROW(failing.get(), std::runtime_error);
}

TEST(Tasks, PoolGrowsForBlockingWork) {
    // Every task blocks until all have started: a fixed-size pool would never finish.
    constexpr int N = 64;
    std::latch all_started(N);
    std::vector<std::future<void>> done;
    for (int i = 0; i < N; ++i) done.push_back(tasks::run([&] { all_started.arrive_and_wait(); }));
    for (auto& f : done) ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
}

TEST(Tasks, SpawnedPanicsReachThePanicHandler) {
    std::promise<std::string> got;
    errors::set_panic_handler([&](const std::source_location& where, const std::string& msg) {
        got.set_value(fmt::format("{}:{}", fs::path(where.file_name()).filename().string(), msg));
    });
    tasks::spawn([] { throw std::runtime_error("lost task"); });
    auto f = got.get_future();
    ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(f.get(), "kit_test.cpp:lost task");
    errors::set_panic_handler(nullptr);
}

TEST(Tasks, CancelEndsWaitsEarlyAndStopsTimers) {
    tasks::Cancel c;
    const auto start = tasks::Clock::now();
    std::thread([c] {
        std::this_thread::sleep_for(20ms);
        c.cancel();
    }).detach();
    EXPECT_FALSE(c.sleep(10s));
    EXPECT_LT(tasks::Clock::now() - start, 5s);
    EXPECT_FALSE(c.sleep(1ms)) << "a cancelled flag stays cancelled";
    EXPECT_TRUE(tasks::Cancel().sleep(1ms));

    std::atomic<int> fired{0};
    auto stopped = tasks::after(50ms, [&] { ++fired; });
    tasks::after(10ms, [&] { fired += 10; });
    stopped.cancel();
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(fired, 10);
}

}  // namespace
