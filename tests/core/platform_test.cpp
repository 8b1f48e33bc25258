/*
 * Feeds rule lists written as JSON to Platform::rules_allow and compares the verdicts. The first
 * test uses the platform the program runs on, with a table of well-formed and odd rules; the
 * second builds other platforms by hand, which works because the verdict comes from the object
 * asked. Both go through one helper that parses the text.
 */
#include <gtest/gtest.h>

#include "core/jsonutil_value.hpp"
#include "core/platform.hpp"

namespace {

bool allows(const platform::Platform& p, const char* rules) {
    // A null text stands for an entry without rules and is passed on as a null pointer, which is
    // not the same as an empty array.
    if (!rules) return p.rules_allow(nullptr);
    const Json j = Json::parse(rules);
    return p.rules_allow(&j);
}

TEST(PlatformRules, OnThisLinuxBuild) {
    const auto& p = platform::current();
    // The table below holds for this system and architecture, so the test stops here on any other.
    ASSERT_EQ(p.os, platform::Os::linux_);
    ASSERT_EQ(p.arch, platform::Arch::x64);
    // The last rule that matches decides, and a non-empty list in which none matches disallows: a
    // disallow followed by an allow for linux gives true, a lone allow for osx gives false. A
    // feature asked to be true keeps its rule from matching.
    const std::pair<const char*, bool> cases[] = {
        {nullptr, true},
        {R"({"action":"disallow"})", true},  // not an array
        {R"([])", true},
        {R"([{"action":"allow"}])", true},
        {R"([{"action":"disallow"}])", false},
        {R"([{}])", false},  // no action disallows
        {R"([{"action":"Allow"}])", false},
        {R"([{"action":"allow"},5])", false},  // a non-object acts as a matching disallow
        {R"([{"action":"allow"},{"action":"disallow","os":{"name":"linux"}}])", false},
        {R"([{"action":"allow"},{"action":"disallow","os":{"name":"osx"}}])", true},
        {R"([{"action":"disallow"},{"action":"allow","os":{"name":"linux"}}])", true},
        {R"([{"action":"allow","os":{"name":"osx"}}])", false},
        {R"([{"action":"allow","os":{"name":"windows"}}])", false},
        {R"([{"action":"allow","os":{"name":"Linux"}}])", false},  // names compare exactly
        {R"([{"action":"allow","os":{"name":7}}])", true},          // a non-text name is ignored
        {R"([{"action":"allow","os":{"arch":"X86_64"}}])", true},
        {R"([{"action":"allow","os":{"arch":"AMD64"}}])", true},
        {R"([{"action":"allow","os":{"name":"linux","arch":"x64"}}])", true},
        {R"([{"action":"allow","os":{"arch":"arm64"}}])", false},
        {R"([{"action":"allow","os":{"arch":"aarch64"}}])", false},
        {R"([{"action":"allow","os":{"arch":"x86"}}])", false},
        {R"([{"action":"allow","os":{"arch":null}}])", true},
        // "version" is ignored on Linux: the disallow still matches.
        {R"([{"action":"allow"},{"action":"disallow","os":{"name":"linux","version":"^5\\."}}])", false},
        {R"([{"action":"allow","os":{"name":"linux","version":"^5\\."}}])", true},
        {R"([{"action":"allow","features":{"is_demo_user":true}}])", false},
        {R"([{"action":"allow","features":{"is_demo_user":false}}])", true},
        {R"([{"action":"allow","features":{"a":false,"b":true}}])", false},
        {R"([{"action":"allow","features":{"a":"yes"}}])", true},
        {R"([{"action":"allow","features":{}}])", true},
        {R"([{"action":"allow","features":"x"}])", true},
        {R"([{"action":"allow"},{"action":"disallow","features":{"has_custom_resolution":true}}])", true},
    };
    for (const auto& [rules, allowed] : cases)
        EXPECT_EQ(allows(p, rules), allowed) << (rules ? rules : "(no rules)");
}

TEST(PlatformRules, MacosAndOtherArchitectures) {
    const platform::Platform mac{platform::Os::macos, platform::Arch::x64};
    EXPECT_TRUE(allows(mac, R"([{"action":"allow","os":{"name":"osx"}}])"));
    EXPECT_FALSE(allows(mac, R"([{"action":"allow","os":{"name":"linux"}}])"));
    // On macOS any "version" makes the rule not match, whatever its value.
    EXPECT_TRUE(allows(mac, R"([{"action":"allow"},{"action":"disallow","os":{"name":"osx","version":"^10\\.5"}}])"));
    // The null version still counts as present, so the one rule doesn't match and nothing allows.
    EXPECT_FALSE(allows(mac, R"([{"action":"allow","os":{"version":null}}])"));

    const platform::Platform arm{platform::Os::linux_, platform::Arch::arm64};
    // Architecture names compare without regard to case, unlike system names, and "aarch64" means
    // the same as "arm64".
    EXPECT_TRUE(allows(arm, R"([{"action":"allow","os":{"arch":"AArch64"}}])"));
    EXPECT_FALSE(allows(arm, R"([{"action":"allow","os":{"arch":"x86_64"}}])"));
}

}  // namespace
