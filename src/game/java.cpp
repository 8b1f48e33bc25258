#include "game/java.hpp"

#include <algorithm>
#include <system_error>

#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/text.hpp"

namespace java {

fs::path component_dir(std::string_view component) {
    return paths::data_dir() / "runtime" / paths::sanitize(component);
}

fs::path java_exe(std::string_view component) {
    return component_dir(component) / platform::current().facts().java_program;
}

std::vector<std::string> ready_components() {
    std::vector<std::string> out;
    std::error_code ec;
    fs::directory_iterator it(paths::data_dir() / "runtime", ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string name = text::lossy_utf8(it->path().filename().native());
        std::error_code e1, e2;
        if (fs::is_regular_file(it->path() / MARKER, e1) && fs::is_regular_file(java_exe(name), e2))
            out.push_back(std::move(name));
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace java
