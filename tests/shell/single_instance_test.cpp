/*
 * Reads a launch record from JSON and writes it again, expecting the same bytes back, and checks
 * that a record without `cwd` is refused with that field named.
 */
#include <gtest/gtest.h>

#include "shell/single_instance.hpp"
#include "support/round_trip.hpp"
#include "support/testkit.hpp"

namespace {

// The line a second start hands over.
TEST(SingleInstanceRecord, ALaunchComesBackByteIdentical) {
    const std::string_view line = R"({"argv":["/usr/bin/quarven-launcher","--minimized","/home/alex/Downloads/Fabulously Optimized 6.4.0.mrpack"],"cwd":"/home/alex"})";
    EXPECT_EQ(testkit::rewritten<single_instance::Launch>(line), line);
    EXPECT_EQ(testkit::failure_of([] { jsonutil::read<single_instance::Launch>(jsonutil::parse(R"({"argv":[]})")); }),
              "missing field `cwd`");
}

}  // namespace
