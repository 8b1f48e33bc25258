// Reading the launcher log in a test.
#pragma once
#include <filesystem>
#include <string>

#include "core/paths.hpp"
#include "support/testkit.hpp"

namespace testkit {

// The whole log; empty when nothing was logged yet.
inline std::string log_text() {
    return std::filesystem::exists(paths::log_file()) ? read_file(paths::log_file()) : "";
}

// How often `part` occurs in `text`, overlaps included.
inline std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace testkit
