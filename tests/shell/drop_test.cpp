/*
 * Checks that dropped URIs become percent-decoded paths, in order, with web addresses, files on
 * another host and plain text left out.
 */
#include <gtest/gtest.h>

#include "shell/window.hpp"

namespace {

TEST(FileDrop, OnlyLocalFilesBecomePaths) {
    EXPECT_EQ(shell::dropped_paths({"file:///home/a/My%20Mod.jar", "https://example.org/x.jar", "file:///tmp/pack.zip",
                                    "file://otherhost/x.jar", "not a uri"}),
              (std::vector<std::string>{"/home/a/My Mod.jar", "/tmp/pack.zip"}));
    EXPECT_TRUE(shell::dropped_paths({}).empty());
}

}  // namespace
