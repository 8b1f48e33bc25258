#include <gtest/gtest.h>

#include "instance/mods.hpp"
#include "support/round_trip.hpp"
#include "support/testkit.hpp"

namespace {

using testkit::rewritten;

// instance.json: the lists always, "optimizations" as null when absent, everything else only
// when it holds something.
TEST(InstanceRecord, RealisticDocumentsComeBackByteIdentical) {
    const testkit::RoundTrip cases[] = {
        {"Instance (a profile)", rewritten<mods::Instance>, R"({
  "optimizations": [
    "sodium",
    "lithium",
    "ferrite-core"
  ],
  "shaders": [
    "complementary-reimagined"
  ],
  "resourcePacks": [],
  "mods": [
    "simple-voice-chat",
    "mouse-tweaks"
  ],
  "name": "Survival été",
  "loader": "fabric",
  "loaderVersion": "0.16.9",
  "quarven": true,
  "memoryMb": 6144,
  "jvmArgs": "-XX:+UseG1GC -Dfile.encoding=UTF-8",
  "javaPath": "/usr/lib/jvm/java-21-openjdk-amd64/bin/java",
  "notes": "Saturdays with \"the crew\"",
  "icon": "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==",
  "playSeconds": 86461,
  "lastPlayed": 1734000000000
})"},
        {"Instance (the standard one)", rewritten<mods::Instance>, R"({
  "optimizations": null,
  "shaders": [],
  "resourcePacks": [],
  "mods": []
})"},
        {"Instance (played once)", rewritten<mods::Instance>,
         R"({"optimizations":null,"shaders":[],"resourcePacks":[],"mods":[],"playSeconds":754,"lastPlayed":1733999246000})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.rewrite(c.document), c.document) << c.record;

    // false, 0 and null are read, then left out.
    EXPECT_EQ(rewritten<mods::Instance>(R"({"shaders":[],"quarven":false,"playSeconds":0,"name":null,"lastPlayed":null})"),
              R"({"optimizations":null,"shaders":[],"resourcePacks":[],"mods":[]})");
}

}  // namespace
