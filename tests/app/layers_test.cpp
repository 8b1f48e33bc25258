// The layers of src/: the kit (src/core) stands on nothing else of src/, each folder includes
// only the folders its row below allows, a state header stands on the kit alone and serves
// anyone, and only main.cpp reaches the composition root. Read from the #include lines of the
// sources themselves.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <re2/re2.h>

#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;

using FolderSet = std::set<std::string, std::less<>>;

// The folders each folder of src/ may include besides its own, in the order
// core < net, shell < game, catalog < account, world < importer < instance
//   < content, loader < hosting < app < launch < desktop, with pack above content and loader and below launch, and
//   community above account.
// A new folder needs its row before its code.
const std::map<std::string, FolderSet, std::less<>>& may_include() {
    static const std::map<std::string, FolderSet, std::less<>> table{
        {"core", {}},
        {"net", {"core"}},
        {"shell", {"core"}},
        {"game", {"core", "net", "shell"}},
        {"catalog", {"core", "net", "shell"}},
        {"account", {"core", "net", "shell", "game", "catalog"}},
        {"world", {"core", "net", "shell", "game", "catalog"}},
        {"community", {"core", "net", "shell", "game", "catalog", "account"}},
        {"importer", {"core", "net", "shell", "game", "catalog", "account", "world"}},
        {"instance", {"core", "net", "shell", "importer", "game", "catalog", "account", "world"}},
        {"content", {"core", "net", "shell", "importer", "game", "catalog", "account", "world", "instance"}},
        {"loader", {"core", "net", "shell", "importer", "game", "catalog", "account", "world", "instance"}},
        {"hosting", {"core", "net", "shell", "importer", "game", "catalog", "account", "world", "instance", "content",
                     "loader"}},
        {"pack", {"core", "net", "shell", "importer", "game", "catalog", "account", "world", "instance", "content",
                  "loader"}},
        {"app", {"core", "net", "shell", "hosting", "importer", "game", "catalog", "account", "world", "instance"}},
        {"launch", {"core", "net", "shell", "hosting", "importer", "game", "catalog", "account", "world", "instance",
                    "content", "loader", "pack", "app"}},
        {"desktop", {"core", "net", "shell", "hosting", "importer", "game", "catalog", "account", "world", "instance",
                     "content", "loader", "pack", "app", "launch"}},
    };
    return table;
}

// State that lower folders read sits in small headers that stand on the kit alone.
bool state_header(const std::string& path) {
    return path.ends_with("state.hpp");
}

// "file:line: what" for each include that breaks a layer, under root (a src/ folder), and
// "folder/: what" for a folder the table doesn't know.
std::vector<std::string> layer_breaks(const fs::path& root) {
    static const RE2 include(R"re(^\s*#\s*include\s*"([^"]+)")re");
    std::vector<std::string> out;
    std::set<std::string> unknown;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        const auto ext = entry.path().extension();
        if (ext != ".hpp" && ext != ".cpp" && ext != ".h") continue;
        const auto rel = fs::relative(entry.path(), root).generic_string();
        const std::string folder = rel.substr(0, rel.find('/'));
        const auto row = may_include().find(folder);
        if (row == may_include().end()) unknown.insert(folder);
        const bool in_core = folder == "core";
        std::ifstream in(entry.path());
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            std::string target;
            if (!RE2::PartialMatch(line, include, &target)) continue;
            const auto slash = target.find('/');
            const std::string to = slash == std::string::npos ? folder : target.substr(0, slash);
            if (in_core && to != "core") {
                out.push_back(fmt::format("{}:{}: the kit includes {}", rel, number, target));
            } else if (target == "app/start.hpp") {
                if (rel != "app/main.cpp" && rel != "app/start.cpp")
                    out.push_back(fmt::format("{}:{}: only main.cpp includes {}", rel, number, target));
            } else if (state_header(rel) && to != "core") {
                out.push_back(fmt::format("{}:{}: a state header includes only the kit, not {}", rel, number, target));
            } else if (to != folder && !state_header(target) && row != may_include().end() && !row->second.contains(to)) {
                out.push_back(fmt::format("{}:{}: {} may not include {}", rel, number, folder, target));
            }
        }
    }
    for (const auto& folder : unknown)
        out.push_back(fmt::format("{}/: a folder without a row in the layers table", folder));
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

TEST(Layers, EachFolderIncludesOnlyWhatItsRowAllowsAndStateHeadersStandOnTheKit) {
    const auto src = testkit::temp_root() / "src";
    // Downwards, within a folder and state headers from anywhere: all fine.
    testkit::write_file(src / "launch/launch.cpp",
                        "#include \"launch/launch.hpp\"\n#include \"loader/loaders.hpp\"\n#include \"core/files.hpp\"\n");
    testkit::write_file(src / "launch/state.hpp", "#pragma once\n#include \"core/tasks.hpp\"\n");
    testkit::write_file(src / "world/worlds.cpp", "#include \"launch/state.hpp\"\n#include \"game/options.hpp\"\n");
    // Upwards, sideways, a state header leaning on more than the kit, and a folder without a row.
    testkit::write_file(src / "game/gamefiles.cpp", "#include \"game/gamefiles.hpp\"\n\n#include \"account/api.hpp\"\n");
    testkit::write_file(src / "loader/loaders.hpp", "#pragma once\n#include \"content/updates.hpp\"\n");
    testkit::write_file(src / "pack/pack_state.hpp", "#pragma once\n#include \"instance/mods.hpp\"\n");
    testkit::write_file(src / "gallery/gallery.cpp", "#include \"core/files.hpp\"\n");
    EXPECT_EQ(layer_breaks(src), (std::vector<std::string>{
                                     "gallery/: a folder without a row in the layers table",
                                     "game/gamefiles.cpp:3: game may not include account/api.hpp",
                                     "loader/loaders.hpp:2: loader may not include content/updates.hpp",
                                     "pack/pack_state.hpp:2: a state header includes only the kit, not instance/mods.hpp",
                                 }));
}
