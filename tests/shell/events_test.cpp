// Declared events: each goes to the page through the current shell under its own name with its
// payload's JSON, and is kept with its page entry and payload shape for the build's list.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "core/jsonutil_shape.hpp"
#include "shell/events.hpp"

namespace {

struct PingPayload {
    std::string id;
    std::uint32_t count = 0;
    static constexpr auto FIELDS = jsonutil::fields(jsonutil::field("id", &PingPayload::id), jsonutil::field("count", &PingPayload::count));
};

// Declared once a process, as a module declares its events.
const shell::Event<PingPayload>& ping_event() {
    static const shell::Event<PingPayload> event{"test://ping", commands::page::hosting_events("ping")};
    return event;
}
const shell::Event<void>& bare_event() {
    static const shell::Event<void> event{"test://bare", commands::page::events("bare")};
    return event;
}

TEST(Events, GoToThePageThroughTheShellWithTheirPayloads) {
    const auto headless = std::make_shared<shell::Headless>();
    shell::install(headless);
    ping_event().emit(PingPayload{"a", 2});
    bare_event().emit();
    shell::install(nullptr);
    EXPECT_EQ(headless->events(), (std::vector<std::pair<std::string, Json>>{
                                      {"test://ping", Json{{"id", "a"}, {"count", 2}}}, {"test://bare", Json(nullptr)}}));
}

TEST(Events, AreListedWithTheirPageEntriesAndPayloadShapes) {
    (void)ping_event();
    (void)bare_event();
    const auto all = commands::events();
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.name < b.name; }));
    const auto find = [&](std::string_view name) { return std::find_if(all.begin(), all.end(), [&](const auto& e) { return e.name == name; }); };
    const auto ping_info = find("test://ping");
    ASSERT_NE(ping_info, all.end());
    EXPECT_EQ(ping_info->page.table, commands::PageTable::hosting_events);
    EXPECT_EQ(ping_info->page.name, "ping");
    jsonutil::Records records;
    EXPECT_EQ(ping_info->payload(&records), Json::parse(R"({"record": "(anonymous namespace)::PingPayload"})"));
    EXPECT_EQ(records.fields.size(), 1u);
    const auto bare_info = find("test://bare");
    ASSERT_NE(bare_info, all.end());
    EXPECT_EQ(bare_info->payload(nullptr), Json("null"));
    EXPECT_THROW(commands::EventRegistration({"test://ping", commands::page::events("again"), nullptr}), std::logic_error);
}

}  // namespace
