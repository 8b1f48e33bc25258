// The layers of src/: the kit (src/core) stands on nothing else of src/, and only main.cpp
// reaches the composition root. Read from the #include lines of the sources themselves.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <re2/re2.h>

#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;

// "file:line: what" for each include that breaks a layer, under root (a src/ folder).
std::vector<std::string> layer_breaks(const fs::path& root) {
    static const RE2 include(R"re(^\s*#\s*include\s*"([^"]+)")re");
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        const auto ext = entry.path().extension();
        if (ext != ".hpp" && ext != ".cpp" && ext != ".h") continue;
        const auto rel = fs::relative(entry.path(), root).generic_string();
        const bool in_core = rel.starts_with("core/");
        std::ifstream in(entry.path());
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            std::string target;
            if (!RE2::PartialMatch(line, include, &target)) continue;
            if (in_core && target.find('/') != std::string::npos && !target.starts_with("core/"))
                out.push_back(fmt::format("{}:{}: the kit includes {}", rel, number, target));
            if (target == "app/start.hpp" && rel != "app/main.cpp" && rel != "app/start.cpp")
                out.push_back(fmt::format("{}:{}: only main.cpp includes {}", rel, number, target));
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(Layers, TheSourcesKeepTheirLayers) {
    EXPECT_EQ(layer_breaks(fs::path(QUARVEN_SOURCE_DIR) / "src"), std::vector<std::string>{});
}

TEST(Layers, AnUpwardIncludeOrAStrayUseOfTheRootIsNamedWithItsLine) {
    const auto src = testkit::temp_root() / "src";
    testkit::write_file(src / "core/files.cpp", "#include \"core/files.hpp\"\n#include <vector>\n");
    testkit::write_file(src / "core/paths.cpp", "#include \"core/text.hpp\"\n\n  # include \"net/net.hpp\"\n");
    testkit::write_file(src / "app/main.cpp", "#include \"app/start.hpp\"\n");
    testkit::write_file(src / "app/start.cpp", "#include \"app/start.hpp\"\n");
    testkit::write_file(src / "game/mojang.cpp", "#include \"net/net.hpp\"\n#include \"app/start.hpp\"\n");
    EXPECT_EQ(layer_breaks(src), (std::vector<std::string>{
                                     "core/paths.cpp:3: the kit includes net/net.hpp",
                                     "game/mojang.cpp:2: only main.cpp includes app/start.hpp",
                                 }));
}
