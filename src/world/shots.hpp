// The screenshots the game saves in each instance's "screenshots" folder: the listing (which
// reads only each file's PNG header for the picture size), the one gate from a page-given
// file name to a screenshot, and the commands that list, copy to the clipboard and delete.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/jsonutil_fields.hpp"

namespace shots {

namespace fs = std::filesystem;

struct Screenshot {
    std::string mc;
    std::string file;
    std::string path;
    std::int64_t taken = 0;
    std::uint64_t size = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("mc", &Screenshot::mc), jsonutil::field("file", &Screenshot::file),
        jsonutil::field("path", &Screenshot::path), jsonutil::field("taken", &Screenshot::taken),
        jsonutil::field("size", &Screenshot::size), jsonutil::field("width", &Screenshot::width),
        jsonutil::field("height", &Screenshot::height));
};

// The screenshots of one instance, or of every instance without a key, newest first; equal
// times keep the order of the instances, then of the folder listing. Never fails.
std::vector<Screenshot> list(const std::optional<std::string>& mc);

// The screenshot a page names, checked: key, plain ".png" name, then that it is a file (links
// followed). Throws UserError.
fs::path shot_path(std::string_view mc, std::string_view file);

// Decodes the screenshot and puts the picture on the clipboard. Throws UserError.
void screenshot_copy(std::string_view mc, std::string_view file);
// Throws UserError.
void screenshot_delete(std::string_view mc, std::string_view file);

}  // namespace shots
